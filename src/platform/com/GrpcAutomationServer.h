// Serves the registry's classes over gRPC: one server object per connected
// session, freed on Disconnect, when the client's channel dies, when it has
// been idle too long and at Stop.
#pragma once

#include "platform/com/ServerRegistry.h"

#include <QString>

#include <cstdint>
#include <memory>

struct TServerSettings {
    // TLS when both are given.
    QString CertFile;
    QString KeyFile;
    QString ClientCAFile;          // also given: clients must present a certificate it signed
    int KeepAliveTimeMs = 10000;   // pings to clients, so vanished ones are noticed
    int KeepAliveTimeoutMs = 5000;
    int MinClientPingIntervalMs = 1000; // clients may ping this often without being cut off
    // Sessions that have not logged in yet: at most this many in all and
    // from one peer address (there the oldest gives way to a new one); freed
    // when they have waited this long.
    int MaxPendingSessions = 4096;
    int MaxPendingSessionsPerPeer = 256;
    int PendingSessionTimeoutMs = 60000;
    // Logged-in sessions with no call running: freed after this long without
    // a call, and at once when their client's watch breaks. Without a watch
    // nothing tells when the client goes, so then the second, shorter limit.
    int IdleSessionTimeoutMs = 30 * 60 * 1000;
    int UnwatchedSessionTimeoutMs = 60000;
    // Replies waiting for FetchReply: freed when not fetched this soon, and at
    // most this many bytes of them in the whole server.
    int UnfetchedReplyTimeoutMs = 30000;
    int64_t MaxUnfetchedReplyBytes = int64_t(1280) << 20;
    // Streamed calls being received, as their heads announce them: at most
    // this many bytes in the whole server (one at a time per session).
    int64_t MaxStreamedCallBytes = int64_t(1280) << 20;
    // What the standard health service (grpc.health.v1) answers once
    // started; SetServing changes it.
    bool ServingAtStart = true;
};

struct TGrpcServerStats {
    int Sessions = 0;
    int PendingSessions = 0;      // not logged in yet
    int64_t StreamedCalls = 0;    // calls that came as a stream
    int64_t StreamedReplies = 0;  // replies that went as a stream
    int64_t StreamedBytesRead = 0; // chunk bytes read from streamed calls
    int64_t StreamedCallBytes = 0; // announced by the streamed calls being received now
    int64_t UnfetchedReplyBytes = 0; // of the replies waiting for FetchReply
    int UnfetchedReplies = 0;
};

class GrpcAutomationServer {
public:
    explicit GrpcAutomationServer(TServerRegistry& registry = TServerRegistry::Instance(),
                                  TServerSettings settings = {});
    ~GrpcAutomationServer();
    GrpcAutomationServer(const GrpcAutomationServer&) = delete;
    GrpcAutomationServer& operator=(const GrpcAutomationServer&) = delete;

    // address is "host:port"; port 0 picks a free one. Returns the port bound.
    // Raises Exception when the address cannot be bound or a TLS file read.
    int Start(const QString& address);
    // Ends every session and waits for calls in progress.
    void Stop();
    bool Running() const;
    // The health service's answer: serving, or not (starting, draining).
    void SetServing(bool serving);
    int Port() const;
    int SessionCount() const;
    // Sessions whose client keeps its watch open (so a vanished one is noticed).
    int WatchedSessionCount() const;
    TGrpcServerStats Stats() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
