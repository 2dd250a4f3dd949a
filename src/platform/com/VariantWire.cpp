/*
 * Converts variants to and from their protobuf form and serialises or parses whole messages within
 * a size limit. ToWire and FromWire recurse through arrays and leave single values to ScalarToWire
 * and ScalarFromWire. When streaming, the sender appends long strings to TStreamedStrings in the
 * order it visits them, and the receiver takes them in that order through Used.
 * CheckStreamedStringsUsed belongs after the last variant of a message has been read. Malformed
 * input is reported through Malformed, which does not return.
 */
#include "platform/com/VariantWire.h"

#include "platform/SysUtils.h"
#include "zentar.pb.h"

#include <QtEndian>

#include <limits>

namespace {

using zentar::wire::VariantArray;
using WireVariant = zentar::wire::Variant;

// These are the kinds ScalarFromWire can decode; a new kind has to be added in both places and in
// ScalarToWire.
bool IsScalarKind(TVarType t)
{
    switch (t) {
    case varEmpty: case varNull: case varSmallint: case varInteger: case varSingle:
    case varDouble: case varCurrency: case varDate: case varOleStr: case varError:
    case varBoolean: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64:
        return true;
    default:
        return false;
    }
}

// An array cannot be declared as all empty or all null, though the slots of a varVariant array may
// hold either.
bool IsElementKind(TVarType t)
{
    return t == varVariant || (IsScalarKind(t) && t != varEmpty && t != varNull);
}

[[noreturn]] void Malformed(const QString& what)
{
    throw Exception(QStringLiteral("Mensaje del servidor de aplicaciones mal formado: %1").arg(what));
}

QString TypeText(uint32_t t)
{
    return QStringLiteral("0x%1").arg(t, 4, 16, QChar('0'));
}

std::string StringToUtf16Le(const QString& s)
{
    std::string bytes(size_t(s.size()) * 2, '\0');
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    // On a little-endian host the string's memory already has the wire layout, so one block copy
    // is enough; otherwise each code unit is swapped.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(out, s.utf16(), bytes.size());
    } else {
        for (qsizetype i = 0; i < s.size(); ++i)
            qToLittleEndian<uint16_t>(s.at(i).unicode(), out + 2 * i);
    }
    return bytes;
}

QString StringFromUtf16Le(const std::string& bytes)
{
    // A UTF-16 code unit takes two bytes, so an odd count cannot be a whole string.
    if (bytes.size() % 2 != 0)
        Malformed(QStringLiteral("texto UTF-16 de longitud impar"));
    QString s(qsizetype(bytes.size() / 2), Qt::Uninitialized);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(s.data(), bytes.data(), bytes.size());
    } else {
        const auto* in = reinterpret_cast<const uchar*>(bytes.data());
        for (qsizetype i = 0; i < s.size(); ++i)
            s[i] = QChar(qFromLittleEndian<uint16_t>(in + 2 * i));
    }
    return s;
}

