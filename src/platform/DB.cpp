/*
 * Holds records in memory and offers a cursor, typed field access, editing, ordering and filtering
 * over them. The rows sit in a TRecordStore that several holders may share; WritableStore makes a
 * private copy before a change. FView lists the visible rows by their physical number in display
 * order, and FCur is a position in FView, not in the store. Edit, Insert and Append fill FBuffer,
 * the field setters write to it, and Post carries it into store and view while Cancel drops it.
 * Cursor moves first settle a pending edit through CheckBrowseMode.
 */
#include "platform/DB.h"

#include "platform/DataSetFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Returned by reference where no record is current, so that fields read as null there.
const TCell kNullCell;

Exception FieldNotFound(const QString& name)
{
    return Exception(QStringLiteral("Field '%1' not found").arg(name));
}

// Blanks around a field name and its case do not count: " Name " and "NAME" give the same key.
// Lookup and index must both use it.
QString Key(const QString& name) { return UpperCase(name.trimmed()); }

// "A; B;" gives A and B: blanks around names and empty entries are dropped.
QStringList SplitNames(const QString& names)
{
    QStringList out;
    for (const QString& n : names.split(';'))
        if (!n.trimmed().isEmpty())
            out << n.trimmed();
    return out;
}

struct IntRange {
    int64_t Lo, Hi;
};

// The cell keeps integers of all these types as int64_t, so the limits of the declared type have
// to be checked before storing; SetAsLargeInt does this.
IntRange RangeOf(TFieldType t)
{
    switch (t) {
    case ftShortint: return {INT8_MIN, INT8_MAX};
    case ftByte: return {0, UINT8_MAX};
    case ftSmallint: return {INT16_MIN, INT16_MAX};
    case ftWord: return {0, UINT16_MAX};
    case ftInteger:
    case ftAutoInc: return {INT32_MIN, INT32_MAX};
    case ftLongWord: return {0, UINT32_MAX};
    default: return {INT64_MIN, INT64_MAX};
    }
}

// Two decimals give the pattern 0.00, none gives 0. It has no currency sign or thousands
// separator, unlike the display form.
QString CurrencyFixedPattern()
{
    const int d = FormatSettings.CurrencyDecimals;
    return d > 0 ? QStringLiteral("0.") + QString(d, '0') : QStringLiteral("0");
}

} // namespace

// ---------------------------------------------------------------- types

TStorageKind StorageKindOf(TFieldType t)
{
    // Many field types share few cell forms: dates and currency are floating-point numbers in D,
    // integers and booleans sit in I, texts and bytes are reached through the store. Conversions
    // branch on this form first and on the exact type only where it matters.
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
        return TStorageKind::Text;
    case ftBlob:
    case ftGraphic:
    case ftBytes:
        return TStorageKind::Bytes;
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftWord:
    case ftLongWord:
    case ftAutoInc:
        return TStorageKind::Int;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return TStorageKind::Float;
    case ftBoolean:
        return TStorageKind::Bool;
    case ftUnknown:
        break;
    }
    return TStorageKind::None;
}

bool IsBlobType(TFieldType t) { return t == ftMemo || t == ftWideMemo || t == ftBlob || t == ftGraphic; }

bool IsStringType(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

static bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

QString FieldTypeName(TFieldType t)
{
    // Indexed by the enum value, so the order must be that of TFieldType.
    static const char* const names[] = {
        "Unknown", "String", "FixedChar", "WideString", "FixedWideChar", "Shortint", "Byte",
        "Smallint", "Integer", "Largeint", "Word", "LongWord", "AutoInc", "Float", "Currency",
        "BCD", "FMTBcd", "Boolean", "Date", "Time", "DateTime", "TimeStamp", "Memo", "WideMemo",
        "Blob", "Graphic", "Bytes"};
    return QString::fromLatin1(names[t]);
}

// ---------------------------------------------------------------- field definitions

TFieldDef* TFieldDefs::Add(const QString& name, TFieldType dataType, int size, bool required)
{
    TFieldDef* d = AddFieldDef();
    d->Name = name;
    d->DataType = dataType;
    d->Size = size;
    d->Required = required;
    return d;
}

// Each definition is allocated by itself, so pointers handed out earlier stay valid when the list
// grows.
TFieldDef* TFieldDefs::AddFieldDef()
{
    FItems.push_back(std::make_unique<TFieldDef>());
    return FItems.back().get();
}

int TFieldDefs::IndexOf(const QString& name) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i]->Name, name))
            return int(i);
    return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name) const
{
    const int i = IndexOf(name);
    if (i < 0)
        throw FieldNotFound(name);
    return Items(i);
}

void TFieldDefs::Assign(const TFieldDefs& other)
{
    // Clearing first would destroy the source when a list is assigned to itself.
    if (&other == this)
        return;
    FItems.clear();
    for (const auto& d : other.FItems)
        FItems.push_back(std::make_unique<TFieldDef>(*d));
}

// ---------------------------------------------------------------- fields

TField::TField(TDataSet* dataSet, const TFieldDef& def, int index)
    : FDataSet(dataSet), FFieldName(def.Name), FDataType(def.DataType), FSize(def.Size),
      FPrecision(def.Precision), FIndex(index), FCurrency(def.DataType == ftCurrency),
      FReadOnly(def.ReadOnly), FRequired(def.Required)
{
}

// A width that was set wins. Otherwise it follows from the type: a string field of size 30 gets
// 30, one of size 0 gets 1, and a blob gets 10 whatever its size.
int TField::DisplayWidth() const
{
    if (FDisplayWidth > 0)
        return FDisplayWidth;
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Text: return IsBlob() ? 10 : std::max(FSize, 1);
    case TStorageKind::Int: return FDataType == ftSmallint || FDataType == ftWord ? 6 : 10;
    case TStorageKind::Bool: return 5;
    case TStorageKind::Float: return FDataType == ftDateTime || FDataType == ftTimeStamp ? 18 : 10;
    default: return 10;
    }
}

