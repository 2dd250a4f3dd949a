/*
 * Runs calls on a server object in this process, passing both request and reply through the wire
 * encoding. Public calls take FCallMutex for their whole length, so they run one at a time, while
 * FServerMutex is held just long enough to copy or clear the pointer. That split lets Close tell
 * the server that the session has ended while a call is still running, then wait for the call
 * before letting go of the object.
 */
#include "platform/com/InProcessTransport.h"

#include "platform/SysUtils.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "zentar.pb.h"

InProcessTransport::InProcessTransport(TServerRegistry& registry, const QString& className)
    : FServer(registry.Create(className))
{
}

InProcessTransport::~InProcessTransport()
{
    Close();
}

// Expects the caller to hold FCallMutex. A call that was waiting for the mutex when Close began is
// turned away by the FClosed test.
void InProcessTransport::Call(const QString& method, const QVector<Variant>& args, zentar::wire::InvokeReply& reply,
                              TStreamedStrings& replyStrings, ITextSink* text)
{
    const AutomationObjectPtr server = Server();
    if (FClosed || !server)
        throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones está cerrada"));
    zentar::wire::InvokeRequest request;
    TStreamedStrings requestStrings = TStreamedStrings::Outgoing();
    BuildInvokeRequest(QString(), method, args, request, &requestStrings);
    request.set_text_result(text != nullptr);
    // As over the network: no large call before the session has logged in.
    if (TravelsAsStream(request, requestStrings) && !server->LoggedIn())
        throw Exception(StreamBeforeLoginText());
    zentar::wire::InvokeRequest received;
    TStreamedStrings receivedStrings;
    CarryOverTheWire(request, requestStrings, received, receivedStrings);

    zentar::wire::InvokeReply serverReply;
    TStreamedStrings serverReplyStrings = TStreamedStrings::Outgoing();
    {
        // A method that makes its result's text as it goes writes it straight to the reader.
        const TCallTextSinkScope scope(received.text_result() ? text : nullptr);
        DispatchInvoke(*server, received, serverReply, &receivedStrings, &serverReplyStrings);
    }
    CarryOverTheWire(serverReply, serverReplyStrings, reply, replyStrings);
    replyStrings.TextAhead = text != nullptr;
}

Variant InProcessTransport::Invoke(const QString& method, QVector<Variant>& args)
{
    std::lock_guard lock(FCallMutex);
    zentar::wire::InvokeReply reply;
    TStreamedStrings replyStrings;
    Call(method, args, reply, replyStrings, nullptr);
    return ReadInvokeReply(reply, args, &replyStrings);
}

bool InProcessTransport::InvokeText(const QString& method, QVector<Variant>& args, ITextSink& text, TTextPlace place,
                                    Variant* result)
{
    std::lock_guard lock(FCallMutex);
    zentar::wire::InvokeReply reply;
    TStreamedStrings replyStrings;
    // For text in an argument no sink is passed here; ReadInvokeTextReply delivers it from the
    // finished reply.
    Call(method, args, reply, replyStrings, place.IsResult() ? &text : nullptr);
    // A text the server makes as it is read goes to the sink piece by piece.
    return ReadInvokeTextReply(reply, args, &replyStrings, text, place, result);
}

AutomationObjectPtr InProcessTransport::Server() const
{
    std::lock_guard lock(FServerMutex);
    return FServer;
}

void InProcessTransport::Close()
{
    // The exchange lets a single caller announce the end, even if several threads close at once.
    if (!FClosed.exchange(true))
        if (const AutomationObjectPtr server = Server())
            server->SessionEnded(); // before waiting, so a running call can end early
    // Waits for the running call to finish, then clears the pointer under the mutex that Server
    // reads it with.
    std::lock_guard lock(FCallMutex);
    std::lock_guard serverLock(FServerMutex);
    FServer.reset();
}
