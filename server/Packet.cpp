/*
 * Collects rows from variant lists, a Qt query or a cursor into a record store and turns them into
 * a data packet. Values are matched to fields by position and stored by the field's storage kind,
 * while the widest text of each column and the bytes held are tallied for the field sizes and the
 * byte limit. The packet leaves as one string or as a text source, or goes from a cursor to a sink
 * in batches; each of these three gives up the store, so it has to be the builder's last step.
 */
#include "Packet.h"

#include "framework/SqlValues.h"
#include "platform/DataPacket.h"

#include <QSqlError>
#include <QSqlField>

namespace zentar::appserver {

namespace {

bool IsDateType(TFieldType type)
{
    return type == ftDate || type == ftDateTime || type == ftTimeStamp || type == ftTime;
}

// UTF-16 code units of well-formed UTF-8, -1 for anything else and for
// U+FFFE and U+FFFF (SQLite reads those as U+FFFD in UTF-16).
qsizetype Utf16Units(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    qsizetype units = 0;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            ++units;
            continue;
        }
        int trail = 0;
        unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            trail = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            trail = 2;
            // The narrowed second byte shuts out overlong forms (after E0 and F0), the surrogates
            // D800 to DFFF (after ED) and code points above 10FFFF (after F4).
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            trail = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return -1;
        }
        // The length test comes first, so a sequence cut off at the end of the text is rejected
        // before its missing bytes are read.
        if (end - p <= trail || p[1] < lo || p[1] > hi)
            return -1;
        for (int k = 2; k <= trail; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return -1;
        if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)
            return -1;
        // A four-byte sequence lies above U+FFFF and takes a surrogate pair. A text of one 1-byte,
        // one 3-byte and one 4-byte character is 8 bytes and 1 + 1 + 2 = 4 units.
        units += trail == 3 ? 2 : 1;
        p += trail + 1;
    }
    return units;
}

} // namespace

// Widths start at 1, so a string column that never gets a text is still declared with size 1
// rather than 0.
TPacketBuilder::TPacketBuilder(QVector<TPacketField> fields)
    : FFields(std::move(fields)), FWidest(FFields.size(), 1), FStore(std::make_unique<TRecordStore>(int(FFields.size())))
{
}

TPacketBuilder::~TPacketBuilder() = default;

// Sizes are left at 0, which makes Defs use the widest text seen. A type without a case of its
// own, such as a time, travels as a string.
QVector<TPacketField> TPacketBuilder::FieldsOf(const QSqlRecord& record)
{
    QVector<TPacketField> fields;
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField f = record.field(i);
        TFieldType type = ftString;
        switch (f.metaType().id()) {
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
            type = ftInteger;
            break;
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            type = ftLargeint;
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            type = ftFloat;
            break;
        case QMetaType::Bool:
            type = ftBoolean;
            break;
        case QMetaType::QDate:
            type = ftDate;
            break;
        case QMetaType::QDateTime:
            type = ftDateTime;
            break;
        case QMetaType::QByteArray:
            type = ftBlob;
            break;
        default:
            type = ftString;
        }
        fields.push_back({f.name(), type, 0});
    }
    return fields;
}

void TPacketBuilder::SetCell(int field, const QVariant& value, TCell& cell)
{
    // The cell keeps the null mark it was appended with; only a stored value clears it.
    if (value.isNull() || !value.isValid())
        return;
    const TFieldType type = FFields[field].Type;
    switch (StorageKindOf(type)) {
    case TStorageKind::Int:
        cell.I = value.toLongLong();
        break;
    case TStorageKind::Bool:
        cell.I = value.toBool() ? 1 : 0;
        break;
    case TStorageKind::Float: cell.D = IsDateType(type) ? QtToDateTime(value) : value.toDouble(); break;
    case TStorageKind::Text: {
        const QString text = value.toString();
        // Widths count UTF-16 units, as a field's size does, while FBytes counts the UTF-8 bytes
        // really stored.
        FWidest[field] = std::max<int>(FWidest[field], int(text.size()));
        const QByteArray utf8 = text.toUtf8();
        FBytes += utf8.size();
        FStore->SetBytes(cell, utf8.constData(), size_t(utf8.size()));
        return; // SetBytes clears the null mark
    }
    case TStorageKind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        FBytes += bytes.size();
        FStore->SetBytes(cell, bytes.constData(), size_t(bytes.size()));
        return;
    }
    case TStorageKind::None:
        return;
    }
    cell.Null = false;
}

