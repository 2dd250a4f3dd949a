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
    if (FClosed || !FServer)
        throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones está cerrada"));
    zentar::wire::InvokeRequest request;
    BuildInvokeRequest(QString(), method, args, request);
    zentar::wire::InvokeReply serverReply;
    DispatchInvoke(*FServer, OverTheWire(request), serverReply);
    return ReadInvokeReply(OverTheWire(serverReply), args);
}

void InProcessTransport::Close()
{
    FClosed = true;
    std::lock_guard lock(FCallMutex);
    FServer.reset();
}
