// A client connection to an automation server and its server object.
// The address chooses the transport: "" the in-process server from the
// registry, "host:port" or "grpc://host:port" gRPC, "grpcs://host:port" gRPC
// over TLS.
#pragma once

#include "platform/com/Automation.h"
#include "platform/com/ConnectionSettings.h"
#include "platform/com/ServerRegistry.h"
#include "platform/com/Transport.h"

#include <memory>

struct TAutomationAddress {
    bool InProcess = true;
    QString Target; // "host:port" for gRPC: the first server's
    QStringList Targets; // every server's, in the address's order
    bool Tls = false;
};

// Raises Exception for an address that is none of the accepted forms.
TAutomationAddress ParseAutomationAddress(const QString& address);

class TAutomationConnection {
public:
    explicit TAutomationConnection(TConnectionSettings settings = {},
                                   TServerRegistry& registry = TServerRegistry::Instance());
    ~TAutomationConnection();
    TAutomationConnection(const TAutomationConnection&) = delete;
    TAutomationConnection& operator=(const TAutomationConnection&) = delete;

    const TConnectionSettings& Settings() const { return FSettings; }
    void SetSettings(const TConnectionSettings& settings) { FSettings = settings; }

    // className is the server's automation name or class id. The calling
    // thread must have called CoInitialize. Closes a connection already open.
    void Open(const QString& address, const QString& className);
    void Close();
    // The server the session went to ("host:port"), and its place in the
    // address's list of servers (names with several addresses expanded).
    QString Peer() const;
    int PeerIndex() const;
    // Open, and the peer not known to be gone.
    bool Connected() const;
    // The server object; its Invoke goes over the transport. Raises
    // Exception when not connected.
    AutomationObjectPtr AppServer() const;

private:
    TConnectionSettings FSettings;
    TServerRegistry& FRegistry;
    std::shared_ptr<IAutomationTransport> FTransport;
    AutomationObjectPtr FAppServer;
};