void ScalarToWire(const Variant& v, WireVariant& out, TStreamedStrings* streamed)
{
    switch (v.Type()) {
    // No value is written for these; the type code alone tells empty from null.
    case varEmpty: case varNull:
        break;
    // Currency travels as its raw integer, which FromCurrencyRaw takes back, so it is not rounded
    // through a floating-point number.
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varCurrency: case varError:
        out.set_int_value(v.RawInt());
        break;
    case varByte: case varWord: case varLongWord: case varUInt64:
        out.set_uint_value(v.RawUInt());
        break;
    case varSingle:
        out.set_single_value(float(v.RawDouble()));
        break;
    case varDouble: case varDate:
        out.set_double_value(v.RawDouble());
        break;
    case varBoolean:
        out.set_bool_value(v.RawBool());
        break;
    case varOleStr: {
        // The limit is in bytes, two for each code unit. With WireStreamedStringMinBytes (65536),
        // a string of 32768 units is streamed and one of 32767 stays inside the message.
        const int64_t bytes = int64_t(v.RawString().size()) * 2;
        if (streamed && streamed->MinBytes > 0 && bytes >= streamed->MinBytes) {
            out.set_streamed_utf16le_bytes(uint64_t(bytes));
            // Sources stays empty until the first text source turns up; from then on each plain
            // string needs a null entry to keep both lists aligned.
            if (!streamed->Sources.empty())
                streamed->Sources.push_back(nullptr);
            streamed->Strings.append(v.RawString()); // shared, not copied
            // The pointer stays valid while more variants are added, because a repeated message
            // field allocates its elements separately.
            streamed->Slots.push_back(&out);
            streamed->Bytes += bytes;
        } else {
            out.set_utf16le_value(StringToUtf16Le(v.RawString()));
        }
        break;
    }
    case varDispatch:
        if (IsTextSent(v)) {
            // ToWire has already written the object type; the receiver must see a string instead.
            out.set_type(varOleStr);
            out.set_text_sent(true);
            break;
        }
        if (const TextSourcePtr source = TextSourceOf(v)) {
            out.set_type(varOleStr);
            const int64_t bytes = source->Length() * 2;
            if (streamed && streamed->MinBytes > 0 && bytes >= streamed->MinBytes) {
                out.set_streamed_utf16le_bytes(uint64_t(bytes));
                // Pads with nulls for the plain strings that came earlier. After two of them,
                // Sources grows to two nulls and this source lands at index 2, the same position
                // as its empty entry in Strings.
                streamed->Sources.resize(size_t(streamed->Strings.size()));
                streamed->Sources.push_back(source);
                streamed->Strings.append(QString());
                streamed->Slots.push_back(&out);
                streamed->Bytes += bytes;
            } else {
                out.set_utf16le_value(StringToUtf16Le(ReadWholeText(*source)));
            }
            break;
        }
        // Any other object reference has no wire form and is refused below.
        [[fallthrough]];
    default:
        throw Exception(QStringLiteral("No se puede enviar al servidor de aplicaciones un valor de tipo %1")
                            .arg(VarTypeAsText(v.Type())));
    }
}

void ToWire(const Variant& v, WireVariant& out, int depth, TStreamedStrings* streamed)
{
    out.set_type(v.Type());
    if (!v.IsArray()) {
        ScalarToWire(v, out, streamed);
        return;
    }
    // The outermost array has depth 0, so 32 nested arrays pass and the 33rd, at depth 32, is
    // refused. Plain values inside the 32nd are still accepted.
    if (depth >= VariantWireMaxDepth)
        throw Exception(QStringLiteral("No se puede enviar al servidor de aplicaciones un arreglo anidado "
                                       "en más de %1 niveles").arg(VariantWireMaxDepth));
    VariantArray* array = out.mutable_array_value();
    const int low = v.ArrayLowBound();
    const int count = v.ArrayCount();
    array->set_low_bound(low);
    array->mutable_elements()->Reserve(count);
    for (int i = 0; i < count; ++i)
        ToWire(v[low + i], *array->add_elements(), depth + 1, streamed);
}

// Integer values must fit the kind they claim to be.
template <typename T>
T CheckedInt(const WireVariant& w)
{
    // An unset value is accepted and reads as zero, as protobuf returns the default for a field
    // that is not set.
    if (w.value_case() != WireVariant::kIntValue && w.value_case() != WireVariant::VALUE_NOT_SET)
        Malformed(QStringLiteral("valor que no corresponde al tipo %1").arg(TypeText(w.type())));
    const int64_t value = w.int_value();
    // Compared in 64 bits before narrowing: 200 sent as an 8-bit signed value is refused, as the
    // maximum is 127, rather than wrapping to -56.
    if (value < int64_t(std::numeric_limits<T>::min()) || value > int64_t(std::numeric_limits<T>::max()))
        Malformed(QStringLiteral("entero %1 fuera del rango del tipo %2").arg(value).arg(TypeText(w.type())));
    return T(value);
}

template <typename T>
T CheckedUInt(const WireVariant& w)
{
    if (w.value_case() != WireVariant::kUintValue && w.value_case() != WireVariant::VALUE_NOT_SET)
        Malformed(QStringLiteral("valor que no corresponde al tipo %1").arg(TypeText(w.type())));
    const uint64_t value = w.uint_value();
    if (value > uint64_t(std::numeric_limits<T>::max()))
        Malformed(QStringLiteral("entero %1 fuera del rango del tipo %2").arg(value).arg(TypeText(w.type())));
    return T(value);
}

void ExpectValue(const WireVariant& w, WireVariant::ValueCase expected)
{
    if (w.value_case() != expected && w.value_case() != WireVariant::VALUE_NOT_SET)
        Malformed(QStringLiteral("valor que no corresponde al tipo %1").arg(TypeText(w.type())));
}

