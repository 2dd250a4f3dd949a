/*
 * Keeps a data set whose records come from and go back to an XML data packet held as text, bytes
 * or a file. The loading methods lead to Adopt, which closes the data set, takes over definitions,
 * parameters and records, and leaves it closed for its caller to open. Packets are parsed before
 * Adopt runs, so one that fails to parse raises while the old data is still in place. Saving
 * always builds a full packet from the definitions, the stored records and the kept parameters.
 */
#include "platform/DBClient.h"

#include "platform/DataPacket.h"

#include <QFile>
#include <QSaveFile>

TClientDataSet::TClientDataSet(QObject* owner) : TDataSet(owner) {}

void TClientDataSet::OpenCursor()
{
    if (!HasPreparedData())
        throw Exception(QStringLiteral("Missing data provider or data packet"));
}

void TClientDataSet::CreateDataSet()
{
    // Definitions are checked before Close, so a bad one raises and leaves the open data set
    // alone.
    if (FieldDefs().Count() == 0)
        throw Exception(QStringLiteral("Field definitions are required to create a dataset"));
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs()[i]->DataType == ftUnknown || FieldDefs()[i]->Name.trimmed().isEmpty())
            throw Exception(QStringLiteral("Field definition %1 has no name or type").arg(i + 1));
    Close();
    FPacketParams.clear();
    SetPreparedData(std::make_unique<TRecordStore>(FieldDefs().Count()));
    Open();
}

void TClientDataSet::EmptyDataSet() { ClearRecords(); }

QByteArray TClientDataSet::XMLDataBytes() const
{
    return WriteDataPacket(FieldDefs(), Store(), FPacketParams);
}

QString TClientDataSet::XMLData() const
{
    const QByteArray b = XMLDataBytes();
    return QString::fromLatin1(b.constData(), b.size()); // the packet is ASCII
}

void TClientDataSet::LoadDataPacket(const char* data, size_t size, bool honourDeclaredEncoding)
{
    Adopt(ReadDataPacket(data, size, honourDeclaredEncoding));
}

void TClientDataSet::LoadDataPacket(TPacketContent content)
{
    Adopt(std::move(content));
}

void TClientDataSet::Adopt(TPacketContent content)
{
    // SetPreparedData needs the data set closed, hence the order. A null store in content would
    // make the next Open raise in OpenCursor.
    Close();
    FieldDefs().Assign(content.FieldDefs);
    FPacketParams = content.Params;
    SetPreparedData(std::move(content.Store));
}

void TClientDataSet::AssignDataFrom(const TClientDataSet& source)
{
    TPacketCopy copy
        = CopyThroughPacket(source.FieldDefs(), source.Store(), source.FPacketParams, TRecordSharing::WhenSame);
    if (!copy.SameRecords) {
        Adopt(std::move(copy.Content));
    } else {
        // Kept from the source before this data set lets go of its own,
        // which may be the same records.
        const std::shared_ptr<TRecordStore> records = source.SharedStore();
        Close();
        FieldDefs().Assign(copy.Content.FieldDefs);
        FPacketParams = copy.Content.Params;
        SetSharedData(records);
    }
    Open();
}

void TClientDataSet::Install(const char* data, size_t size, bool honourDeclaredEncoding)
{
    LoadDataPacket(data, size, honourDeclaredEncoding);
    Open();
}

void TClientDataSet::SetXMLData(const QString& xml)
{
    // The text is UTF-8 from here on, so the encoding named in its declaration no longer holds and
    // must not be applied.
    const QByteArray u = xml.toUtf8();
    Install(u.constData(), size_t(u.size()), false);
}

void TClientDataSet::SetXMLDataBytes(const QByteArray& bytes)
{
    Install(bytes.constData(), size_t(bytes.size()), true);
}

Variant TClientDataSet::Data() const
{
    if (!Active())
        return Null();
    return Variant(XMLData());
}

void TClientDataSet::SetData(const Variant& data)
{
    // Counterpart of Data, which gives Null for a closed data set: assigning that closes this one
    // too.
    if (data.IsNull() || data.IsEmpty()) {
        Close();
        return;
    }
    SetXMLData(data.ToString());
}

void TClientDataSet::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se puede abrir el archivo %1: %2").arg(fileName, f.errorString()));
    const QByteArray bytes = f.readAll();
    SetXMLDataBytes(bytes);
}

void TClientDataSet::SaveToFile(const QString& fileName) const
{
    // Written under a temporary name and renamed into place.
    QSaveFile f(fileName);
    const QByteArray bytes = XMLDataBytes();
    // The tests run in order, so commit is reached only after a full write; otherwise an existing
    // file keeps its content.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EInOutError(QStringLiteral("No se puede escribir el archivo %1: %2").arg(fileName, f.errorString()));
}
