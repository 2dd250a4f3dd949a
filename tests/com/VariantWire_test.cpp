// Malformed wire input is refused with a clear error, never taken as a value.
#include "ExactVariant.h"

#include "platform/SysUtils.h"
#include "platform/com/VariantWire.h"
#include "zentar.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using WireVariant = zentar::wire::Variant;

// Without fill the message has a type code but no value, the form UnsetValueReadsAsTheKindsZero
// decodes.
WireVariant Scalar(uint32_t type, const std::function<void(WireVariant&)>& fill = {})
{
    WireVariant w;
    w.set_type(type);
    if (fill)
        fill(w);
    return w;
}

WireVariant ArrayOf(uint32_t type, int low, std::initializer_list<WireVariant> elements)
{
    WireVariant w;
    w.set_type(type);
    // Calling mutable_array_value marks the array as present even when no elements follow, so an
    // empty array differs from a missing one.
    w.mutable_array_value()->set_low_bound(low);
    for (const WireVariant& e : elements)
        *w.mutable_array_value()->add_elements() = e;
    return w;
}

// Depth counts the arrays around the integer: 0 gives the bare integer, 2 an array within an
// array. Each turn wraps a copy of the previous message.
WireVariant NestedWire(int depth)
{
    WireVariant w = Scalar(varInteger, [](WireVariant& v) { v.set_int_value(1); });
    for (int i = 0; i < depth; ++i)
        w = ArrayOf(varArray | varVariant, 0, {w});
    return w;
}

// The same nesting as NestedWire in native variants, for testing the encoder.
Variant NestedVariant(int depth)
{
    Variant v(int32_t(1));
    for (int i = 0; i < depth; ++i)
        v = VarArrayOf({v});
    return v;
}

// Acceptance is returned as a marker that lacks the expected prefix, so a malformed value that
// gets through fails its case and prints "<accepted>". Exceptions of other types are not caught
// here.
QString DecodeError(const WireVariant& w)
{
    try {
        VariantFromWire(w);
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<accepted>");
}

struct TMalformedCase {
    const char* Name;
    WireVariant Wire;
    const char* Expected;
};

TEST(VariantWireTest, MalformedVariantsAreRefused)
{
    // A well-formed one-character text, so the cases using it are refused for the mismatched type
    // and not for the text. The explicit length keeps the NUL byte.
    const auto stringValue = [](WireVariant& v) { v.set_utf16le_value("a\0", 2); };
    // Most cases break one rule by the smallest step: 256 is one past a uint8, and two elements
    // starting at the largest int32 would put the upper bound one past it. Expected holds a
    // fragment specific to the fault, so a refusal for another reason does not pass.
    const TMalformedCase cases[] = {
        {"object reference", Scalar(varDispatch), "tipo de variante desconocido 0x0009"},
        {"unknown code", Scalar(0x0FFF), "tipo de variante desconocido 0x0fff"},
        {"by-reference flag", Scalar(0x4000 | varInteger), "tipo de variante desconocido 0x4003"},
        {"integer carrying a string", Scalar(varInteger, stringValue), "no corresponde al tipo 0x0003"},
        {"null carrying a value", Scalar(varNull, [](WireVariant& v) { v.set_bool_value(true); }), "no corresponde"},
        {"int16 out of range", Scalar(varSmallint, [](WireVariant& v) { v.set_int_value(40000); }), "fuera del rango"},
        {"uint8 out of range", Scalar(varByte, [](WireVariant& v) { v.set_uint_value(256); }), "fuera del rango"},
        {"int32 below range", Scalar(varInteger, [](WireVariant& v) { v.set_int_value(int64_t(INT32_MIN) - 1); }),
         "fuera del rango"},
        {"odd UTF-16", Scalar(varOleStr, [](WireVariant& v) { v.set_utf16le_value("abc"); }), "longitud impar"},
        {"array flag without elements", Scalar(varArray | varVariant, [](WireVariant& v) { v.set_int_value(1); }),
         "no corresponde"},
        {"array of empties", ArrayOf(varArray | varEmpty, 0, {}), "tipo de variante desconocido 0x2000"},
        {"typed array with a foreign element", ArrayOf(varArray | varInteger, 0, {Scalar(varOleStr, stringValue)}),
         "elemento de tipo 0x0008 en un arreglo de tipo 0x0003"},
        {"bounds past the integer range",
         ArrayOf(varArray | varVariant, std::numeric_limits<int32_t>::max(), {Scalar(varEmpty), Scalar(varEmpty)}),
         "límites fuera de rango"},
        {"too deep", NestedWire(VariantWireMaxDepth + 1), "más de 32 niveles"},
        {"bad element deep inside", ArrayOf(varArray | varVariant, 0, {NestedWire(3), Scalar(0x0077)}),
         "desconocido 0x0077"},
    };
    for (const TMalformedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString error = DecodeError(c.Wire);
        EXPECT_TRUE(error.startsWith("Mensaje del servidor de aplicaciones mal formado: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.Expected))) << error.toStdString();
    }
}

// The deepest allowed value must survive the round trip, and one more level must be refused when
// writing. The "too deep" case above covers reading.
TEST(VariantWireTest, DepthLimitHoldsInBothDirections)
{
    const Variant deepest = NestedVariant(VariantWireMaxDepth);
    WireVariant w;
    VariantToWire(deepest, w);
    EXPECT_TRUE(SameVariant(VariantFromWire(w), deepest));

    EXPECT_THROW(VariantToWire(NestedVariant(VariantWireMaxDepth + 1), w), Exception);
}

TEST(VariantWireTest, BytesThatAreNoMessageAreRefused)
{
    zentar::wire::InvokeRequest request;
    // 0x22 is field number 4 shifted left by three, plus 2 for length-delimited data.
    const std::string truncated = std::string("\x22\x05\x08", 3); // field 4, length 5, 1 byte present
    EXPECT_THROW(ParseWireMessage(truncated, request), Exception);
    // Every 0xff byte says another follows, so the first tag runs past the ten bytes a varint may
    // take.
    EXPECT_THROW(ParseWireMessage(std::string(50, '\xff'), request), Exception);
}

TEST(VariantWireTest, UnsetValueReadsAsTheKindsZero)
{
    // Another implementation may leave zero values out altogether.
    EXPECT_TRUE(SameVariant(VariantFromWire(Scalar(varInteger)), Variant(int32_t(0))));
    // The type code alone decides the kind: a text without a value is an empty string, not null.
    EXPECT_TRUE(SameVariant(VariantFromWire(Scalar(varOleStr)), Variant(QString())));
    EXPECT_TRUE(SameVariant(VariantFromWire(Scalar(varDate)), Variant::FromDate(0)));
}

} // namespace