// Fields beyond the end of a short list stay null, and surplus values are ignored.
void TPacketBuilder::AddRow(const QVariantList& values)
{
    FStore->AppendRow();
    const size_t r = FStore->RowCount() - 1;
    for (int f = 0; f < FFields.size() && f < values.size(); ++f)
        SetCell(f, values[f], FStore->Row(r)[f]);
    CountRow();
}

void TPacketBuilder::AddQueryRow(const QSqlQuery& query)
{
    FStore->AppendRow();
    const size_t r = FStore->RowCount() - 1;
    for (int f = 0; f < FFields.size(); ++f)
        SetCell(f, query.value(f), FStore->Row(r)[f]); // the row pointer may move as the arena grows
    CountRow();
}

// The check runs at once, so rows already held can raise the error here. A negative limit means
// none.
void TPacketBuilder::SetByteLimit(int64_t bytes, const QString& error)
{
    FByteLimit = bytes;
    FByteLimitError = error;
    CountRow();
}

void TPacketBuilder::CountRow()
{
    if (FByteLimit < 0)
        return;
    // Cells count at their fixed size besides their text and bytes, so rows of nulls use up the
    // limit too: 1000 rows of 10 fields weigh 10,000 cells. Reaching the limit exactly still
    // passes, and the row that exceeds it is already in the store when this raises.
    if (FBytes + int64_t(RowCount() * size_t(FFields.size()) * sizeof(TCell)) > FByteLimit)
        throw Exception(FByteLimitError);
}

void TPacketBuilder::AddQueryRows(QSqlQuery& query)
{
    while (query.next())
        AddQueryRow(query);
    // A read that stops on an error must not pass for the whole result.
    if (query.lastError().isValid())
        throw Exception(QStringLiteral("Error de base de datos: %1").arg(query.lastError().databaseText()));
}

// The cells SetCell would make of Qt's variants, read without them; false
// leaves the cell to SetCell.
bool TPacketBuilder::SetDirectCell(int field, TSqlCursor& rows, TCell& cell)
{
    const TSqlStorage storage = rows.Storage(field);
    // Done, not declined: the cell is already null as appended.
    if (storage == TSqlStorage::Null)
        return true;
    const TFieldType type = FFields[field].Type;
    switch (StorageKindOf(type)) {
    case TStorageKind::Text: {
        if (storage != TSqlStorage::Text)
            return false;
        const std::string_view text = rows.RawText(field);
        const qsizetype units = Utf16Units(text);
        // Text that is not well-formed goes through Qt's conversion instead, so both paths end
        // with the same cell.
        if (units < 0)
            return false;
        FWidest[field] = std::max<int>(FWidest[field], int(units));
        FBytes += int64_t(text.size());
        FStore->SetBytes(cell, text.data(), text.size());
        return true;
    }
    case TStorageKind::Int:
        // SQLite may hold another storage class than the column's type suggests; such a value is
        // left to the variant's conversion.
        if (storage != TSqlStorage::Integer)
            return false;
        cell.I = rows.Integer(field);
        break;
    case TStorageKind::Float:
        if (IsDateType(type))
            cell.D = rows.Date(field);
        else if (storage == TSqlStorage::Integer || storage == TSqlStorage::Float)
            cell.D = rows.Number(field);
        else
            return false;
        break;
    // Booleans and byte fields have no direct path.
    default: return false;
    }
    cell.Null = false;
    return true;
}

