// Reading and writing the DataSnap XML data packet of a data set.
#pragma once

#include "platform/DB.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

#include <memory>

struct TPacketContent {
    TFieldDefs FieldDefs;
    std::unique_ptr<TRecordStore> Store;
    TPacketAttrs Params; // METADATA/PARAMS attributes
};

// Parses a packet held as bytes. With honourDeclaredEncoding the encoding of
// the XML declaration applies (UTF-8 when none); otherwise the bytes are
// UTF-8 whatever the declaration says. Raises Exception
// "Paquete de datos XML inválido: <detail>" on a malformed packet.
TPacketContent ReadDataPacket(const char* data, size_t size, bool honourDeclaredEncoding);

// Writes the data fields of every stored record in stored order, ASCII only.
// With order, only those stored rows, in that order. Raises Exception for a
// date-time beyond any calendar (or not a number).
QByteArray WriteDataPacket(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params,
                           const std::vector<uint32_t>* order = nullptr);

// What writing the packet and reading it back would give, without the text
// in between: a data set's private copy of another's records.
TPacketContent CopyThroughPacket(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params);
