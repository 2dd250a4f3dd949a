// The in-memory client data set and its XML data packet.
#pragma once

#include "platform/DB.h"

#include <QByteArray>
#include <QString>

struct TPacketContent;

class TClientDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject* owner = nullptr);

    // A new, empty, open data set with the field definitions.
    void CreateDataSet();
    // Removes every record; the data set stays open.
    void EmptyDataSet();

    // The XML data packet of every record, in stored order (ASCII text).
    QString XMLData() const;
    QByteArray XMLDataBytes() const;
    // Replaces definitions and records with a packet's and opens the data
    // set. A malformed packet raises and leaves the data set as it was.
    void SetXMLData(const QString& xml);
    void SetXMLDataBytes(const QByteArray& bytes); // honours the declared encoding

    // As SetXMLDataBytes(source.XMLDataBytes()), without the packet's text.
    void AssignDataFrom(const TClientDataSet& source);

    // The packet as a string Variant, so one data set's data loads into another.
    Variant Data() const;
    void SetData(const Variant& data);

    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName) const;

    // METADATA/PARAMS attributes read from the last packet, written back.
    const TPacketAttrs& PacketParams() const { return FPacketParams; }
    void SetPacketParams(const TPacketAttrs& p) { FPacketParams = p; }

protected:
    void OpenCursor() override;
    // Parses a packet into definitions and prepared records without
    // opening (providers of descendants fetch and then open).
    void LoadDataPacket(const char* data, size_t size, bool honourDeclaredEncoding);
    // The same, with a packet already read.
    void LoadDataPacket(TPacketContent content);

private:
    void Install(const char* data, size_t size, bool honourDeclaredEncoding);
    void Adopt(TPacketContent content);
    TPacketAttrs FPacketParams;
};