// Turns a stored cell into a Variant of the field's own type. It works on any row's cell, so
// Value, ValueAt and the filter share it.
Variant TField::CellValue(const TCell& c) const
{
    if (c.Null)
        return Null();
    switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: {
        // The store keeps text as UTF-8; the QString made here is a copy.
        const std::string_view b = FDataSet->FStore->Bytes(c);
        return Variant(QString::fromUtf8(b.data(), qsizetype(b.size())));
    }
    case ftBlob:
    case ftGraphic:
    case ftBytes: {
        const std::string_view b = FDataSet->FStore->Bytes(c);
        // Bounds start at 0, so three bytes give 0 to 2 and an empty value gives 0 to -1.
        Variant a = VarArrayCreate(0, int(b.size()) - 1, varByte);
        for (size_t i = 0; i < b.size(); ++i)
            a[int(i)] = Variant(uint8_t(b[i]));
        return a;
    }
    case ftShortint: return Variant(int8_t(c.I));
    case ftByte: return Variant(uint8_t(c.I));
    case ftSmallint: return Variant(int16_t(c.I));
    case ftWord: return Variant(int32_t(c.I));
    case ftInteger:
    case ftAutoInc: return Variant(int32_t(c.I));
    case ftLongWord: return Variant(uint32_t(c.I));
    case ftLargeint: return Variant(int64_t(c.I));
    case ftFloat:
    case ftCurrency:
    case ftFMTBcd: return Variant(c.D);
    case ftBCD: return Variant::FromCurrency(c.D);
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return Variant::FromDate(c.D);
    case ftBoolean: return Variant(c.I != 0);
    case ftUnknown: break;
    }
    return Null();
}

// With display false the display format is ignored, so AsString gives the same text whatever
// format a screen has set.
QString TField::CellText(const TCell& c, bool display) const
{
    if (display && IsBlob()) {
        static const char* const names[] = {"Memo", "WideMemo", "Blob", "Graphic"};
        const int k = FDataType == ftMemo ? 0 : FDataType == ftWideMemo ? 1 : FDataType == ftBlob ? 2 : 3;
        const QString n = QString::fromLatin1(names[k]);
        // The case tells whether there is content: (Memo) is null, (MEMO) holds something.
        return '(' + (c.Null ? n : n.toUpper()) + ')';
    }
    if (c.Null)
        return QString();
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Text: {
        const std::string_view b = FDataSet->FStore->Bytes(c);
        return QString::fromUtf8(b.data(), qsizetype(b.size()));
    }
    case TStorageKind::Bytes: {
        const std::string_view b = FDataSet->FStore->Bytes(c);
        // Latin-1 turns each byte into the character of the same number, so no byte is lost and
        // SetAsString can turn the text back.
        return QString::fromLatin1(b.data(), qsizetype(b.size()));
    }
    case TStorageKind::Int:
        if (display && !FDisplayFormat.isEmpty())
            return FormatFloat(FDisplayFormat, static_cast<long double>(c.I));
        return IntToStr(c.I);
    case TStorageKind::Bool:
        return c.I ? QStringLiteral("True") : QStringLiteral("False");
    case TStorageKind::Float:
        if (IsDateType(FDataType)) {
            if (display && !FDisplayFormat.isEmpty())
                return FormatDateTime(FDisplayFormat, c.D);
            if (FDataType == ftDate)
                return DateToStr(c.D);
            if (FDataType == ftTime)
                return TimeToStr(c.D);
            return DateTimeToStr(c.D);
        }
        if (display && !FDisplayFormat.isEmpty())
            return FormatFloat(FDisplayFormat, c.D);
        if (FCurrency)
            return display ? CurrToStrF(c.D) : FormatFloat(CurrencyFixedPattern(), c.D);
        return FloatToStr(c.D);
    case TStorageKind::None:
        break;
    }
    return QString();
}

bool TField::IsNull() const { return FDataSet->CurrentCell(FIndex).Null; }
Variant TField::Value() const { return CellValue(FDataSet->CurrentCell(FIndex)); }
QString TField::AsString() const { return CellText(FDataSet->CurrentCell(FIndex), false); }
QString TField::DisplayText() const { return CellText(FDataSet->CurrentCell(FIndex), true); }
Variant TField::ValueAt(int index) const { return CellValue(FDataSet->CellAt(index, FIndex)); }
QString TField::DisplayTextAt(int index) const { return CellText(FDataSet->CellAt(index, FIndex), true); }

int32_t TField::AsInteger() const
{
    const int64_t v = AsLargeInt();
    // Throws instead of wrapping round: 3000000000 from a LongWord field does not fit and is
    // refused.
    if (v < INT32_MIN || v > INT32_MAX)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v));
    return int32_t(v);
}

// Null reads as 0, so a caller that must tell the two apart asks IsNull first. Floating-point
// values are rounded, not cut, and text is parsed.
int64_t TField::AsLargeInt() const
{
    const TCell& c = FDataSet->CurrentCell(FIndex);
    if (c.Null)
        return 0;
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Int:
    case TStorageKind::Bool: return c.I;
    case TStorageKind::Float: return Round(c.D);
    default: return StrToInt64(CellText(c, false));
    }
}

double TField::AsFloat() const
{
    const TCell& c = FDataSet->CurrentCell(FIndex);
    if (c.Null)
        return 0;
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Int:
    case TStorageKind::Bool: return double(c.I);
    case TStorageKind::Float: return c.D;
    default: return double(StrToFloat(CellText(c, false)));
    }
}

// Rounds to four decimals: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double TField::AsCurrency() const { return std::round(AsFloat() * 10000.0) / 10000.0; }

TDateTime TField::AsDateTime() const
{
    const TCell& c = FDataSet->CurrentCell(FIndex);
    if (c.Null)
        return 0;
    // Floating-point cells already hold the date as a number, so no conversion is needed; other
    // types go through the Variant.
    if (StorageKindOf(FDataType) == TStorageKind::Float)
        return c.D;
    return CellValue(c).ToDateTime();
}

bool TField::AsBoolean() const
{
    const TCell& c = FDataSet->CurrentCell(FIndex);
    if (c.Null)
        return false;
    if (StorageKindOf(FDataType) == TStorageKind::Bool || StorageKindOf(FDataType) == TStorageKind::Int)
        return c.I != 0;
    return CellValue(c).ToBool();
}

QByteArray TField::AsBytes() const
{
    const TCell& c = FDataSet->CurrentCell(FIndex);
    if (c.Null)
        return QByteArray();
    // For a text field these are the UTF-8 bytes as stored.
    const std::string_view b = FDataSet->FStore->Bytes(c);
    return QByteArray(b.data(), qsizetype(b.size()));
}

