#include "platform/com/InProcessTransport.h"

#include "platform/SysUtils.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "zentar.pb.h"

namespace {

// The message as the other side would receive it.
template <typename Message>
Message OverTheWire(const Message& sent)
{
    Message received;
    ParseWireMessage(SerializeWireMessage(sent), received);
    return received;
}

} // namespace

InProcessTransport::InProcessTransport(TServerRegistry& registry, const QString& className)
    : FServer(registry.Create(className))
{
}

InProcessTransport::~InProcessTransport()
{
    Close();
}

Variant InProcessTransport::Invoke(const QString& method, QVector<Variant>& args)
{
    std::lock_guard lock(FCallMutex);
    const AutomationObjectPtr server = Server();
    if (FClosed || !server)
        throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones está cerrada"));
    zentar::wire::InvokeRequest request;
    BuildInvokeRequest(QString(), method, args, request);
    zentar::wire::InvokeReply serverReply;
    DispatchInvoke(*server, OverTheWire(request), serverReply);
    return ReadInvokeReply(OverTheWire(serverReply), args);
}

AutomationObjectPtr InProcessTransport::Server() const
{
    std::lock_guard lock(FServerMutex);
    return FServer;
}

void InProcessTransport::Close()
{
    if (!FClosed.exchange(true))
        if (const AutomationObjectPtr server = Server())
            server->SessionEnded(); // before waiting, so a running call can end early
    std::lock_guard lock(FCallMutex);
    std::lock_guard serverLock(FServerMutex);
    FServer.reset();
}