// Takes the next string in arrival order. The announced length is the check that message and
// strings have not fallen out of step.
QString StreamedString(const WireVariant& w, TStreamedStrings* streamed)
{
    if (!streamed || streamed->Used >= streamed->Strings.size())
        Malformed(QStringLiteral("falta un texto enviado aparte"));
    const qsizetype i = streamed->Used++;
    if (uint64_t(streamed->BytesAt(i)) != w.streamed_utf16le_bytes())
        Malformed(QStringLiteral("texto enviado aparte de longitud distinta de la anunciada"));
    if (const TextSourcePtr source = streamed->SourceAt(i))
        return ReadWholeText(*source);
    // Moved rather than copied, which is possible because Used has advanced and this entry will
    // not be read again.
    return std::move(streamed->Strings[i]);
}

Variant ScalarFromWire(const WireVariant& w, TStreamedStrings* streamed)
{
    switch (w.type()) {
    case varEmpty:
        ExpectValue(w, WireVariant::VALUE_NOT_SET);
        return Variant();
    case varNull:
        ExpectValue(w, WireVariant::VALUE_NOT_SET);
        return Variant::MakeNull();
    case varSmallint: return Variant(CheckedInt<int16_t>(w));
    case varInteger: return Variant(CheckedInt<int32_t>(w));
    case varShortInt: return Variant(CheckedInt<int8_t>(w));
    case varInt64: return Variant(CheckedInt<int64_t>(w));
    case varCurrency: return Variant::FromCurrencyRaw(CheckedInt<int64_t>(w));
    case varError: return Variant::MakeError(CheckedInt<int32_t>(w));
    case varByte: return Variant(CheckedUInt<uint8_t>(w));
    case varWord: return Variant(CheckedUInt<uint16_t>(w));
    case varLongWord: return Variant(CheckedUInt<uint32_t>(w));
    case varUInt64: return Variant(CheckedUInt<uint64_t>(w));
    case varSingle:
        ExpectValue(w, WireVariant::kSingleValue);
        return Variant(w.single_value());
    case varDouble:
        ExpectValue(w, WireVariant::kDoubleValue);
        return Variant(w.double_value());
    case varDate:
        ExpectValue(w, WireVariant::kDoubleValue);
        return Variant::FromDate(w.double_value());
    case varBoolean:
        ExpectValue(w, WireVariant::kBoolValue);
        return Variant(w.bool_value());
    case varOleStr:
        if (w.value_case() == WireVariant::kTextSent) {
            // Accepted only if the caller asked for the text ahead; otherwise the string would be
            // lost and read as unassigned without any error.
            if (!streamed || !streamed->TextAhead)
                Malformed(QStringLiteral("texto enviado por delante de una respuesta que no lo pidió"));
            return Variant(); // its text has gone to a sink
        }
        if (w.value_case() == WireVariant::kStreamedUtf16LeBytes) {
            // Only the first string can have been diverted, and Used is 0 just until that one is
            // reached. It still counts as used, so the final check in CheckStreamedStringsUsed
            // comes out even.
            if (streamed && streamed->FirstDiverted && streamed->Used == 0) {
                ++streamed->Used; // its text has gone to a sink
                return Variant();
            }
            return Variant(StreamedString(w, streamed));
        }
        ExpectValue(w, WireVariant::kUtf16LeValue);
        return Variant(StringFromUtf16Le(w.utf16le_value()));
    default:
        Malformed(QStringLiteral("tipo de variante desconocido %1").arg(TypeText(w.type())));
    }
}

