// The host's connection to the application server. It carries two identity
// pairs: the platform connection's ServerGUID/ServerName, and the framework's
// own pair (SServerGUID/SServerName) that goes with the further connection
// string for protocols other than "DCOM".
//
// Addressing: with protocol "DCOM" the computer name is the address
// ("host:port"; empty = the in-process server of the registry) and the class
// is ServerName, else ServerGUID. With any other protocol the further
// connection string is the address (a URL: "grpc://host:port",
// "grpcs://host:port"; empty = in-process) and the class is SServerName,
// SServerGUID, ServerName or ServerGUID, the first one given.
//
// Connection settings come from SetSettings or, when none were set, from the
// environment when the connection opens (see SettingsFromEnvironment).
#pragma once

#include "platform/com/Automation.h"
#include "platform/com/Connection.h"
#include "platform/com/ConnectionSettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SDCOMConnection : public QObject {
    Q_OBJECT
public:
    static inline const QString ProtocoloDCOM = QStringLiteral("DCOM");

    explicit SDCOMConnection(QObject* AOwner = nullptr);
    ~SDCOMConnection() override;

    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }

    // Changing any of the addressing properties closes an open connection.
    // The platform connection's properties.
    QString ComputerName() const { return FComputerName; }
    void SetComputerName(const QString& v);
    QString ServerGUID() const { return FServerGUID; }
    void SetServerGUID(const QString& v);
    QString ServerName() const { return FServerName; }
    void SetServerName(const QString& v);
    // The framework's own identity pair and further connection string.
    QString SServerGUID() const { return FSServerGUID; }
    void SetSServerGUID(const QString& v);
    QString SServerName() const { return FSServerName; }
    void SetSServerName(const QString& v);
    QString ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const QString& v);
    // The session's gStProtocolo until set.
    QString Protocolo() const;
    void SetProtocolo(const QString& v);

    // Deadline, keep-alive and TLS files of the transport.
    TConnectionSettings Settings() const;
    void SetSettings(const TConnectionSettings& settings);
    // ZENTAR_RPC_DEADLINE_MS (per call, milliseconds, 0 = none),
    // ZENTAR_TLS_CA, ZENTAR_TLS_CERT, ZENTAR_TLS_KEY (PEM files; any of them
    // turns TLS on). Raises Exception for a deadline that is not a
    // non-negative integer.
    static TConnectionSettings SettingsFromEnvironment();

    // The address and class the connection opens with the current properties.
    QString Direccion() const;
    QString Clase() const;

    // The calling thread must have called CoInitialize. Open on an open,
    // live connection does nothing. Failures raise Exception.
    void Open();
    void Close();
    bool Connected() const;
    // Opened and not closed since, whether or not the peer is still there.
    bool Opened() const { return FConnection != nullptr; }
    // The server the open connection went to, and its place in the
    // address's list of servers; empty and 0 when not open.
    QString Peer() const { return FConnection ? FConnection->Peer() : QString(); }
    int PeerIndex() const { return FConnection ? FConnection->PeerIndex() : 0; }
    void SetConnected(bool b) { b ? Open() : Close(); }

    // The server object; raises Exception when not connected.
    AutomationObjectPtr AppServer() const;

    std::function<void(SDCOMConnection*)> AfterConnect, AfterDisconnect;

private:
    void CambiarDireccion(QString& field, const QString& v);

    QString FComputerName, FServerGUID, FServerName;
    QString FSServerGUID, FSServerName, FConnectionString;
    std::optional<QString> FProtocolo;
    std::optional<TConnectionSettings> FSettings;
    std::unique_ptr<TAutomationConnection> FConnection;
};
