/*
 * Moves long strings from a source that makes them to a sink that takes them, in pieces of at most
 * kPieceUnits code units. A source travels inside a Variant as an object reference, and both
 * reading functions hold it to the length it announced. A thread-local pointer, set and restored
 * by the scope class, tells a running method where its result may go; having written it there, the
 * method returns a marker variant instead of the text.
 */
#include "platform/TextPieces.h"

#include "platform/SysUtils.h"

#include <algorithm>

namespace {

constexpr qsizetype kPieceUnits = 256 * 1024;

thread_local ITextSink* gCallTextSink = nullptr;

class TTextSent : public IVariantObject {};

[[noreturn]] void WrongLength(int64_t announced, int64_t given)
{
    throw Exception(QStringLiteral("El texto anunciado con %1 caracteres llegó con %2").arg(announced).arg(given));
}

} // namespace

Variant TextSourceVariant(TextSourcePtr source)
{
    return Variant(VariantObjectPtr(std::move(source)));
}

TextSourcePtr TextSourceOf(const Variant& v)
{
    if (v.Type() != varDispatch)
        return nullptr;
    return std::dynamic_pointer_cast<ITextSource>(v.RawObject());
}

QString ReadWholeText(ITextSource& source)
{
    const int64_t length = source.Length();
    QString text(qsizetype(length), Qt::Uninitialized);
    auto* to = reinterpret_cast<char16_t*>(text.data());
    int64_t done = 0;
    // Read may give fewer units than asked, so done advances by what came; nothing before the
    // announced length means the text is short.
    while (done < length) {
        const qsizetype n = source.Read(to + done, qsizetype(std::min<int64_t>(length - done, kPieceUnits)));
        if (n <= 0)
            WrongLength(length, done);
        done += n;
    }
    // One unit more is asked for, because a source longer than announced would otherwise be cut
    // off unnoticed.
    char16_t extra;
    if (source.Read(&extra, 1) != 0)
        WrongLength(length, done + 1);
    return text;
}

void PumpText(ITextSource& source, ITextSink& sink)
{
    const int64_t length = source.Length();
    sink.Expect(length);
    // The same buffer serves each piece, so a sink has to use or copy the view before Append
    // returns.
    QString piece(qsizetype(std::min<int64_t>(length, kPieceUnits)), Qt::Uninitialized);
    auto* buffer = reinterpret_cast<char16_t*>(piece.data());
    int64_t done = 0;
    while (done < length) {
        const qsizetype n = source.Read(buffer, qsizetype(std::min<int64_t>(length - done, piece.size())));
        if (n <= 0)
            WrongLength(length, done);
        sink.Append(QStringView(buffer, n));
        done += n;
    }
    char16_t extra;
    if (source.Read(&extra, 1) != 0)
        WrongLength(length, done + 1);
}

bool SendResultText(const Variant& result, ITextSink& sink)
{
    if (const TextSourcePtr source = TextSourceOf(result)) {
        PumpText(*source, sink);
        return true;
    }
    if (!result.IsString())
        return false;
    sink.Expect(result.RawString().size());
    sink.Append(result.RawString());
    return true;
}

bool SendPlacedText(const Variant& result, QVector<Variant>& args, TTextPlace place, ITextSink& sink)
{
    if (place.IsResult())
        return SendResultText(result, sink);
    if (place.Arg >= args.size() || !args[place.Arg].IsArray())
        return false;
    Variant& array = args[place.Arg];
    // Element counts from the low bound: with bounds 1..3, Element 2 is index 3.
    const int at = array.ArrayLowBound() + place.Element;
    if (place.Element < 0 || at > array.ArrayHighBound() || !SendResultText(array[at], sink))
        return false;
    // Cleared only after the text has gone out; a refused or failed send leaves the element as it
    // was.
    array[at] = Variant();
    return true;
}

ITextSink* CallTextSink()
{
    return gCallTextSink;
}

TCallTextSinkScope::TCallTextSinkScope(ITextSink* sink) : FPrevious(gCallTextSink)
{
    // Nested scopes must end in reverse order, each putting back the sink outside it.
    gCallTextSink = sink;
}

TCallTextSinkScope::~TCallTextSinkScope()
{
    gCallTextSink = FPrevious;
}

Variant TextSentVariant()
{
    static const VariantObjectPtr sent = std::make_shared<TTextSent>();
    return Variant(sent);
}

bool IsTextSent(const Variant& v)
{
    return v.Type() == varDispatch && dynamic_cast<const TTextSent*>(v.RawObject().get()) != nullptr;
}