// Does not check the byte limit: AddRows does so after each row, while WriteRows empties the store
// as it goes. The choice between direct reading and a variant is made cell by cell, so one odd
// value does not slow the rest of its row.
void TPacketBuilder::AddCursorRow(TSqlCursor& rows)
{
    TCell* row = FStore->AppendRow(); // cells stay put while the arena grows
    for (int f = 0; f < FFields.size(); ++f)
        if (!rows.Direct() || !SetDirectCell(f, rows, row[f]))
            SetCell(f, rows.Value(f), row[f]);
}

void TPacketBuilder::AddRows(TSqlCursor& rows)
{
    while (rows.Next()) {
        AddCursorRow(rows);
        CountRow();
    }
}

void TPacketBuilder::WriteRows(TSqlCursor& rows, ITextSink& text)
{
    // A few thousand rows at a time go from the cursor to the text.
    constexpr size_t kBatch = 4096;
    // The field definitions are settled before the first row is read, so widths met in this loop
    // do not reach them; a string field's size has to be given beforehand.
    TDataPacketWriter packet(Defs(), {}, text);
    while (rows.Next()) {
        AddCursorRow(rows);
        if (FStore->RowCount() == kBatch) {
            packet.Write(*FStore);
            FStore->Clear();
        }
    }
    // Writes the remainder, which may be empty: 10,000 rows go out as 4096, 4096 and 1808.
    packet.Write(*FStore);
    FStore.reset();
    packet.Finish();
}

// Zero once the store has been given up, whatever was added before.
size_t TPacketBuilder::RowCount() const
{
    return FStore ? FStore->RowCount() : 0;
}

TFieldDefs TPacketBuilder::Defs() const
{
    TFieldDefs defs;
    for (int f = 0; f < FFields.size(); ++f) {
        const TPacketField& field = FFields[f];
        // A size given by the caller wins: a string field of size 40 stays 40, while one of size 0
        // whose longest value had 12 units is declared as 12.
        const int size = IsStringType(field.Type) && field.Size <= 0 ? FWidest[f] : field.Size;
        defs.Add(field.Name, field.Type, size);
    }
    return defs;
}

QString TPacketBuilder::Xml()
{
    // The rows, their bytes and the text are never all held at once.
    QByteArray bytes = WriteDataPacket(Defs(), FStore.get(), {});
    FStore.reset();
    return QString::fromLatin1(bytes);
}

namespace {

// The packet's ASCII text widened to UTF-16 as it is read.
class TPacketTextSource : public ITextSource {
public:
    explicit TPacketTextSource(std::unique_ptr<TDataPacketPieces> pieces) : FPieces(std::move(pieces)) {}
    int64_t Length() const override { return int64_t(FPieces->Size()); }
    qsizetype Read(char16_t* to, qsizetype max) override
    {
        FBytes.resize(size_t(max));
        const size_t n = FPieces->Read(FBytes.data(), size_t(max));
        // One byte becomes one unit, which is why Length can report the size in bytes as the
        // length of the text. The cast to unsigned keeps a byte from being sign-extended.
        for (size_t i = 0; i < n; ++i)
            to[i] = char16_t(static_cast<unsigned char>(FBytes[i]));
        return qsizetype(n);
    }

private:
    std::unique_ptr<TDataPacketPieces> FPieces;
    std::vector<char> FBytes;
};

} // namespace

// The returned source takes over the rows, so it can outlive the builder, which holds none
// afterwards.
TextSourcePtr TPacketBuilder::Text()
{
    const TFieldDefs defs = Defs();
    return std::make_shared<TPacketTextSource>(std::make_unique<TDataPacketPieces>(defs, std::move(FStore), TPacketAttrs()));
}

} // namespace zentar::appserver
