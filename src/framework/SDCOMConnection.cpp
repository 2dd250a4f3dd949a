/*
 * Keeps the addressing properties of one server connection and opens, replaces and closes the
 * TAutomationConnection behind it. Open reads protocol, address, class and settings at that
 * moment, so they must be set beforehand. A changed address closes what is open, and the next Open
 * uses the new values. FConnection alone tells whether a connection was opened; Connected also
 * asks that connection for its state.
 */
#include "framework/SDCOMConnection.h"

#include "framework/Ugnproce.h"
#include "platform/SysUtils.h"

namespace {

QString Ambiente(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

QString PrimeroNoVacio(std::initializer_list<QString> values)
{
    for (const QString& v : values)
        if (!Trim(v).isEmpty())
            return Trim(v);
    return QString();
}

} // namespace

SDCOMConnection::SDCOMConnection(QObject* AOwner) : QObject(AOwner) {}

SDCOMConnection::~SDCOMConnection()
{
    // No events from a half-destroyed object.
    AfterDisconnect = nullptr;
    Close();
}

void SDCOMConnection::CambiarDireccion(QString& field, const QString& v)
{
    if (field == v)
        return;
    // Closed before the field changes, so an AfterDisconnect handler still reads the old address.
    Close();
    field = v;
}

void SDCOMConnection::SetComputerName(const QString& v) { CambiarDireccion(FComputerName, v); }
void SDCOMConnection::SetServerGUID(const QString& v) { CambiarDireccion(FServerGUID, v); }
void SDCOMConnection::SetServerName(const QString& v) { CambiarDireccion(FServerName, v); }
void SDCOMConnection::SetSServerGUID(const QString& v) { CambiarDireccion(FSServerGUID, v); }
void SDCOMConnection::SetSServerName(const QString& v) { CambiarDireccion(FSServerName, v); }
void SDCOMConnection::SetConnectionString(const QString& v) { CambiarDireccion(FConnectionString, v); }

QString SDCOMConnection::Protocolo() const
{
    return FProtocolo ? *FProtocolo : gStProtocolo;
}

void SDCOMConnection::SetProtocolo(const QString& v)
{
    // Setting the session's own protocol for the first time still closes the connection, because
    // FProtocolo is unset until then. Afterwards changes of gStProtocolo have no effect here.
    if (FProtocolo && *FProtocolo == v)
        return;
    Close();
    FProtocolo = v;
}

TConnectionSettings SDCOMConnection::Settings() const
{
    return FSettings ? *FSettings : SettingsFromEnvironment();
}

void SDCOMConnection::SetSettings(const TConnectionSettings& settings)
{
    // Used from the next Open on; a connection already open is not touched. The environment is
    // then ignored as a whole, not merged in.
    FSettings = settings;
}

TConnectionSettings SDCOMConnection::SettingsFromEnvironment()
{
    TConnectionSettings s;
    const QString deadline = Ambiente("ZENTAR_RPC_DEADLINE_MS");
    if (!deadline.isEmpty()) {
        bool ok = false;
        const int ms = deadline.toInt(&ok);
        // "0" passes; "-5", "1.5" and a number too large for int raise.
        if (!ok || ms < 0)
            throw Exception(QStringLiteral("ZENTAR_RPC_DEADLINE_MS no es un número de milisegundos válido: \"%1\"")
                                .arg(deadline));
        s.DeadlineMs = ms;
    }
    s.RootCAFile = Ambiente("ZENTAR_TLS_CA");
    s.ClientCertFile = Ambiente("ZENTAR_TLS_CERT");
    s.ClientKeyFile = Ambiente("ZENTAR_TLS_KEY");
    return s;
}

QString SDCOMConnection::Direccion() const
{
    // The comparison is case-sensitive: "dcom" would select the connection string.
    return Trim(Protocolo() == ProtocoloDCOM ? FComputerName : FConnectionString);
}

QString SDCOMConnection::Clase() const
{
    if (Protocolo() == ProtocoloDCOM)
        return PrimeroNoVacio({FServerName, FServerGUID});
    return PrimeroNoVacio({FSServerName, FSServerGUID, FServerName, FServerGUID});
}

void SDCOMConnection::Open()
{
    // Connected is asked rather than Opened, so a connection that is no longer live gets replaced
    // by a new one.
    if (Connected())
        return;
    const QString clase = Clase();
    if (clase.isEmpty())
        throw Exception(QStringLiteral("No se ha indicado el servidor de aplicaciones (ServerName o ServerGUID)"));
    // Held locally until it has opened, so a failure leaves FConnection as it was and AfterConnect
    // is not called.
    auto connection = std::make_unique<TAutomationConnection>(Settings());
    connection->Open(Direccion(), clase);
    FConnection = std::move(connection);
    if (AfterConnect)
        AfterConnect(this);
}

void SDCOMConnection::Close()
{
    if (!FConnection)
        return;
    // Released before the handler runs, so the handler sees Opened() false and a Close called from
    // it returns at once.
    FConnection.reset();
    if (AfterDisconnect)
        AfterDisconnect(this);
}

bool SDCOMConnection::Connected() const
{
    return FConnection && FConnection->Connected();
}

AutomationObjectPtr SDCOMConnection::AppServer() const
{
    if (!FConnection)
        throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    return FConnection->AppServer();
}
