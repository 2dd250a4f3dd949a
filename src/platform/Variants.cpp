/*
 * Implements the Variant value: a type tag beside a number, a string, an object reference and an
 * array block, where the tag says which of them counts. The conversion methods switch on that tag,
 * and VarAsType builds on them to make a variant of another type. Copies share an array block
 * until a write calls Detach. The comparison operators go through CompareValues, which settles
 * Null, Empty and arrays and leaves the rest to CompareScalars. A refused conversion raises
 * EVariantTypeCastError; misuse of arrays and kinds that cannot be compared raise EVariantError.
 */
#include "platform/Variants.h"

#include "platform/SysUtils.h"

#include <cmath>
#include <limits>

namespace {

// Currency is held as a whole number of ten-thousandths, so 12.34 is stored as 123400 and four
// decimals stay exact.
constexpr double CurrencyScale = 10000.0;

// These kinds keep their value in FInt, the unsigned ones in FUInt. varBoolean belongs to neither
// group, so a boolean does not count as numeric.
bool IsSignedOrdinal(TVarType t)
{
    return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64;
}

bool IsUnsignedOrdinal(TVarType t)
{
    return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}

[[noreturn]] void CastError(TVarType from, TVarType to)
{
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                    .arg(VarTypeAsText(from), VarTypeAsText(to)));
}

[[noreturn]] void OverflowError(TVarType from, TVarType to)
{
    throw EVariantTypeCastError(QStringLiteral("Overflow while converting variant of type (%1) into type (%2)")
                                    .arg(VarTypeAsText(from), VarTypeAsText(to)));
}

[[noreturn]] void NotAnArray()
{
    throw EVariantError(QStringLiteral("Variant is not an array"));
}

