// The automation variant: a value type with the platform's kinds, type codes,
// conversions and comparison rules, and one-dimensional arrays with bounds.
#pragma once

#include <QString>
#include <QVector>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

using TVarType = uint16_t;

// Type codes as the automation variant numbers them.
enum : TVarType {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
};
// Strings are always wide (UTF-16) here, so the string kind is varOleStr.
constexpr TVarType varString = varOleStr;
constexpr TVarType varUString = varOleStr;

// An object reference held by a variant (late-bound automation objects derive
// from it). A null reference is the "empty object".
class IVariantObject {
public:
    virtual ~IVariantObject() = default;
};
using VariantObjectPtr = std::shared_ptr<IVariantObject>;

struct VariantArrayData;

class Variant {
public:
    Variant() noexcept = default;
    Variant(const Variant& o);
    Variant(Variant&& o) noexcept;
    Variant& operator=(const Variant& o);
    Variant& operator=(Variant&& o) noexcept;
    ~Variant();

    Variant(bool v) noexcept;
    Variant(int16_t v) noexcept;
    Variant(int32_t v) noexcept;
    Variant(int64_t v) noexcept;
    Variant(int8_t v) noexcept;
    Variant(uint8_t v) noexcept;
    Variant(uint16_t v) noexcept;
    Variant(uint32_t v) noexcept;
    Variant(uint64_t v) noexcept;
    // int64_t is long here; qint64 is long long.
    Variant(long long v) noexcept : Variant(static_cast<int64_t>(v)) {}
    Variant(unsigned long long v) noexcept : Variant(static_cast<uint64_t>(v)) {}
    Variant(float v) noexcept;
    Variant(double v) noexcept;
    Variant(long double v) noexcept; // stored as double
    Variant(const QString& v);
    Variant(const char* v);
    Variant(const char16_t* v);
    Variant(VariantObjectPtr obj);

    // Makers for the kinds that share a C++ type with another kind.
    static Variant FromDate(double dateTime) noexcept;
    static Variant FromCurrency(double value) noexcept;       // rounded to 4 decimals
    static Variant FromCurrencyRaw(int64_t scaled) noexcept;  // value × 10 000
    static Variant MakeNull() noexcept;
    static Variant MakeError(int32_t code) noexcept;

    TVarType Type() const noexcept { return FType; }
    bool IsEmpty() const noexcept { return FType == varEmpty; }
    bool IsNull() const noexcept { return FType == varNull; }
    bool IsArray() const noexcept { return (FType & varArray) != 0; }
    bool IsString() const noexcept { return FType == varOleStr; }
    bool IsNumeric() const noexcept;   // integer, float or currency kinds
    bool IsOrdinal() const noexcept;   // integer kinds
    bool IsFloat() const noexcept;     // single, double, currency

    // Raw access (no conversion); valid only for the matching kind.
    int64_t RawInt() const noexcept { return FInt; }
    uint64_t RawUInt() const noexcept { return FUInt; }
    double RawDouble() const noexcept { return FDouble; }
    bool RawBool() const noexcept { return FBool; }
    int64_t RawCurrency() const noexcept { return FInt; }
    const QString& RawString() const noexcept { return FString; }
    const VariantObjectPtr& RawObject() const noexcept { return FObject; }

    // Conversions by the platform's rules; throw EVariantTypeCastError
    // (an EConvertError) when the value cannot be converted.
    QString ToString() const;
    int32_t ToInt() const;
    int64_t ToInt64() const;
    double ToDouble() const;
    bool ToBool() const;
    double ToDateTime() const;
    double ToCurrency() const;

    // Array access. Elements are read and written by absolute index
    // (between the low and high bounds).
    int ArrayLowBound() const;
    int ArrayHighBound() const;
    int ArrayCount() const; // high − low + 1, 0 for a non-array
    Variant& operator[](int index);             // detaches the array when shared
    const Variant& operator[](int index) const;
    const Variant& At(int index) const { return (*this)[index]; }
    void ArrayRedim(int highBound); // keeps the elements that fit

    // The platform's comparison rules (two nulls are equal).
    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
    friend bool operator<(const Variant& a, const Variant& b);
    friend bool operator>(const Variant& a, const Variant& b) { return b < a; }
    friend bool operator<=(const Variant& a, const Variant& b) { return !(b < a); }
    friend bool operator>=(const Variant& a, const Variant& b) { return !(a < b); }

private:
    friend Variant VarArrayCreate(int low, int high, TVarType elementType);
    friend class VariantAccess;
    void Release() noexcept;
    void CopyFrom(const Variant& o);
    void Detach();

    TVarType FType = varEmpty;
    union {
        int64_t FInt = 0;
        uint64_t FUInt;
        double FDouble;
        bool FBool;
    };
    QString FString;
    VariantObjectPtr FObject;
    std::shared_ptr<VariantArrayData> FArray;
};

struct VariantArrayData {
    int Low = 0;
    TVarType ElementType = varVariant;
    std::vector<Variant> Items;
};

// Free functions with the platform's names.
Variant Null();
Variant Unassigned();
bool VarIsEmpty(const Variant& v);
bool VarIsNull(const Variant& v);
bool VarIsClear(const Variant& v); // empty, or an empty object reference
bool VarIsArray(const Variant& v);
bool VarIsStr(const Variant& v);
bool VarIsNumeric(const Variant& v);
bool VarIsOrdinal(const Variant& v);
bool VarIsFloat(const Variant& v);
TVarType VarType(const Variant& v);
QString VarTypeAsText(TVarType t);
QString VarToStr(const Variant& v);                          // null and empty give ""
QString VarToStrDef(const Variant& v, const QString& def);   // def for null and empty
Variant VarAsType(const Variant& v, TVarType type);          // raises EVariantTypeCastError
Variant VarArrayCreate(int low, int high, TVarType elementType = varVariant);
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(const QVector<Variant>& values);
int VarArrayDimCount(const Variant& v);
int VarArrayLowBound(const Variant& v, int dim);
int VarArrayHighBound(const Variant& v, int dim);
void VarArrayRedim(Variant& v, int highBound);
// −1 less, 0 equal, 1 greater by the platform's comparison rules.
int VarCompareValue(const Variant& a, const Variant& b);
// Debug text of a variant: kind and value (arrays listed).
QString VarDebugText(const Variant& v);
