/*
 * Carries an automation call across the wire in both directions: it fills a request, runs it
 * against a server object, and turns the reply back into a result and arguments. A call passes
 * through BuildInvokeRequest, then DispatchInvoke, then ReadInvokeReply or ReadInvokeTextReply.
 * Long strings may travel beside a message in a TStreamedStrings. Its entries are matched to the
 * message by order alone, so the writing and reading ends must visit the result and the arguments
 * in the same sequence.
 */
#include "platform/com/InvokeDispatch.h"

#include "platform/SysUtils.h"
#include "platform/TextPieces.h"
#include "platform/com/VariantWire.h"
#include "zentar.pb.h"

// The object field is not set here, and DispatchInvoke accepts a request only when that field is
// empty. When strings move out, streamed keeps pointers to variants inside request, so request
// must stay in place until they are sent or restored.
void BuildInvokeRequest(const QString& sessionId, const QString& method, const QVector<Variant>& args,
                        zentar::wire::InvokeRequest& request, TStreamedStrings* streamed)
{
    request.set_session_id(sessionId.toStdString());
    request.set_method(method.toStdString());
    VariantsToWire(args, *request.mutable_args(), streamed);
}

void DispatchInvoke(IAutomationObject& server, const zentar::wire::InvokeRequest& request,
                    zentar::wire::InvokeReply& reply, TStreamedStrings* requestStrings,
                    TStreamedStrings* replyStrings)
{
    if (!request.object().empty())
        throw Exception(QStringLiteral("Objeto de automatización desconocido: %1")
                            .arg(QString::fromStdString(request.object())));
    QVector<Variant> args = VariantsFromWire(request.args(), requestStrings);
    // Leftover strings are refused before the method runs, so a malformed request has no effect on
    // the server object.
    if (requestStrings)
        CheckStreamedStringsUsed(*requestStrings);
    const QString method = QString::fromStdString(request.method());
    Variant result;
    // Only the text crosses the wire, so every failure becomes a plain Exception.
    try {
        result = server.Invoke(method, args);
    } catch (const Exception& e) {
        throw Exception(e.Message());
    } catch (const std::exception& e) {
        throw Exception(QString::fromUtf8(e.what()));
    } catch (...) {
        throw Exception(QStringLiteral("Error desconocido en el método %1 del servidor de aplicaciones").arg(method));
    }
    // The result first: the reader takes streamed strings in this order.
    VariantToWire(result, *reply.mutable_result(), replyStrings);
    VariantsToWire(args, *reply.mutable_args(), replyStrings);
}

Variant ReadInvokeReply(const zentar::wire::InvokeReply& reply, QVector<Variant>& args, TStreamedStrings* streamed)
{
    // Tested before anything is decoded, because callers find returned arguments by their position
    // in args.
    if (reply.args_size() != args.size())
        throw Exception(QStringLiteral("Respuesta del servidor de aplicaciones mal formada: %1 argumentos "
                                       "devueltos de %2 enviados").arg(reply.args_size()).arg(args.size()));
    Variant result = VariantFromWire(reply.result(), streamed);
    QVector<Variant> returned = VariantsFromWire(reply.args(), streamed);
    if (streamed)
        CheckStreamedStringsUsed(*streamed);
    // Replaced only once the whole reply has been decoded and checked, so a malformed one leaves
    // the caller's arguments as they were.
    args = std::move(returned);
    return result;
}

namespace {

// Recurses because a long string may sit at any depth of a nested array.
bool AnyStreamed(const zentar::wire::Variant& v)
{
    if (v.value_case() == zentar::wire::Variant::kStreamedUtf16LeBytes)
        return true;
    if (v.value_case() == zentar::wire::Variant::kArrayValue)
        for (const zentar::wire::Variant& e : v.array_value().elements())
            if (AnyStreamed(e))
                return true;
    return false;
}

bool IsStreamedOf(const zentar::wire::Variant& v, int64_t bytes)
{
    return v.value_case() == zentar::wire::Variant::kStreamedUtf16LeBytes && v.streamed_utf16le_bytes() == uint64_t(bytes);
}

} // namespace

bool IsFirstStreamedString(const zentar::wire::InvokeReply& reply, TTextPlace place, int64_t bytes)
{
    // Strings travel apart in the order of the reply: the result, then each
    // argument, an array's elements in turn.
    if (place.IsResult())
        return IsStreamedOf(reply.result(), bytes);
    // A place that names a whole argument rather than an array element (Element below 0) is not
    // matched. For Arg 1, Element 2, the result, argument 0 and elements 0 and 1 of argument 1
    // must hold no streamed string.
    if (place.Arg >= reply.args_size() || place.Element < 0 || AnyStreamed(reply.result()))
        return false;
    for (int i = 0; i < place.Arg; ++i)
        if (AnyStreamed(reply.args(i)))
            return false;
    const zentar::wire::Variant& arg = reply.args(place.Arg);
    if (arg.value_case() != zentar::wire::Variant::kArrayValue || place.Element >= arg.array_value().elements_size())
        return false;
    for (int e = 0; e < place.Element; ++e)
        if (AnyStreamed(arg.array_value().elements(e)))
            return false;
    return IsStreamedOf(arg.array_value().elements(place.Element), bytes);
}

bool ReadInvokeTextReply(const zentar::wire::InvokeReply& reply, QVector<Variant>& args, TStreamedStrings* streamed,
                         ITextSink& text, TTextPlace place, Variant* result)
{
    if (place.IsResult() && reply.result().value_case() == zentar::wire::Variant::kTextSent) {
        const Variant r = ReadInvokeReply(reply, args, streamed); // the text itself came ahead of the reply
        if (result)
            *result = r;
        return true;
    }
    // Worked out before ReadInvokeReply, which takes the strings out of streamed and so would
    // spoil the length comparison.
    const bool apart = streamed && !streamed->Strings.isEmpty()
        && (streamed->FirstDiverted || IsFirstStreamedString(reply, place, streamed->BytesAt(0)));
    if (apart && !streamed->FirstDiverted) {
        // Already in this process: the text or its source changes hands.
        if (const TextSourcePtr source = streamed->SourceAt(0)) {
            PumpText(*source, text);
            streamed->Sources[0].reset();
        } else {
            QString& whole = streamed->Strings[0];
            text.Expect(whole.size());
            text.Append(whole);
            whole = QString();
        }
        // Makes the decoder count this string as used without comparing lengths; the entry is now
        // empty and would no longer match the announced size.
        streamed->FirstDiverted = true;
    }
    const Variant r = ReadInvokeReply(reply, args, streamed);
    if (result)
        *result = r;
    // By now args holds the returned arguments, so a string that was not sent apart is looked up
    // among those.
    return apart || SendPlacedText(r, args, place, text);
}