// The setters come through here before they change a cell, so the state and read-only checks hold
// for all of them. The cell returned belongs to the edit buffer; the stored row keeps its old
// cells until Post.
TCell& TField::WritableCell()
{
    if (FDataSet->FState != dsEdit && FDataSet->FState != dsInsert)
        throw Exception(QStringLiteral("Dataset not in edit or insert mode"));
    if (FReadOnly)
        throw Exception(QStringLiteral("Field '%1' cannot be modified").arg(FFieldName));
    return FDataSet->EditCell(FIndex);
}

// Used for cells that are complete in themselves; text and bytes are written through the store
// instead. FModified later decides whether leaving the record posts it or cancels it.
void TField::Store(const TCell& c)
{
    TCell& dst = WritableCell();
    dst = c;
    FDataSet->FModified = true;
    FDataSet->Notify(&TDataSet::DataChanged);
}

void TField::Clear() { Store(TCell()); }

// Null and unassigned values both clear the field. Otherwise the value is converted to the field's
// cell form and passed to the matching setter, which does the range and state checks.
void TField::SetValue(const Variant& v)
{
    if (v.IsNull() || v.IsEmpty()) {
        Clear();
        return;
    }
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Text:
        SetAsString(v.ToString());
        return;
    case TStorageKind::Bytes:
        // An array is read from its own low bound, one byte per element. Any other value is taken
        // as text with one byte per character.
        if (v.IsArray()) {
            QByteArray b;
            b.reserve(v.ArrayCount());
            for (int i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
                b.append(char(v.At(i).ToInt()));
            SetAsBytes(b);
        } else {
            SetAsBytes(v.ToString().toLatin1());
        }
        return;
    case TStorageKind::Int:
        SetAsLargeInt(v.ToInt64());
        return;
    case TStorageKind::Bool:
        SetAsBoolean(v.ToBool());
        return;
    case TStorageKind::Float:
        if (IsDateType(FDataType))
            SetAsDateTime(v.ToDateTime());
        else
            SetAsFloat(v.ToDouble());
        return;
    case TStorageKind::None:
        break;
    }
    throw Exception(QStringLiteral("Field '%1' is of an unknown type").arg(FFieldName));
}

void TField::SetAsString(const QString& s)
{
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Text: {
        // WritableCell comes before WritableStore: if the write is refused, a shared store has not
        // been copied for nothing.
        TCell& dst = WritableCell();
        const QByteArray u = s.toUtf8();
        FDataSet->WritableStore().SetBytes(dst, u.constData(), size_t(u.size()));
        FDataSet->FModified = true;
        FDataSet->Notify(&TDataSet::DataChanged);
        return;
    }
    case TStorageKind::Bytes:
        SetAsBytes(s.toLatin1());
        return;
    default:
        break;
    }
    // Blank text clears a number, date or boolean field. Text fields have returned above, so
    // blanks stay as typed there.
    if (s.trimmed().isEmpty()) {
        Clear();
        return;
    }
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Int:
        SetAsLargeInt(StrToInt64(s));
        return;
    case TStorageKind::Bool: {
        // True, T, False and F are accepted in any case; another word throws instead of counting
        // as false.
        if (SameText(s, "True") || SameText(s, "T"))
            SetAsBoolean(true);
        else if (SameText(s, "False") || SameText(s, "F"))
            SetAsBoolean(false);
        else
            throw EConvertError(QStringLiteral("'%1' is not a valid boolean value for field '%2'").arg(s, FFieldName));
        return;
    }
    case TStorageKind::Float:
        // A date field parses a date alone and a time field a time alone; the other date types go
        // through StrToDateTime.
        if (FDataType == ftDate)
            SetAsDateTime(StrToDate(s));
        else if (FDataType == ftTime) {
            TDateTime t;
            if (!TryStrToTime(s, t))
                throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(s));
            SetAsDateTime(t);
        } else if (IsDateType(FDataType))
            SetAsDateTime(StrToDateTime(s));
        else
            SetAsFloat(double(StrToFloat(s)));
        return;
    default:
        break;
    }
}

void TField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }

void TField::SetAsLargeInt(int64_t v)
{
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Int: {
        const IntRange r = RangeOf(FDataType);
        // 300 for a Byte field lies outside 0 to 255 and throws before the cell is changed.
        if (v < r.Lo || v > r.Hi)
            throw Exception(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                .arg(v).arg(FFieldName).arg(r.Lo).arg(r.Hi));
        TCell c;
        c.Null = false;
        c.I = v;
        Store(c);
        return;
    }
    case TStorageKind::Float:
        SetAsFloat(double(v));
        return;
    case TStorageKind::Bool:
        SetAsBoolean(v != 0);
        return;
    default:
        SetAsString(IntToStr(v));
    }
}

void TField::SetAsFloat(double v)
{
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Float: {
        TCell c;
        c.Null = false;
        // A date field drops the time and a time field drops the days: 45000.75 is stored as 45000
        // in the one and as 0.75 in the other. fabs keeps the time positive for negative input, so
        // -1.25 gives 0.25.
        c.D = FDataType == ftDate ? std::trunc(v) : FDataType == ftTime ? std::fabs(v - std::trunc(v)) : v;
        Store(c);
        return;
    }
    case TStorageKind::Int:
        // Rounded first, then checked against the range of the integer type.
        SetAsLargeInt(Round(v));
        return;
    case TStorageKind::Bool:
        SetAsBoolean(v != 0);
        return;
    default:
        SetAsString(FloatToStr(v));
    }
}

// Rounds to four decimals before storing, the same way AsCurrency does when reading.
void TField::SetAsCurrency(double v) { SetAsFloat(std::round(v * 10000.0) / 10000.0); }

void TField::SetAsDateTime(TDateTime v)
{
    if (StorageKindOf(FDataType) == TStorageKind::Float) {
        SetAsFloat(v);
        return;
    }
    SetAsString(FDataType == ftDate ? DateToStr(v) : DateTimeToStr(v));
}

// 0 and 1 fit each integer type, so integer fields are written here without a range check.
void TField::SetAsBoolean(bool v)
{
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Bool:
    case TStorageKind::Int: {
        TCell c;
        c.Null = false;
        c.I = v ? 1 : 0;
        Store(c);
        return;
    }
    case TStorageKind::Float:
        SetAsFloat(v ? 1 : 0);
        return;
    default:
        SetAsString(v ? QStringLiteral("True") : QStringLiteral("False"));
    }
}

