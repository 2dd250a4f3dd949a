/*
 * Turns an address into a transport and hands out a proxy whose calls go through it. Open parses
 * the address, makes an in-process or gRPC transport and wraps it in the proxy that AppServer
 * returns. Connection and proxy share the transport, so a proxy still held after Close refers to a
 * transport that has been closed. A thread must be initialised to open a connection and also for
 * each call on the proxy.
 */
#include "platform/com/Connection.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/GrpcTransport.h"
#include "platform/com/InProcessTransport.h"

#include <QUrl>

namespace {

// The server object as the client sees it: every call crosses the transport.
class TAppServerProxy : public IAutomationObject {
public:
    explicit TAppServerProxy(std::shared_ptr<IAutomationTransport> transport) : FTransport(std::move(transport)) {}

    Variant Invoke(const QString& method, QVector<Variant>& args) override
    {
        // Checked on every call, because the proxy may be used on another thread than the one that
        // opened it.
        CheckCoInitialized();
        return FTransport->Invoke(method, args);
    }
    bool InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place,
                    Variant* result) override
    {
        CheckCoInitialized();
        return FTransport->InvokeText(method, args, text, place, result);
    }

private:
    std::shared_ptr<IAutomationTransport> FTransport;
};

[[noreturn]] void BadAddress(const QString& address)
{
    throw Exception(QStringLiteral("Dirección del servidor de aplicaciones no válida: \"%1\"").arg(address));
}

} // namespace

namespace {

// One server's address, with or without its scheme.
TAutomationAddress ParseOneAddress(const QString& text, const QString& address)
{
    TAutomationAddress result;
    result.InProcess = false;
    const bool hasScheme = text.contains(QStringLiteral("://"));
    // The scheme goes in front before parsing, since QUrl would otherwise take the host in
    // "host:5000" for a scheme.
    const QUrl url(hasScheme ? text : QStringLiteral("grpc://") + text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "grpc" && scheme != "grpcs") || url.host().isEmpty() || url.port() < 1
        || !url.userInfo().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty()
        || (!url.path().isEmpty() && url.path() != "/"))
        BadAddress(address);
    result.Tls = scheme == "grpcs";
    const QString host = url.host();
    // QUrl returns an IPv6 host without its brackets; they are put back so that "::1" with port
    // 5000 becomes "[::1]:5000".
    result.Target = (host.contains(':') ? '[' + host + ']' : host) + ':' + QString::number(url.port());
    result.Targets = QStringList{result.Target};
    return result;
}

} // namespace

TAutomationAddress ParseAutomationAddress(const QString& address)
{
    const QString text = Trim(address);
    if (text.isEmpty())
        return {};
    // A list of servers: every entry an address of its own, all with or all
    // without TLS (the first entry's scheme is the list's).
    TAutomationAddress result;
    const QStringList entries = text.split(QLatin1Char(','));
    for (int i = 0; i < entries.size(); ++i) {
        QString entry = Trim(entries[i]);
        if (entry.isEmpty())
            BadAddress(address);
        if (i > 0 && !entry.contains(QStringLiteral("://")) && result.Tls)
            entry = QStringLiteral("grpcs://") + entry;
        const TAutomationAddress one = ParseOneAddress(entry, address);
        if (i == 0)
            result = one;
        else if (one.Tls != result.Tls)
            BadAddress(address);
        else
            result.Targets << one.Target;
    }
    return result;
}

TAutomationConnection::TAutomationConnection(TConnectionSettings settings, TServerRegistry& registry)
    : FSettings(std::move(settings)), FRegistry(registry)
{
}

TAutomationConnection::~TAutomationConnection()
{
    Close();
}

void TAutomationConnection::Open(const QString& address, const QString& className)
{
    CheckCoInitialized();
    // The old connection goes before the new address is parsed, so a bad address leaves this
    // object closed.
    Close();
    const TAutomationAddress where = ParseAutomationAddress(address);
    if (where.InProcess)
        FTransport = std::make_shared<InProcessTransport>(FRegistry, className);
    else
        FTransport = std::make_shared<GrpcTransport>(where.Targets, where.Tls, className, FSettings);
    FAppServer = std::make_shared<TAppServerProxy>(FTransport);
}

void TAutomationConnection::Close()
{
    // Closed explicitly, as a proxy held elsewhere keeps the transport alive after the resets
    // below.
    if (FTransport)
        FTransport->Close();
    FTransport.reset();
    FAppServer.reset();
}

QString TAutomationConnection::Peer() const
{
    return FTransport ? FTransport->Peer() : QString();
}

int TAutomationConnection::PeerIndex() const
{
    return FTransport ? FTransport->PeerIndex() : 0;
}

bool TAutomationConnection::Connected() const
{
    return FTransport && FTransport->Alive();
}

AutomationObjectPtr TAutomationConnection::AppServer() const
{
    if (!FAppServer)
        throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    return FAppServer;
}
