#include "Packet.h"

#include "framework/SqlValues.h"
#include "platform/DataPacket.h"

#include <QSqlError>
#include <QSqlField>

namespace zentar::appserver {

TPacketBuilder::TPacketBuilder(QVector<TPacketField> fields)
    : FFields(std::move(fields)), FWidest(FFields.size(), 1), FStore(std::make_unique<TRecordStore>(int(FFields.size())))
{
}

TPacketBuilder::~TPacketBuilder() = default;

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
    case TStorageKind::Float:
        cell.D = (type == ftDate || type == ftDateTime || type == ftTimeStamp || type == ftTime) ? QtToDateTime(value)
                                                                                                : value.toDouble();
        break;
    case TStorageKind::Text: {
        const QString text = value.toString();
        FWidest[field] = std::max<int>(FWidest[field], int(text.size()));
        const QByteArray utf8 = text.toUtf8();
        FStore->SetBytes(cell, utf8.constData(), size_t(utf8.size()));
        return; // SetBytes clears the null mark
    }
    case TStorageKind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        FStore->SetBytes(cell, bytes.constData(), size_t(bytes.size()));
        return;
    }
    case TStorageKind::None:
        return;
    }
    cell.Null = false;
}

void TPacketBuilder::AddRow(const QVariantList& values)
{
    FStore->AppendRow();
    const size_t r = FStore->RowCount() - 1;
    for (int f = 0; f < FFields.size() && f < values.size(); ++f)
        SetCell(f, values[f], FStore->Row(r)[f]);
}

void TPacketBuilder::AddQueryRow(const QSqlQuery& query)
{
    FStore->AppendRow();
    const size_t r = FStore->RowCount() - 1;
    for (int f = 0; f < FFields.size(); ++f)
        SetCell(f, query.value(f), FStore->Row(r)[f]); // the row pointer may move as the arena grows
}

void TPacketBuilder::AddQueryRows(QSqlQuery& query)
{
    while (query.next())
        AddQueryRow(query);
    // A read that stops on an error must not pass for the whole result.
    if (query.lastError().isValid())
        throw Exception(QStringLiteral("Error de base de datos: %1").arg(query.lastError().databaseText()));
}

size_t TPacketBuilder::RowCount() const
{
    return FStore->RowCount();
}

QString TPacketBuilder::Xml() const
{
    TFieldDefs defs;
    for (int f = 0; f < FFields.size(); ++f) {
        const TPacketField& field = FFields[f];
        const int size = IsStringType(field.Type) && field.Size <= 0 ? FWidest[f] : field.Size;
        defs.Add(field.Name, field.Type, size);
    }
    return QString::fromLatin1(WriteDataPacket(defs, FStore.get(), {}));
}

} // namespace zentar::appserver