void TField::SetAsBytes(const QByteArray& b)
{
    // The bytes must be UTF-8 here: they are decoded, and SetAsString encodes them again for the
    // store.
    if (StorageKindOf(FDataType) == TStorageKind::Text) {
        SetAsString(QString::fromUtf8(b));
        return;
    }
    if (StorageKindOf(FDataType) != TStorageKind::Bytes)
        throw Exception(QStringLiteral("Field '%1' does not hold bytes").arg(FFieldName));
    TCell& dst = WritableCell();
    FDataSet->WritableStore().SetBytes(dst, b.constData(), size_t(b.size()));
    FDataSet->FModified = true;
    FDataSet->Notify(&TDataSet::DataChanged);
}

// ---------------------------------------------------------------- field list

TField* TFields::FindField(const QString& name) const
{
    // Looks in the name index, which is right only as long as a changed field list goes through
    // Reset. An unknown name gives null here, while FieldByName throws.
    const auto it = FByName.constFind(Key(name));
    return it == FByName.constEnd() ? nullptr : FItems[size_t(*it)].get();
}

TField* TFields::FieldByName(const QString& name) const
{
    TField* f = FindField(name);
    if (!f)
        throw FieldNotFound(name);
    return f;
}

void TFields::Clear()
{
    // An open data set uses its fields to read and compare rows, so they cannot be taken away
    // until it is closed.
    if (FOwner && FOwner->Active())
        throw Exception(QStringLiteral("Cannot perform this operation on an open dataset"));
    Reset({});
}

// Takes over the fields and numbers them by position, because FIndex is what selects a cell in a
// row. Then the name index is rebuilt; if two fields share a name, the later one is found.
void TFields::Reset(std::vector<std::unique_ptr<TField>> items)
{
    FItems = std::move(items);
    FByName.clear();
    for (size_t i = 0; i < FItems.size(); ++i) {
        FItems[i]->FIndex = int(i);
        FByName.insert(Key(FItems[i]->FieldName()), int(i));
    }
}

// ---------------------------------------------------------------- parameters

void TParam::SetValue(const Variant& v)
{
    // A parameter without a type takes it from the first value that has a usable one, and later
    // values do not change it. Small integers share a type: a Byte value gives ftSmallint. A null
    // value leaves the type open.
    if (FDataType == ftUnknown) {
        // The mask strips the flags for arrays and references and leaves the plain type code.
        switch (VarType(v) & varTypeMask) {
        case varSmallint:
        case varShortInt:
        case varByte: FDataType = ftSmallint; break;
        case varInteger:
        case varWord:
        case varLongWord: FDataType = ftInteger; break;
        case varInt64:
        case varUInt64: FDataType = ftLargeint; break;
        case varSingle:
        case varDouble: FDataType = ftFloat; break;
        case varCurrency: FDataType = ftCurrency; break;
        case varDate: FDataType = ftDateTime; break;
        case varOleStr: FDataType = ftString; break;
        case varBoolean: FDataType = ftBoolean; break;
        default: break;
        }
    }
    FValue = v;
}