// A text read as a number: the locale's form first, then the plain "." form,
// then the boolean words (True is −1 as the platform has it).
bool TextToDouble(const QString& s, double& out)
{
    // Where the locale's decimal separator is a comma, "1,5" is taken here and "1.5" only by the
    // second try. The order matters, since the locale's reading has to win when both forms would
    // accept the text.
    if (TryStrToFloat(s, out, FormatSettings))
        return true;
    if (TryStrToFloat(s, out, TFormatSettings::Invariant()))
        return true;
    const QString t = Trim(s);
    if (SameText(t, QStringLiteral("True"))) {
        out = -1;
        return true;
    }
    if (SameText(t, QStringLiteral("False"))) {
        out = 0;
        return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- life cycle

Variant::Variant(const Variant& o) { CopyFrom(o); }

Variant::Variant(Variant&& o) noexcept
    : FType(o.FType), FInt(o.FInt), FString(std::move(o.FString)), FObject(std::move(o.FObject)),
      FArray(std::move(o.FArray))
{
    // The source becomes Empty. With its old tag it would still claim to be a string or an array
    // whose content has moved away.
    o.FType = varEmpty;
    o.FInt = 0;
}

Variant& Variant::operator=(const Variant& o)
{
    if (this != &o) {
        // Copy first: o may be an element of this variant's own array.
        Variant tmp(o);
        *this = std::move(tmp);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept
{
    if (this != &o) {
        FType = o.FType;
        FInt = o.FInt;
        FString = std::move(o.FString);
        FObject = std::move(o.FObject);
        FArray = std::move(o.FArray);
        o.FType = varEmpty;
        o.FInt = 0;
    }
    return *this;
}

Variant::~Variant() = default;

void Variant::Release() noexcept
{
    FType = varEmpty;
    FInt = 0;
    FString.clear();
    FObject.reset();
    FArray.reset();
}

void Variant::CopyFrom(const Variant& o)
{
    FType = o.FType;
    // This one assignment carries integers, doubles, dates and booleans alike, because FUInt,
    // FDouble and FBool share storage with FInt.
    FInt = o.FInt;
    FString = o.FString;
    FObject = o.FObject;
    FArray = o.FArray; // shared until the first write (copy on write)
}

// Gives this variant an array block of its own before a write; a sole owner keeps the block it
// has. The copy is one level deep: an element that is itself an array goes on sharing its block
// until it is written in turn.
void Variant::Detach()
{
    if (FArray && FArray.use_count() > 1)
        FArray = std::make_shared<VariantArrayData>(*FArray);
}

// FInt is zeroed first because a bool fills only part of the shared storage, and copies and moves
// take the whole of FInt.
Variant::Variant(bool v) noexcept : FType(varBoolean) { FInt = 0; FBool = v; }
Variant::Variant(int16_t v) noexcept : FType(varSmallint) { FInt = v; }
Variant::Variant(int32_t v) noexcept : FType(varInteger) { FInt = v; }
Variant::Variant(int64_t v) noexcept : FType(varInt64) { FInt = v; }
Variant::Variant(int8_t v) noexcept : FType(varShortInt) { FInt = v; }
Variant::Variant(uint8_t v) noexcept : FType(varByte) { FUInt = v; }
Variant::Variant(uint16_t v) noexcept : FType(varWord) { FUInt = v; }
Variant::Variant(uint32_t v) noexcept : FType(varLongWord) { FUInt = v; }
Variant::Variant(uint64_t v) noexcept : FType(varUInt64) { FUInt = v; }
Variant::Variant(float v) noexcept : FType(varSingle) { FDouble = v; }
Variant::Variant(double v) noexcept : FType(varDouble) { FDouble = v; }
Variant::Variant(long double v) noexcept : FType(varDouble) { FDouble = static_cast<double>(v); }
Variant::Variant(const QString& v) : FType(varOleStr), FString(v) {}
Variant::Variant(const char* v) : FType(varOleStr), FString(QString::fromUtf8(v)) {}
Variant::Variant(const char16_t* v) : FType(varOleStr), FString(QString::fromUtf16(v)) {}
Variant::Variant(VariantObjectPtr obj) : FType(varDispatch), FObject(std::move(obj)) {}

Variant Variant::FromDate(double dateTime) noexcept
{
    Variant v;
    v.FType = varDate;
    v.FDouble = dateTime;
    return v;
}

Variant Variant::FromCurrency(double value) noexcept
{
    // llround takes halves away from zero, unlike Round, which the integer conversions use. 1.5
    // becomes 15000.
    return FromCurrencyRaw(static_cast<int64_t>(std::llround(value * CurrencyScale)));
}

// Takes the amount already in ten-thousandths, with no scaling or rounding: 15000 stands for 1.5.
Variant Variant::FromCurrencyRaw(int64_t scaled) noexcept
{
    Variant v;
    v.FType = varCurrency;
    v.FInt = scaled;
    return v;
}

Variant Variant::MakeNull() noexcept
{
    Variant v;
    v.FType = varNull;
    return v;
}

Variant Variant::MakeError(int32_t code) noexcept
{
    Variant v;
    v.FType = varError;
    v.FInt = code;
    return v;
}

// ---------------------------------------------------------------- kinds

bool Variant::IsOrdinal() const noexcept { return IsSignedOrdinal(FType) || IsUnsignedOrdinal(FType); }

// Currency counts as a float although it is stored as an integer. A date does not, so IsNumeric is
// false for it and the conversions have to test varDate separately.
bool Variant::IsFloat() const noexcept
{
    return FType == varSingle || FType == varDouble || FType == varCurrency;
}

bool Variant::IsNumeric() const noexcept { return IsOrdinal() || IsFloat(); }

// ---------------------------------------------------------------- conversions

QString Variant::ToString() const
{
    switch (FType) {
    case varEmpty: return QString();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64: return QString::number(FInt);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return QString::number(FUInt);
    // 0.1 held in single precision widens to 0.10000000149..., which seven digits bring back to
    // 0.1. The detour through text uses "." both ways; FloatToStr then puts in the locale's
    // separator.
    case varSingle: {
        // Single precision shows the digits it holds, not the double's noise.
        const QString shortest = QString::number(static_cast<float>(FDouble), 'g', 7);
        return FloatToStr(shortest.toDouble());
    }
    case varDouble: return FloatToStr(FDouble);
    case varCurrency: return CurrToStr(static_cast<double>(FInt) / CurrencyScale);
    case varDate: return DateTimeToStr(FDouble);
    case varOleStr: return FString;
    case varBoolean: return BoolToStr(FBool, true);
    // Null, arrays, objects and error codes end here. VarToStrDef tests for Null beforehand, so
    // only a direct call raises for it.
    default: CastError(FType, varOleStr);
    }
}

// Fractions go to the nearest whole number and halves to the even one: 2.5 gives 2 and 3.5 gives
// 4. Empty gives 0, whereas Null raises a cast error.
int64_t Variant::ToInt64() const
{
    switch (FType) {
    case varEmpty: return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64: return FInt;
    case varByte:
    case varWord:
    case varLongWord: return static_cast<int64_t>(FUInt);
    case varUInt64:
        // The upper half of the unsigned range has no int64_t value and would turn negative in the
        // cast.
        if (FUInt > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            OverflowError(FType, varInt64);
        return static_cast<int64_t>(FUInt);
    case varSingle:
    case varDouble:
    case varDate: {
        // The limit lies a little below 2^63 (about 9.223e18), so what reaches Round fits in
        // int64_t. NaN and infinities are refused here too.
        if (!std::isfinite(FDouble) || std::fabs(FDouble) >= 9.2e18)
            OverflowError(FType, varInt64);
        return Round(FDouble);
    }
    case varCurrency: return Round(static_cast<long double>(FInt) / CurrencyScale);
    case varBoolean: return FBool ? -1 : 0;
    case varOleStr: {
        // Whole numbers are tried first because a double has 53 bits of precision:
        // "9007199254740993" would lose its last digit on the way. "2.5" fails here, is read by
        // TextToDouble and rounds to 2; "True" gives -1.
        int64_t i = 0;
        if (TryStrToInt64(FString, i))
            return i;
        double d = 0;
        if (!TextToDouble(FString, d))
            CastError(FType, varInt64);
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            OverflowError(FType, varInt64);
        return Round(d);
    }
    default: CastError(FType, varInt64);
    }
}

int32_t Variant::ToInt() const
{
    // The range is tested after rounding, so 2147483647.4 still fits and 2147483647.5 overflows.
    const int64_t v = ToInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        OverflowError(FType, varInteger);
    return static_cast<int32_t>(v);
}

double Variant::ToDouble() const
{
    switch (FType) {
    case varEmpty: return 0.0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64: return static_cast<double>(FInt);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return static_cast<double>(FUInt);
    case varSingle:
    case varDouble:
    case varDate: return FDouble;
    case varCurrency: return static_cast<double>(FInt) / CurrencyScale;
    case varBoolean: return FBool ? -1.0 : 0.0;
    case varOleStr: {
        double d = 0;
        if (!TextToDouble(FString, d))
            CastError(FType, varDouble);
        return d;
    }
    default: CastError(FType, varDouble);
    }
}

bool Variant::ToBool() const
{
    switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FBool;
    case varOleStr: {
        // TryStrToBool has the first say; text it refuses may still be a number in either form
        // TextToDouble knows, and then anything but zero is true.
        bool b = false;
        if (TryStrToBool(FString, b))
            return b;
        double d = 0;
        if (!TextToDouble(FString, d))
            CastError(FType, varBoolean);
        return d != 0.0;
    }
    default:
        if (IsNumeric() || FType == varDate)
            return ToDouble() != 0.0;
        CastError(FType, varBoolean);
    }
}

double Variant::ToDateTime() const
{
    switch (FType) {
    case varOleStr: {
        TDateTime dt = 0;
        if (TryStrToDateTime(FString, dt, FormatSettings))
            return dt;
        double d = 0;
        // A text that is no date may still be a day count, but only in the locale's number form;
        // the plain "." form and the boolean words are not tried here.
        if (TryStrToFloat(FString, d, FormatSettings))
            return d;
        CastError(FType, varDate);
    }
    case varBoolean: CastError(FType, varDate);
    default:
        if (FType == varEmpty || IsNumeric() || FType == varDate)
            return ToDouble();
        CastError(FType, varDate);
    }
}

double Variant::ToCurrency() const
{
    // Rounds to four decimals: 1.23456 scales to 12345.6, rounds to 12346 and comes back as
    // 1.2346. The limit keeps the scaled value inside int64_t, which llround needs.
    const double d = ToDouble();
    if (!std::isfinite(d) || std::fabs(d) > 922337203685477.0)
        OverflowError(FType, varCurrency);
    return static_cast<double>(std::llround(d * CurrencyScale)) / CurrencyScale;
}

// ---------------------------------------------------------------- arrays

int Variant::ArrayLowBound() const
{
    if (!IsArray())
        NotAnArray();
    return FArray->Low;
}

int Variant::ArrayHighBound() const
{
    if (!IsArray())
        NotAnArray();
    // An empty array gives one less than its low bound, so a loop from low to high bound runs zero
    // times.
    return FArray->Low + static_cast<int>(FArray->Items.size()) - 1;
}

int Variant::ArrayCount() const
{
    // Unlike the bounds, this answers 0 for a variant that is no array instead of raising.
    return IsArray() ? static_cast<int>(FArray->Items.size()) : 0;
}

const Variant& Variant::operator[](int index) const
{
    if (!IsArray())
        NotAnArray();
    const int pos = index - FArray->Low;
    if (pos < 0 || pos >= static_cast<int>(FArray->Items.size()))
        throw EVariantError(QStringLiteral("Variant array index %1 out of bounds").arg(index));
    return FArray->Items[static_cast<size_t>(pos)];
}

// Even a read through this overload separates a shared block, as the caller may write through the
// reference. Use that reference before copying the variant: a later copy shares the block it
// points into.
Variant& Variant::operator[](int index)
{
    if (!IsArray())
        NotAnArray();
    const int pos = index - FArray->Low;
    if (pos < 0 || pos >= static_cast<int>(FArray->Items.size()))
        throw EVariantError(QStringLiteral("Variant array index %1 out of bounds").arg(index));
    // Comes after the checks, so a bad index does not cost a copy of the array.
    Detach();
    return FArray->Items[static_cast<size_t>(pos)];
}

void Variant::ArrayRedim(int highBound)
{
    if (!IsArray())
        NotAnArray();
    // The low bound stays and only the high one moves. With low bound 1, a high bound of 3 gives 3
    // elements and 0 gives an empty array; anything lower is refused.
    const int count = highBound - FArray->Low + 1;
    if (count < 0)
        throw EVariantError(QStringLiteral("Invalid variant array bounds"));
    Detach();
    // Elements that remain keep their values, and added ones start as Empty.
    FArray->Items.resize(static_cast<size_t>(count));
}

// ---------------------------------------------------------------- comparison

namespace {

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

template <typename T>
int Cmp(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Empty compares as the zero of the other side's kind.
Variant ZeroLike(const Variant& other)
{
    // Empty therefore equals an empty string, False, day zero or the number 0, depending on the
    // other side. An object or array is also met with the integer 0, which the comparison then
    // rejects.
    if (other.IsString())
        return Variant(QString());
    if (other.Type() == varBoolean)
        return Variant(false);
    if (other.Type() == varDate)
        return Variant::FromDate(0);
    return Variant(int32_t(0));
}

int CompareScalars(const Variant& a, const Variant& b)
{
    const TVarType ta = a.Type();
    const TVarType tb = b.Type();
    // Two texts compare as text even when both look like numbers, so "10" sorts before "9".
    if (a.IsString() && b.IsString())
        return Sign(QString::compare(a.RawString(), b.RawString(), Qt::CaseSensitive));
    if (ta == varDispatch || tb == varDispatch) {
        // Objects are equal only when they are the same instance. Otherwise the address decides,
        // an order that means nothing beyond this run.
        if (ta == tb)
            return a.RawObject() == b.RawObject() ? 0 : Cmp(a.RawObject().get(), b.RawObject().get());
        throw EVariantError(QStringLiteral("Invalid variant operation"));
    }
    if (ta == varBoolean && tb == varBoolean)
        return Cmp(a.RawBool(), b.RawBool()) * -1; // True (−1) is less than False (0)
    if (ta == varBoolean || tb == varBoolean) {
        // A boolean against a text compares as booleans; against a number as −1/0.
        if (a.IsString() || b.IsString()) {
            const bool x = a.ToBool();
            const bool y = b.ToBool();
            return Cmp(x, y) * -1;
        }
    }
    if (a.IsOrdinal() && b.IsOrdinal()) {
        // Values above the int64_t maximum are singled out because ToInt64 would raise on them.
        // Such a value is greater than whatever the other side holds, unless both are that large
        // and compare unsigned.
        const bool ua = ta == varUInt64 && a.RawUInt() > uint64_t(std::numeric_limits<int64_t>::max());
        const bool ub = tb == varUInt64 && b.RawUInt() > uint64_t(std::numeric_limits<int64_t>::max());
        if (ua || ub)
            return ua && ub ? Cmp(a.RawUInt(), b.RawUInt()) : (ua ? 1 : -1);
        // Comparing as integers keeps neighbours apart that a double would merge, such as
        // 9007199254740992 and 9007199254740993.
        return Cmp(a.ToInt64(), b.ToInt64());
    }
    if ((ta == varDate || tb == varDate) && (a.IsString() || b.IsString()))
        return Sign(a.ToDateTime() - b.ToDateTime());
    // Covers floats, dates, a boolean against a number and a text against a number: "5" equals 5,
    // and True equals -1 but not 1. Text that is no number raises a cast error.
    return Cmp(a.ToDouble(), b.ToDouble());
}

int CompareValues(const Variant& a, const Variant& b)
{
    // Has to come before the Empty cases, so that Null also sorts before Empty instead of meeting
    // a zero value.
    if (a.IsNull() || b.IsNull()) {
        if (a.IsNull() && b.IsNull())
            return 0;
        return a.IsNull() ? -1 : 1; // null sorts before every value
    }
    if (a.IsEmpty() && b.IsEmpty())
        return 0;
    // ZeroLike never returns Empty, so the call goes only one level deeper.
    if (a.IsEmpty())
        return CompareValues(ZeroLike(b), b);
    if (b.IsEmpty())
        return CompareValues(a, ZeroLike(a));
    if (a.IsArray() || b.IsArray()) {
        if (!(a.IsArray() && b.IsArray()))
            throw EVariantError(QStringLiteral("Invalid variant operation"));
        // Arrays with different low bounds are never equal, whatever they hold. With the same
        // bound the first differing element decides, then the length: {1, 2} comes before {1, 2,
        // 3}, but {2} after {1, 9}.
        const int la = a.ArrayLowBound(), lb = b.ArrayLowBound();
        if (la != lb)
            return Cmp(la, lb);
        const int n = std::min(a.ArrayCount(), b.ArrayCount());
        for (int i = 0; i < n; ++i) {
            const int c = CompareValues(a[la + i], b[lb + i]);
            if (c != 0)
                return c;
        }
        return Cmp(a.ArrayCount(), b.ArrayCount());
    }
    return CompareScalars(a, b);
}

} // namespace

bool operator==(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    try {
        // Only conversion errors become "not equal". The EVariantError for an array against a
        // scalar, or an object against another kind, still reaches the caller.
        return CompareValues(a, b) == 0;
    } catch (const EConvertError&) {
        return false; // a text that is no number is not equal to a number
    }
}

// Without a meaningful order there is no answer to give, so conversion errors get out here: "abc"
// < 5 raises, while "abc" == 5 is false.
bool operator<(const Variant& a, const Variant& b) { return CompareValues(a, b) < 0; }

int VarCompareValue(const Variant& a, const Variant& b) { return CompareValues(a, b); }

// ---------------------------------------------------------------- free functions

Variant Null() { return Variant::MakeNull(); }
Variant Unassigned() { return Variant(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
// An object variant holding no object counts as clear, but Null does not.
bool VarIsClear(const Variant& v)
{
    return v.IsEmpty() || (v.Type() == varDispatch && !v.RawObject());
}
bool VarIsArray(const Variant& v) { return v.IsArray(); }
bool VarIsStr(const Variant& v) { return v.IsString(); }
bool VarIsNumeric(const Variant& v) { return v.IsNumeric(); }
bool VarIsOrdinal(const Variant& v) { return v.IsOrdinal(); }
bool VarIsFloat(const Variant& v) { return v.IsFloat(); }
TVarType VarType(const Variant& v) { return v.Type(); }

QString VarTypeAsText(TVarType t)
{
    QString base;
    switch (t & varTypeMask) {
    case varEmpty: base = "Empty"; break;
    case varNull: base = "Null"; break;
    case varSmallint: base = "Smallint"; break;
    case varInteger: base = "Integer"; break;
    case varSingle: base = "Single"; break;
    case varDouble: base = "Double"; break;
    case varCurrency: base = "Currency"; break;
    case varDate: base = "Date"; break;
    case varOleStr: base = "OleStr"; break;
    case varDispatch: base = "Dispatch"; break;
    case varError: base = "Error"; break;
    case varBoolean: base = "Boolean"; break;
    case varVariant: base = "Variant"; break;
    case varUnknown: base = "Unknown"; break;
    case varShortInt: base = "ShortInt"; break;
    case varByte: base = "Byte"; break;
    case varWord: base = "Word"; break;
    case varLongWord: base = "LongWord"; break;
    case varInt64: base = "Int64"; break;
    case varUInt64: base = "UInt64"; break;
    // A code without a name shows as "$" and at least four hexadecimal digits: 171 gives "$00AB".
    default: base = QStringLiteral("$%1").arg(t & varTypeMask, 4, 16, QLatin1Char('0')).toUpper();
    }
    if (t & varArray)
        return QStringLiteral("Array ") + base;
    return base;
}

QString VarToStr(const Variant& v) { return VarToStrDef(v, QString()); }

// Null and Empty both give the default. ToString would raise for the first and return an empty
// string for the second.
QString VarToStrDef(const Variant& v, const QString& def)
{
    if (v.IsNull() || v.IsEmpty())
        return def;
    return v.ToString();
}

Variant VarAsType(const Variant& v, TVarType type)
{
    const TVarType from = v.Type();
    if (from == type || type == varVariant)
        return v;
    // Empty and Null as targets drop the value, so they are handled before the refusals below and
    // work even for arrays and objects.
    if (type == varEmpty)
        return Variant();
    if (type == varNull)
        return Null();
    if (v.IsNull() || v.IsArray() || from == varDispatch || from == varError)
        CastError(from, type);

    // Rounds first and checks the range afterwards: for a byte, 255.4 gives 255, while 255.5
    // rounds to 256 and overflows.
    auto ranged = [&](int64_t lo, int64_t hi) {
        const int64_t i = v.ToInt64();
        if (i < lo || i > hi)
            OverflowError(from, type);
        return i;
    };
    switch (type) {
    case varSmallint: return Variant(static_cast<int16_t>(ranged(INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX)));
    case varShortInt: return Variant(static_cast<int8_t>(ranged(INT8_MIN, INT8_MAX)));
    case varByte: return Variant(static_cast<uint8_t>(ranged(0, UINT8_MAX)));
    case varWord: return Variant(static_cast<uint16_t>(ranged(0, UINT16_MAX)));
    case varLongWord: return Variant(static_cast<uint32_t>(ranged(0, UINT32_MAX)));
    case varInt64: return Variant(v.ToInt64());
    case varUInt64: {
        // Returned as it is, because the way through int64_t below cannot carry the upper half of
        // the unsigned range.
        if (from == varUInt64)
            return v;
        return Variant(static_cast<uint64_t>(ranged(0, std::numeric_limits<int64_t>::max())));
    }
    case varSingle: return Variant(static_cast<float>(v.ToDouble()));
    case varDouble: return Variant(v.ToDouble());
    // ToCurrency does the range check; FromCurrency alone would scale the value unchecked.
    case varCurrency: return Variant::FromCurrency(v.ToCurrency());
    case varDate: return Variant::FromDate(v.ToDateTime());
    case varOleStr: return Variant(v.ToString());
    case varBoolean: return Variant(v.ToBool());
    default: CastError(from, type);
    }
}

Variant VarArrayCreate(int low, int high, TVarType elementType)
{
    // A high bound one below the low one is allowed and makes an empty array.
    if (high < low - 1)
        throw EVariantError(QStringLiteral("Invalid variant array bounds"));
    Variant v;
    v.FType = static_cast<TVarType>(varArray | (elementType & varTypeMask));
    v.FArray = std::make_shared<VariantArrayData>();
    v.FArray->Low = low;
    v.FArray->ElementType = elementType;
    v.FArray->Items.resize(static_cast<size_t>(high - low + 1));
    return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values)
{
    // With no values the high bound is -1, giving an empty array from 0. The new block has a
    // single owner, so the writes below do not copy it.
    Variant v = VarArrayCreate(0, static_cast<int>(values.size()) - 1);
    int i = 0;
    for (const Variant& e : values)
        v[i++] = e;
    return v;
}

Variant VarArrayOf(const QVector<Variant>& values)
{
    Variant v = VarArrayCreate(0, static_cast<int>(values.size()) - 1);
    for (int i = 0; i < values.size(); ++i)
        v[i] = values[i];
    return v;
}

int VarArrayDimCount(const Variant& v) { return v.IsArray() ? 1 : 0; }

// Arrays here have a single dimension, numbered from 1; any other number raises before the variant
// itself is looked at.
int VarArrayLowBound(const Variant& v, int dim)
{
    if (dim != 1)
        throw EVariantError(QStringLiteral("Variant array dimension %1 out of range").arg(dim));
    return v.ArrayLowBound();
}

int VarArrayHighBound(const Variant& v, int dim)
{
    if (dim != 1)
        throw EVariantError(QStringLiteral("Variant array dimension %1 out of range").arg(dim));
    return v.ArrayHighBound();
}

void VarArrayRedim(Variant& v, int highBound) { v.ArrayRedim(highBound); }

QString VarDebugText(const Variant& v)
{
    if (v.IsArray()) {
        QStringList parts;
        for (int i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
            parts << VarDebugText(v[i]);
        // The element texts go in last, since a "%1" inside one of them would be taken as a place
        // marker by a later arg. An array of 1 and "a" shows as [0..1]{Integer:1, OleStr:a}.
        return QStringLiteral("[%1..%2]{%3}").arg(v.ArrayLowBound()).arg(v.ArrayHighBound()).arg(parts.join(", "));
    }
    QString text;
    // Kinds without a text form must not make a debug text fail: an object shows as "Dispatch:?",
    // while Null shows as "Null:" with nothing after it.
    try {
        text = VarToStr(v);
    } catch (const Exception&) {
        text = QStringLiteral("?");
    }
    return VarTypeAsText(v.Type()) + QLatin1Char(':') + text;
}
