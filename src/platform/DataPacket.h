// Reading and writing the DataSnap XML data packet of a data set.
#pragma once

#include "platform/DB.h"
#include "platform/TextPieces.h"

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
// in between: a data set's copy of another's records. With WhenSame, when
// every value would come back as it is, SameRecords is set and Content
// holds the definitions and parameters only: the records themselves can
// stand for the copy.
enum class TRecordSharing { Never, WhenSame };
struct TPacketCopy {
    TPacketContent Content;
    bool SameRecords = false;
};
TPacketCopy CopyThroughPacket(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params,
                              TRecordSharing sharing = TRecordSharing::Never);

// The text WriteDataPacket would write, in pieces: the rows are written as
// they are read, so the text is never held whole. Owns the records.
class TDataPacketPieces {
public:
    // Writes every row once to learn the size; raises Exception as
    // WriteDataPacket would.
    TDataPacketPieces(const TFieldDefs& defs, std::unique_ptr<TRecordStore> store, const TPacketAttrs& params);
    ~TDataPacketPieces();
    size_t Size() const { return FSize; }
    // Up to max bytes of the text that follows (ASCII); 0 at the end.
    size_t Read(char* to, size_t max);

private:
    struct TState;
    std::unique_ptr<TState> F;
    size_t FSize = 0;
};

// Writes a packet's text to a sink as its rows come: the text WriteDataPacket
// would write of all of them, the head at once, then the rows of each Write,
// then Finish's tail. Raises Exception as WriteDataPacket would.
class TDataPacketWriter {
public:
    TDataPacketWriter(const TFieldDefs& defs, const TPacketAttrs& params, ITextSink& sink);
    ~TDataPacketWriter();
    void Write(const TRecordStore& rows);
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// Reads a packet as its text comes, keeping only the part not read yet: the
// same definitions, records and errors as ReadDataPacket on the whole text
// (without honourDeclaredEncoding). Pieces are UTF-16 (a string's, as the
// wire brings it) or UTF-8.
class TDataPacketReader : public ITextSink {
public:
    TDataPacketReader();
    ~TDataPacketReader() override;
    void Expect(int64_t units) override;
    void Append(QStringView piece) override;
    void AppendUtf8(const char* data, size_t size);
    // The packet read; raises Exception "Paquete de datos XML inválido: …"
    // for a malformed or incomplete one. Only once.
    TPacketContent Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};