QString TParam::AsString() const { return VarToStr(FValue); }
// Null reads as 0 or false in the numeric, date and boolean getters; IsNull tells the difference.
int32_t TParam::AsInteger() const { return IsNull() ? 0 : FValue.ToInt(); }
int16_t TParam::AsSmallInt() const { return int16_t(AsInteger()); }
double TParam::AsFloat() const { return IsNull() ? 0 : FValue.ToDouble(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : FValue.ToDateTime(); }
TDateTime TParam::AsDate() const { return std::trunc(AsDateTime()); }
bool TParam::AsBoolean() const { return IsNull() ? false : FValue.ToBool(); }

// A type of ftFixedChar or ftWideString set beforehand is kept; with another type the parameter
// becomes ftString.
void TParam::SetAsString(const QString& v)
{
    if (FDataType != ftFixedChar && FDataType != ftWideString)
        FDataType = ftString;
    FValue = Variant(v);
}
// These setters set the type together with the value and override an earlier one, unlike SetValue,
// which only fills in a missing type.
void TParam::SetAsInteger(int32_t v) { FDataType = ftInteger; FValue = Variant(v); }
void TParam::SetAsSmallInt(int16_t v) { FDataType = ftSmallint; FValue = Variant(v); }
void TParam::SetAsFloat(double v) { FDataType = ftFloat; FValue = Variant(v); }
void TParam::SetAsDateTime(TDateTime v) { FDataType = ftDateTime; FValue = Variant::FromDate(v); }
void TParam::SetAsDate(TDateTime v) { FDataType = ftDate; FValue = Variant::FromDate(std::trunc(v)); }
void TParam::SetAsBoolean(bool v) { FDataType = ftBoolean; FValue = Variant(v); }

TParam* TParams::CreateParam(TFieldType dataType, const QString& name, TParamType paramType)
{
    FItems.push_back(std::make_unique<TParam>(name, dataType, paramType));
    return FItems.back().get();
}

// Names are compared without regard to case, and the first match is taken when a name occurs
// twice.
TParam* TParams::FindParam(const QString& name) const
{
    for (const auto& p : FItems)
        if (SameText(p->Name(), name))
            return p.get();
    return nullptr;
}

TParam* TParams::ParamByName(const QString& name) const
{
    TParam* p = FindParam(name);
    if (!p)
        throw Exception(QStringLiteral("Parameter '%1' not found").arg(name));
    return p;
}

void TParams::Assign(const TParams& other)
{
    // Without this, assigning a list to itself would clear it before copying.
    if (&other == this)
        return;
    FItems.clear();
    for (const auto& p : other.FItems)
        FItems.push_back(std::make_unique<TParam>(*p));
}

// ---------------------------------------------------------------- data set: life

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet() = default;

void TDataSet::CheckActive() const
{
    if (FState == dsInactive)
        throw Exception(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::CheckNotEmpty() const
{
    if (FView.empty())
        throw Exception(QStringLiteral("Cannot perform this operation on an empty dataset"));
}

// Records handed over beforehand with SetPreparedData or SetSharedData are used as they are.
// Without them the data set opens empty, with one column per field definition.
void TDataSet::OpenCursor()
{
    if (!FStore)
        FStore = std::make_shared<TRecordStore>(FFieldDefs.Count());
}

// Gives up only this data set's reference, so a shared store lives on with its other holders.
void TDataSet::CloseCursor() { FStore.reset(); }

// Takes ownership of records made elsewhere. It has to come before Open, which then checks that
// they have one column per field definition.
void TDataSet::SetPreparedData(std::unique_ptr<TRecordStore> store)
{
    if (Active())
        throw Exception(QStringLiteral("Cannot perform this operation on an open dataset"));
    FStore = std::move(store);
}

// The store may serve several data sets at once; the first write through WritableStore separates
// this one from the others.
void TDataSet::SetSharedData(std::shared_ptr<TRecordStore> store)
{
    if (Active())
        throw Exception(QStringLiteral("Cannot perform this operation on an open dataset"));
    FStore = std::move(store);
}

// Copy on write: while someone else holds the store, this data set gets its own copy first.
// Changes must therefore go through this call, and row pointers taken before it may still point
// into the old store.
TRecordStore& TDataSet::WritableStore()
{
    if (FStore.use_count() > 1)
        FStore = FStore->Copy();
    return *FStore;
}

void TDataSet::ClearRecords()
{
    CheckActive();
    // Drops an edit in progress without posting it, as its record is about to vanish.
    Cancel();
    // A new store replaces the old one instead of emptying it, because others may share the old
    // one.
    FStore = std::make_shared<TRecordStore>(FFieldDefs.Count());
    FView.clear();
    FCur = -1;
    FBof = FEof = true;
    Notify(&TDataSet::DataChanged);
    DoScroll();
}

void TDataSet::CreateFields()
{
    // Field objects of the same name survive a re-open with their display
    // settings, as the screens configure them once.
    std::vector<std::unique_ptr<TField>> old = std::move(FFields.FItems);
    std::vector<std::unique_ptr<TField>> items;
    // Goes by the definitions, so field i belongs to column i of a row. Old fields that match no
    // definition are destroyed with the old list.
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = *FFieldDefs[i];
        auto it = std::find_if(old.begin(), old.end(), [&](const std::unique_ptr<TField>& f) {
            // A field already reused has been moved out and left a null pointer, so f is tested
            // first and no field is taken twice. A changed type calls for a new field.
            return f && SameText(f->FieldName(), d.Name) && f->DataType() == d.DataType;
        });
        if (it != old.end()) {
            (*it)->FSize = d.Size;
            (*it)->FPrecision = d.Precision;
            // Size and precision follow the new definition; the position is set in Reset.
            items.push_back(std::move(*it));
        } else {
            items.push_back(std::make_unique<TField>(this, d, i));
        }
    }
    FFields.Reset(std::move(items));
}

// Opens in a fixed order: records, then fields, then filter and index, then the view. Each step
// needs the ones before it, as filter and index look up fields by name and the view evaluates both
// on the records.
void TDataSet::Open()
{
    if (Active())
        return;
    RaiseEvent(BeforeOpen);
    OpenCursor();
    // Cells are reached by field position, so a store with another number of columns is refused
    // before fields are created.
    if (FStore->FieldCount() != FFieldDefs.Count()) {
        FStore.reset();
        throw Exception(QStringLiteral("Los registros no corresponden a las definiciones de campos"));
    }
    CreateFields();
    // Has to be set this early, since BindFilter and BindIndex do nothing on an inactive data set.
    FState = dsBrowse;
    try {
        BindFilter();
        BindIndex();
    } catch (...) {
        // If the filter or the index names an unknown field, the data set is closed again before
        // the error goes on.
        FState = dsInactive;
        CloseCursor();
        throw;
    }
    RebuildView(-1);
    FCur = FView.empty() ? -1 : 0;
    FBof = true;
    FEof = FView.empty();
    Notify(&TDataSet::LayoutChanged);
    RaiseEvent(AfterOpen);
    DoScroll();
}

// Drops a pending edit without posting it. The state is inactive before the signal goes out, so
// listeners that read fields then get nulls and not rows of a released store.
void TDataSet::Close()
{
    if (!Active())
        return;
    RaiseEvent(BeforeClose);
    FBuffer.clear();
    FModified = false;
    FState = dsInactive;
    CloseCursor();
    FView.clear();
    // clear alone would keep the memory of a large view.
    FView.shrink_to_fit();
    FCur = -1;
    FBof = FEof = true;
    Notify(&TDataSet::LayoutChanged);
    RaiseEvent(AfterClose);
}

// ---------------------------------------------------------------- cursor

int TDataSet::RecordCount() const { return Active() ? int(FView.size()) : 0; }

// Counts from 1. It is -1 when closed or while a new record is being entered, and 0 when there are
// no records, because FCur is -1 then.
int TDataSet::RecNo() const
{
    if (!Active() || FState == dsInsert)
        return -1;
    return FCur + 1;
}

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    if (FView.empty())
        return;
    // A number out of range goes to the nearest record: with 5 records, 9 gives position 4 and 0
    // gives position 0.
    const int target = std::clamp(recNo, 1, int(FView.size())) - 1;
    FBof = FEof = false;
    // No scroll event when the record is already current; First and Last send one in any case.
    if (target != FCur) {
        FCur = target;
        DoScroll();
    }
}

void TDataSet::First()
{
    CheckActive();
    // This can post a changed record, which may move or hide it, so the view is looked at only
    // afterwards.
    CheckBrowseMode();
    FCur = FView.empty() ? -1 : 0;
    FBof = true;
    FEof = FView.empty();
    DoScroll();
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    // An empty view gives -1, the mark for no current record.
    FCur = int(FView.size()) - 1;
    FEof = true;
    FBof = FView.empty();
    DoScroll();
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

// Moves as far as the view allows and returns the distance covered. With 10 records and FCur at 8,
// MoveBy(5) aims at 13, stops at 9, sets FEof and returns 1. Next on the last record stays there
// and sets FEof, which is what ends a loop that runs until FEof.
int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    if (FView.empty()) {
        FBof = FEof = true;
        return 0;
    }
    if (distance == 0)
        return 0;
    const int64_t count = int64_t(FView.size());
    // Added in 64 bits, so a very large distance cannot overflow before it is clipped.
    int64_t target = int64_t(FCur) + distance;
    if (distance > 0) {
        FBof = false;
        if (target >= count) {
            target = count - 1;
            FEof = true;
        }
    } else {
        FEof = false;
        if (target < 0) {
            target = 0;
            FBof = true;
        }
    }
    const int moved = int(target - FCur);
    FCur = int(target);
    if (moved != 0)
        DoScroll();
    return moved;
}

// The event comes before the signal. Only the signal goes through Notify and can be held back
// there.
void TDataSet::DoScroll()
{
    RaiseEvent(AfterScroll);
    Notify(&TDataSet::Scrolled);
}

// While controls are disabled no signal goes out. Which ones were asked for is not kept, only that
// something changed; EnableControls then sends a single LayoutChanged in their place.
void TDataSet::Notify(void (TDataSet::*signal)())
{
    if (FDisableCount > 0) {
        FPendingLayout = true;
        return;
    }
    emit(this->*signal)();
}

void TDataSet::EnableControls()
{
    // Calls nest: only the one that brings the count to 0 sends the signal held back. A call
    // without a matching disable is ignored.
    if (FDisableCount > 0 && --FDisableCount == 0 && FPendingLayout) {
        FPendingLayout = false;
        emit LayoutChanged();
    }
}

// ---------------------------------------------------------------- cells

const TCell& TDataSet::CurrentCell(int field) const
{
    // During an edit or insert the fields read the buffer, so they show new values before Post.
    if (FState == dsEdit || FState == dsInsert)
        return FBuffer[size_t(field)];
    if (FState == dsInactive || FCur < 0 || FCur >= int(FView.size()))
        return kNullCell;
    // Two steps: FCur selects an entry of the view, and that entry is the row's number in the
    // store.
    return FStore->Row(FView[size_t(FCur)])[field];
}

const TCell& TDataSet::CellAt(int index, int field) const
{
    // Only an edit replaces a row of the view by the buffer. A record being inserted has no place
    // in the view yet, so each index still means a stored row.
    if (FState == dsEdit && index == FCur)
        return FBuffer[size_t(field)];
    if (FState == dsInactive || index < 0 || index >= int(FView.size()))
        return kNullCell;
    return FStore->Row(FView[size_t(index)])[field];
}

// The buffer is filled only during an edit or insert; WritableCell checks that before it calls
// this.
TCell& TDataSet::EditCell(int field) { return FBuffer[size_t(field)]; }

// ---------------------------------------------------------------- editing

void TDataSet::CheckBrowseMode()
{
    // A changed record is posted and an untouched one dropped, so an insert that was left without
    // input adds no row. Post can throw, and then the move or change that called this does not
    // take place.
    if (FState == dsEdit || FState == dsInsert) {
        if (FModified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::StartEdit(TDataSetState state)
{
    // A new record starts with all cells null; an edit begins with a copy of the stored row.
    FBuffer.assign(size_t(FFieldDefs.Count()), TCell());
    if (state == dsEdit) {
        const TCell* row = FStore->Row(FView[size_t(FCur)]);
        std::copy(row, row + FBuffer.size(), FBuffer.begin());
    }
    FState = state;
    FModified = false;
    Notify(&TDataSet::DataChanged);
}

void TDataSet::Append()
{
    CheckActive();
    CheckBrowseMode();
    // One past the last visible record; Post takes this as the end of the store.
    FInsertPos = int(FView.size());
    StartEdit(dsInsert);
}

void TDataSet::Insert()
{
    CheckActive();
    CheckBrowseMode();
    // In front of the current record, or at 0 when the view is empty.
    FInsertPos = FCur < 0 ? 0 : FCur;
    StartEdit(dsInsert);
}

void TDataSet::Edit()
{
    CheckActive();
    if (FState == dsEdit || FState == dsInsert)
        return;
    // There is no row to copy in an empty view, so editing becomes an insert.
    if (FView.empty()) {
        Insert();
        return;
    }
    StartEdit(dsEdit);
}

void TDataSet::Post()
{
    CheckActive();
    if (FState != dsEdit && FState != dsInsert)
        throw Exception(QStringLiteral("Dataset not in edit or insert mode"));
    // Handlers run while the record can still be edited, so they may fill in fields. For that
    // reason the check for required fields comes after them.
    RaiseEvent(BeforePost);
    // If a value is missing this throws with store and view untouched, and the record stays in
    // edit with what was entered.
    for (int i = 0; i < FFields.Count(); ++i) {
        TField* f = FFields[i];
        if (f->Required() && f->FieldKind() == fkData && FBuffer[size_t(i)].Null)
            throw Exception(QStringLiteral("Field '%1' must have a value").arg(f->FieldName()));
    }
    size_t physical;
    int viewPos;
    if (FState == dsInsert) {
        // Stored before the record it was inserted in front of, so the
        // packet keeps the order the user built.
        physical = FInsertPos < int(FView.size()) ? FView[size_t(FInsertPos)] : FStore->RowCount();
        const bool atEnd = physical == FStore->RowCount();
        WritableStore().InsertRow(physical, FBuffer.data());
        // Rows from the insert place on have moved one down in the store, and the view must
        // follow: 0, 1, 2 with a new row 1 becomes 0, 2, 3. The new row itself enters the view
        // further down.
        if (!atEnd) // appending, the common case, shifts nothing
            for (uint32_t& v : FView)
                if (v >= physical)
                    ++v;
        viewPos = FInsertPos;
    } else {
        physical = FView[size_t(FCur)];
        WritableStore().SetRow(physical, FBuffer.data());
        // Taken out for now, since the new values may change whether the record passes the filter
        // and where it sorts. SortedPosition also needs a view without it.
        FView.erase(FView.begin() + FCur);
        viewPos = FCur;
    }
    FBuffer.clear();
    // Back in browse before anyone is notified, so listeners read the stored row and not the
    // buffer just cleared.
    FState = dsBrowse;
    FModified = false;
    // The record is saved but not shown. The cursor goes to the record that took its place, or to
    // the last one if there is none behind it.
    if (FFiltered && FFilterExpr && !PassesFilter(physical)) {
        FCur = FView.empty() ? -1 : std::min(viewPos, int(FView.size()) - 1);
    } else {
        // With an index the sort order sets the place, not the position at which the record was
        // entered.
        if (!FIndexFields.empty())
            viewPos = int(SortedPosition(physical));
        viewPos = std::min(viewPos, int(FView.size()));
        FView.insert(FView.begin() + viewPos, uint32_t(physical));
        FCur = viewPos;
    }
    FBof = FEof = FView.empty();
    WritableStore().CompactIfWasteful();
    Notify(&TDataSet::DataChanged);
    RaiseEvent(AfterPost);
    DoScroll();
}

// Does nothing outside an edit or insert. The stored row has not been changed by the setters, so
// dropping the buffer is enough to undo them.
void TDataSet::Cancel()
{
    if (FState != dsEdit && FState != dsInsert)
        return;
    FBuffer.clear();
    FState = dsBrowse;
    FModified = false;
    Notify(&TDataSet::DataChanged);
    RaiseEvent(AfterCancel);
}

void TDataSet::Delete()
{
    CheckActive();
    // A record being inserted has not been stored yet, so dropping the buffer removes it.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    CheckNotEmpty();
    // Changes to a record that is about to go are dropped directly, without the signal and event
    // of Cancel.
    if (FState == dsEdit) {
        FBuffer.clear();
        FState = dsBrowse;
        FModified = false;
    }
    const uint32_t physical = FView[size_t(FCur)];
    WritableStore().EraseRow(physical);
    FView.erase(FView.begin() + FCur);
    // Rows behind the erased one have moved up in the store: when row 1 goes, the view 3, 1, 2 is
    // first 3, 2 and then 2, 1.
    for (uint32_t& v : FView)
        if (v > physical)
            --v;
    // The cursor keeps its position and so stands on the following record. After deleting the last
    // one it steps back, and it reaches -1 when nothing is left.
    if (FCur >= int(FView.size()))
        FCur = int(FView.size()) - 1;
    FBof = FEof = FView.empty();
    WritableStore().CompactIfWasteful();
    Notify(&TDataSet::DataChanged);
    RaiseEvent(AfterDelete);
    DoScroll();
}

// ---------------------------------------------------------------- order and filter

int TDataSet::CompareRows(size_t a, size_t b) const
{
    const TCell* ra = FStore->Row(a);
    const TCell* rb = FStore->Row(b);
    // Goes through the index fields in order, and the first one that differs decides; 0 means that
    // all keys are equal.
    for (int f : FIndexFields) {
        const TCell& x = ra[f];
        const TCell& y = rb[f];
        if (x.Null || y.Null) {
            if (x.Null != y.Null)
                return x.Null ? -1 : 1; // nulls first
            // Two nulls count as equal, and the next index field decides.
            continue;
        }
        int c = 0;
        switch (StorageKindOf(FFields[f]->DataType())) {
        case TStorageKind::Int:
        case TStorageKind::Bool: c = x.I < y.I ? -1 : x.I > y.I ? 1 : 0; break;
        case TStorageKind::Float: c = x.D < y.D ? -1 : x.D > y.D ? 1 : 0; break;
        case TStorageKind::Text:
        case TStorageKind::Bytes: {
            // UTF-8 byte order is code point order.
            const std::string_view sx = FStore->Bytes(x), sy = FStore->Bytes(y);
            c = sx.compare(sy);
            c = c < 0 ? -1 : c > 0 ? 1 : 0;
            break;
        }
        case TStorageKind::None: break;
        }
        if (c != 0)
            return c;
    }
    return 0;
}

size_t TDataSet::SortedPosition(size_t physical) const
{
    // Equal keys keep their stored order, as the full sort does.
    auto less = [this](uint32_t a, uint32_t b) {
        const int c = CompareRows(a, b);
        return c != 0 ? c < 0 : a < b;
    };
    // A binary search: the view must already be in index order and must not contain this row.
    return size_t(std::lower_bound(FView.begin(), FView.end(), uint32_t(physical), less) - FView.begin());
}

bool TDataSet::PassesFilter(size_t physical) const
{
    // The filter must have been bound first. The number Evaluate asks for is the one BindFilter
    // returned, the field's index, which here serves for the field and for its cell in the row.
    const TCell* row = FStore->Row(physical);
    return FFilterExpr->Evaluate([&](int f) { return FFields[f]->CellValue(row[f]); },
                                 (FFilterOptions & foCaseInsensitive) != 0,
                                 (FFilterOptions & foNoPartialCompare) == 0);
}

// Lists the visible rows in stored order, sorts them when there is an index, and places the cursor
// on keepPhysical, or on the first record if that row is no longer visible or -1 was passed. It
// sends no signals; the callers do that, and they also set FBof and FEof where needed.
void TDataSet::RebuildView(int64_t keepPhysical)
{
    const size_t rows = FStore ? FStore->RowCount() : 0;
    FView.clear();
    FView.reserve(rows);
    const bool filtering = FFiltered && FFilterExpr;
    for (size_t r = 0; r < rows; ++r)
        if (!filtering || PassesFilter(r))
            FView.push_back(uint32_t(r));
    // A stable sort leaves rows with equal keys in stored order, the same order SortedPosition
    // assumes when it places a single row.
    if (!FIndexFields.empty())
        std::stable_sort(FView.begin(), FView.end(),
                         [this](uint32_t a, uint32_t b) { return CompareRows(a, b) < 0; });
    FCur = FView.empty() ? -1 : 0;
    if (keepPhysical >= 0) {
        const auto it = std::find(FView.begin(), FView.end(), uint32_t(keepPhysical));
        if (it != FView.end())
            FCur = int(it - FView.begin());
    }
}

void TDataSet::BindFilter()
{
    if (!FFiltered || !FFilterExpr || !Active())
        return;
    // Turns each name in the filter into a field index and shows the expression a sample value of
    // the field's type; text and byte fields share the string sample. An unknown name throws from
    // FieldByName.
    FFilterExpr->Bind([this](const QString& name, Variant& sample) {
        TField* f = FieldByName(name);
        switch (StorageKindOf(f->DataType())) {
        case TStorageKind::Int: sample = Variant(int64_t(0)); break;
        case TStorageKind::Float:
            sample = IsDateType(f->DataType()) ? Variant::FromDate(0) : Variant(0.0);
            break;
        case TStorageKind::Bool: sample = Variant(false); break;
        default: sample = Variant(QString()); break;
        }
        return f->Index();
    });
}

void TDataSet::BindIndex()
{
    // Emptied first, so a closed data set keeps no field positions from an earlier opening. The
    // names stay in FIndexFieldNames and are resolved again at Open.
    FIndexFields.clear();
    if (!Active())
        return;
    for (const QString& n : SplitNames(FIndexFieldNames))
        FIndexFields.push_back(FieldByName(n)->Index());
}

// Re-applies order or filter, keeping the current record when it stays visible.
static int64_t CurrentPhysical(const std::vector<uint32_t>& view, int cur)
{
    // The position in the view changes with filter and order, while the row number in the store
    // does not, so that is what is carried over a rebuild. It gives -1 when no record is current.
    return cur >= 0 && cur < int(view.size()) ? int64_t(view[size_t(cur)]) : -1;
}

void TDataSet::SetFilter(const QString& text)
{
    std::shared_ptr<TFilterExpr> expr;
    // Parsed before anything is stored, so if parsing throws, the old filter stays. Blank text
    // means no filter.
    if (!text.trimmed().isEmpty())
        expr = TFilterExpr::Parse(text);
    const auto oldExpr = FFilterExpr;
    const QString oldText = FFilterText;
    FFilterExpr = expr;
    FFilterText = text;
    if (Active() && FFiltered) {
        CheckBrowseMode();
        try {
            BindFilter();
        } catch (...) {
            // A filter that names an unknown field is taken back together with its text, so the
            // two keep matching.
            FFilterExpr = oldExpr;
            FFilterText = oldText;
            throw;
        }
        RebuildView(CurrentPhysical(FView, FCur));
        FBof = FEof = FView.empty();
        Notify(&TDataSet::LayoutChanged);
    }
}

void TDataSet::SetFiltered(bool b)
{
    if (b == FFiltered)
        return;
    FFiltered = b;
    if (!Active())
        return;
    CheckBrowseMode();
    try {
        BindFilter();
    } catch (...) {
        // The flag goes back to its old value when the filter cannot be bound; the view has not
        // been touched yet.
        FFiltered = !b;
        throw;
    }
    RebuildView(CurrentPhysical(FView, FCur));
    FBof = FEof = FView.empty();
    Notify(&TDataSet::LayoutChanged);
}

void TDataSet::SetFilterOptions(TFilterOptions o)
{
    // The options are read at evaluation and do not affect the binding, so rebuilding the view is
    // enough.
    FFilterOptions = o;
    if (Active() && FFiltered && FFilterExpr) {
        CheckBrowseMode();
        RebuildView(CurrentPhysical(FView, FCur));
        Notify(&TDataSet::LayoutChanged);
    }
}

void TDataSet::SetIndexFieldNames(const QString& names)
{
    // While closed, names cannot be checked against fields yet; Open resolves them through
    // BindIndex.
    if (!Active()) {
        FIndexFieldNames = names;
        return;
    }
    CheckBrowseMode();
    // Resolved into a local list first, so an unknown name throws before the present order is
    // given up.
    std::vector<int> fields;
    for (const QString& n : SplitNames(names))
        fields.push_back(FieldByName(n)->Index());
    FIndexFieldNames = names;
    FIndexFields = fields;
    RebuildView(CurrentPhysical(FView, FCur));
    FBof = FEof = FView.empty();
    Notify(&TDataSet::LayoutChanged);
}

// ---------------------------------------------------------------- Locate

bool TDataSet::Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options)
{
    // Searches the view from its first record, not from the current one, so it finds the first
    // match in display order and no record hidden by the filter. Without a match the cursor and
    // the FBof and FEof flags stay as they were, though a pending edit has been settled by then.
    CheckActive();
    CheckBrowseMode();
    const QStringList names = SplitNames(keyFields);
    if (names.isEmpty())
        return false;

    // One key value, converted once into the form its field is stored in, so that the records can
    // be compared without converting the key again.
    struct Key {
        int Field = 0;
        TStorageKind Kind = TStorageKind::None;
        bool Null = false;
        QByteArray Text;   // text keys, UTF-8
        QString TextQ;     // text keys for case-insensitive matching
        TCell Cell;        // other keys in stored form
    };
    std::vector<Key> keys;
    for (int i = 0; i < names.size(); ++i) {
        TField* f = FieldByName(names[i]);
        Variant v;
        // A single key may be given plain or as an array of one value. Several keys need an array
        // with at least one value each, counted from its low bound.
        if (names.size() == 1)
            v = keyValues.IsArray() && keyValues.ArrayCount() == 1 ? keyValues.At(keyValues.ArrayLowBound()) : keyValues;
        else {
            if (!keyValues.IsArray() || keyValues.ArrayCount() < names.size())
                throw Exception(QStringLiteral("Locate needs one value per key field"));
            v = keyValues.At(keyValues.ArrayLowBound() + i);
        }
        Key k;
        k.Field = f->Index();
        k.Kind = StorageKindOf(f->DataType());
        if (v.IsNull() || v.IsEmpty()) {
            k.Null = true;
        } else if (k.Kind == TStorageKind::Text || k.Kind == TStorageKind::Bytes) {
            k.TextQ = v.ToString();
            // Encoded the way the cells are, so an exact comparison can work on the bytes.
            k.Text = k.Kind == TStorageKind::Text ? k.TextQ.toUtf8() : k.TextQ.toLatin1();
        } else {
            k.Cell.Null = false;
            switch (k.Kind) {
            case TStorageKind::Int: k.Cell.I = v.ToInt64(); break;
            case TStorageKind::Bool: k.Cell.I = v.ToBool() ? 1 : 0; break;
            case TStorageKind::Float: {
                const double d = IsDateType(f->DataType()) ? v.ToDateTime() : v.ToDouble();
                // Date fields are stored as whole days, so the time must go from the key too:
                // 45000.5 would not equal the stored 45000.
                k.Cell.D = f->DataType() == ftDate ? std::trunc(d) : d;
                break;
            }
            default: break;
            }
        }
        keys.push_back(std::move(k));
    }
    const bool ci = (options & loCaseInsensitive) != 0;
    const bool partial = (options & loPartialKey) != 0;
    auto matches = [&](const TCell* row) {
        for (const Key& k : keys) {
            const TCell& c = row[k.Field];
            // A null key matches null cells only, and a null cell matches no other key; an empty
            // text is not treated as null here.
            if (k.Null || c.Null) {
                if (k.Null != c.Null)
                    return false;
                continue;
            }
            if (k.Kind == TStorageKind::Text || k.Kind == TStorageKind::Bytes) {
                const std::string_view s = FStore->Bytes(c);
                if (ci) {
                    const QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
                    if (partial ? !q.startsWith(k.TextQ, Qt::CaseInsensitive)
                                : q.compare(k.TextQ, Qt::CaseInsensitive) != 0)
                        return false;
                } else {
                    const std::string_view t(k.Text.constData(), size_t(k.Text.size()));
                    // A partial key compares just the start of the cell: Mar finds Maria through
                    // its first 3 bytes. For keys that are not text or bytes the option has no
                    // effect.
                    if (partial ? s.substr(0, t.size()) != t : s != t)
                        return false;
                }
            } else if (k.Kind == TStorageKind::Float ? c.D != k.Cell.D : c.I != k.Cell.I) {
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < FView.size(); ++i) {
        if (matches(FStore->Row(FView[i]))) {
            FBof = FEof = false;
            FCur = int(i);
            // Sent even when the match was already the current record.
            DoScroll();
            return true;
        }
    }
    return false;
}
