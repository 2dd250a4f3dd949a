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
        CheckCoInitialized();
        return FTransport->Invoke(method, args);
    }

private:
    std::shared_ptr<IAutomationTransport> FTransport;
};

[[noreturn]] void BadAddress(const QString& address)
{
    throw Exception(QStringLiteral("Dirección del servidor de aplicaciones no válida: \"%1\"").arg(address));
}

} // namespace

TAutomationAddress ParseAutomationAddress(const QString& address)
{
    const QString text = Trim(address);
    TAutomationAddress result;
    if (text.isEmpty())
        return result;
    result.InProcess = false;
    const bool hasScheme = text.contains(QStringLiteral("://"));
    const QUrl url(hasScheme ? text : QStringLiteral("grpc://") + text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "grpc" && scheme != "grpcs") || url.host().isEmpty() || url.port() < 1
        || !url.userInfo().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty()
        || (!url.path().isEmpty() && url.path() != "/"))
        BadAddress(address);
    result.Tls = scheme == "grpcs";
    const QString host = url.host();
    result.Target = (host.contains(':') ? '[' + host + ']' : host) + ':' + QString::number(url.port());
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
    Close();
    const TAutomationAddress where = ParseAutomationAddress(address);
    if (where.InProcess)
        FTransport = std::make_shared<InProcessTransport>(FRegistry, className);
    else
        FTransport = std::make_shared<GrpcTransport>(where.Target, where.Tls, className, FSettings);
    FAppServer = std::make_shared<TAppServerProxy>(FTransport);
}

void TAutomationConnection::Close()
{
    if (FTransport)
        FTransport->Close();
    FTransport.reset();
    FAppServer.reset();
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
