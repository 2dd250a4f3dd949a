// Serves the registry's classes over gRPC: one server object per connected
// session, freed on Disconnect, when the client's channel dies and at Stop.
#pragma once

#include "platform/com/ServerRegistry.h"

#include <QString>

#include <memory>

struct TServerSettings {
    // TLS when both are given.
    QString CertFile;
    QString KeyFile;
    QString ClientCAFile;          // also given: clients must present a certificate it signed
    int KeepAliveTimeMs = 10000;   // pings to clients, so vanished ones are noticed
    int KeepAliveTimeoutMs = 5000;
    int MinClientPingIntervalMs = 1000; // clients may ping this often without being cut off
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
    int Port() const;
    int SessionCount() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