Variant FromWire(const WireVariant& w, int depth, TStreamedStrings* streamed)
{
    if ((w.type() & varArray) == 0)
        return ScalarFromWire(w, streamed);
    const TVarType elementType = TVarType(w.type() & ~uint32_t(varArray));
    if (!IsElementKind(elementType))
        Malformed(QStringLiteral("tipo de variante desconocido %1").arg(TypeText(w.type())));
    ExpectValue(w, WireVariant::kArrayValue);
    if (depth >= VariantWireMaxDepth)
        Malformed(QStringLiteral("arreglo anidado en más de %1 niveles").arg(VariantWireMaxDepth));
    const VariantArray& array = w.array_value();
    const int64_t low = array.low_bound();
    // Calculated in 64 bits so the test below can see an overflow: a low bound of 2147483647 with
    // two elements gives 2147483648 and is refused. An empty array ends one below its low bound.
    const int64_t high = low + int64_t(array.elements_size()) - 1;
    if (high > std::numeric_limits<int32_t>::max())
        Malformed(QStringLiteral("arreglo con límites fuera de rango"));
    Variant result = VarArrayCreate(int(low), int(high), elementType);
    for (int i = 0; i < array.elements_size(); ++i) {
        const WireVariant& element = array.elements(i);
        // Elements of a typed array not yet assigned are empty.
        if (elementType != varVariant && element.type() != elementType && element.type() != varEmpty)
            Malformed(QStringLiteral("elemento de tipo %1 en un arreglo de tipo %2")
                          .arg(TypeText(element.type()), TypeText(elementType)));
        result[int(low) + i] = FromWire(element, depth + 1, streamed);
    }
    return result;
}

} // namespace

// Needs the message that the strings were taken from to be still alive and unchanged, because
// Slots points into it. Writing the text replaces the announced length in each variant, and text
// sources are read whole here. Afterwards the lists are empty, while MinBytes keeps its setting.
void TStreamedStrings::Restore()
{
    for (size_t i = 0; i < Slots.size(); ++i) {
        const TextSourcePtr source = SourceAt(qsizetype(i));
        Slots[i]->set_utf16le_value(StringToUtf16Le(source ? ReadWholeText(*source) : Strings[qsizetype(i)]));
    }
    Strings.clear();
    Sources.clear();
    Slots.clear();
    Bytes = 0;
}

void VariantToWire(const Variant& v, WireVariant& out, TStreamedStrings* streamed)
{
    // ToWire writes no value for empty and null, so one left from an earlier use of the message
    // would otherwise survive.
    out.Clear();
    ToWire(v, out, 0, streamed);
}

void VariantsToWire(const QVector<Variant>& values, google::protobuf::RepeatedPtrField<WireVariant>& out,
                    TStreamedStrings* streamed)
{
    out.Clear();
    out.Reserve(int(values.size()));
    for (const Variant& v : values)
        ToWire(v, *out.Add(), 0, streamed);
}

Variant VariantFromWire(const WireVariant& w, TStreamedStrings* streamed)
{
    return FromWire(w, 0, streamed);
}

QVector<Variant> VariantsFromWire(const google::protobuf::RepeatedPtrField<WireVariant>& in,
                                  TStreamedStrings* streamed)
{
    QVector<Variant> values;
    values.reserve(in.size());
    for (const WireVariant& w : in)
        values.append(FromWire(w, 0, streamed));
    return values;
}

void CheckStreamedStringsUsed(const TStreamedStrings& streamed)
{
    // Decoding fails by itself when strings are too few; this catches the opposite case, where
    // more arrived than the message names.
    if (streamed.Used != streamed.Strings.size())
        Malformed(QStringLiteral("textos enviados aparte que el mensaje no nombra"));
}

void CheckWireMessageSize(const google::protobuf::MessageLite& message)
{
    // Measured before serialising, so an oversized message costs no buffer. Strings that moved out
    // count here only through their announced length, not their text.
    const size_t size = message.ByteSizeLong();
    if (size > size_t(WireMaxMessageBytes))
        throw Exception(QStringLiteral("El mensaje de %1 bytes excede el límite de %2 bytes del servidor de "
                                       "aplicaciones").arg(qulonglong(size)).arg(WireMaxMessageBytes));
}

std::string SerializeWireMessage(const google::protobuf::MessageLite& message)
{
    CheckWireMessageSize(message);
    std::string bytes;
    message.SerializeToString(&bytes);
    return bytes;
}

void ParseWireMessage(const std::string& bytes, google::protobuf::MessageLite& message)
{
    // The size is tested first, so nothing is decoded from an oversized buffer.
    if (bytes.size() > size_t(WireMaxMessageBytes))
        Malformed(QStringLiteral("mensaje de %1 bytes excede el límite").arg(qulonglong(bytes.size())));
    if (!message.ParseFromString(bytes))
        Malformed(QStringLiteral("no es un mensaje %1 válido").arg(QString::fromStdString(message.GetTypeName())));
}
