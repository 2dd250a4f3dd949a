/*
 * Cuts a message that is over the streaming threshold, together with the texts taken out of it,
 * into parts, and puts it together again on the receiving side. The writer gives the head first,
 * then the serialized message, then one text after another; the reader takes its totals from the
 * head and holds the later chunks against them. Chunks must therefore be added in the order they
 * were produced, and Finish hands over the result once the announced total has come. The first
 * text can go to a sink as it arrives instead of being stored.
 */
#include "platform/com/WireStream.h"

#include "platform/SysUtils.h"
#include "zentar.pb.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

using zentar::wire::StreamHead;
using zentar::wire::StreamPart;

[[noreturn]] void Malformed(const QString& what)
{
    throw Exception(QStringLiteral("Mensaje del servidor de aplicaciones mal formado: %1").arg(what));
}

[[noreturn]] void TooLarge(int64_t bytes)
{
    throw Exception(QStringLiteral("El mensaje de %1 bytes excede el límite de %2 bytes del servidor de "
                                   "aplicaciones").arg(qlonglong(bytes)).arg(WireMaxMessageBytes));
}

// UTF-16 code units as little-endian bytes, whatever this machine's order.
void CopyUtf16Le(const QChar* from, qsizetype units, char* to)
{
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(to, from, size_t(units) * 2);
    } else {
        for (qsizetype i = 0; i < units; ++i)
            qToLittleEndian<uint16_t>(from[i].unicode(), to + 2 * i);
    }
}

// The next units of a text source, as little-endian bytes. Raises
// Exception when the source ends before them.
void ReadSourceUtf16Le(ITextSource& source, qsizetype units, char* to)
{
    // The units are read straight into the chunk's bytes, which avoids a second buffer; on a
    // big-endian machine they are then turned around in place, one by one.
    auto* text = reinterpret_cast<char16_t*>(to); // a chunk's buffer is suitably aligned
    for (qsizetype done = 0; done < units;) {
        const qsizetype n = source.Read(text + done, units - done);
        // A source may return fewer units than asked for, so the loop goes on until it has them
        // all. Zero counts as the end of the text: without this check the loop would never finish,
        // and the head has already promised the full length.
        if (n <= 0)
            throw Exception(QStringLiteral("El texto de la respuesta terminó antes de lo anunciado"));
        done += n;
    }
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        for (qsizetype i = 0; i < units; ++i)
            qToLittleEndian<uint16_t>(text[i], to + 2 * i);
}

} // namespace

int64_t WireMessageBytes(const google::protobuf::MessageLite& message, const TStreamedStrings& strings)
{
    return int64_t(message.ByteSizeLong()) + strings.Bytes;
}

// A message of exactly WireStreamThresholdBytes still travels whole; one byte more makes it a
// stream. The hard limit is tested first, so an oversized message fails here before any part of it
// is produced.
bool TravelsAsStream(const google::protobuf::MessageLite& message, const TStreamedStrings& strings)
{
    const int64_t bytes = WireMessageBytes(message, strings);
    if (bytes > WireMaxMessageBytes)
        TooLarge(bytes);
    return bytes > WireStreamThresholdBytes;
}

QString StreamBeforeLoginText()
{
    return QStringLiteral("El servidor de aplicaciones no acepta mensajes de más de %1 bytes antes de iniciar "
                          "sesión").arg(WireStreamThresholdBytes);
}

bool StreamHeadIsSmall(const StreamHead& head)
{
    // Each size is compared on its own before it is added, because the head comes from the peer
    // and the sum is unsigned 64-bit. A message of 10 bytes with a string of 2^64 - 10 would
    // otherwise add up to 0 and pass as small.
    if (head.message_bytes() > uint64_t(WireStreamThresholdBytes))
        return false;
    uint64_t bytes = head.message_bytes();
    for (const uint64_t b : head.string_bytes()) {
        if (b > uint64_t(WireStreamThresholdBytes))
            return false;
        bytes += b;
    }
    return bytes <= uint64_t(WireStreamThresholdBytes);
}

TWireStreamWriter::TWireStreamWriter(const google::protobuf::MessageLite& message, const TStreamedStrings& strings,
                                     const std::string& sessionId)
    : FStrings(strings), FSessionId(sessionId)
{
    // The message is serialized once, up front, so that the head can announce its exact size. The
    // strings are only referenced and are read when their turn comes.
    message.SerializeToString(&FMessage);
}

bool TWireStreamWriter::Next(StreamPart& part)
{
    if (!FHeadSent) {
        FHeadSent = true;
        StreamHead* head = part.mutable_head();
        // The caller may pass the same part on every call, so sizes left from an earlier head have
        // to go before new ones are added.
        head->Clear();
        head->set_session_id(FSessionId);
        head->set_message_bytes(FMessage.size());
        for (qsizetype i = 0; i < FStrings.Strings.size(); ++i)
            head->add_string_bytes(uint64_t(FStrings.BytesAt(i)));
        return true;
    }
    if (FMessageSent < FMessage.size()) {
        const size_t n = std::min(FMessage.size() - FMessageSent, size_t(WireChunkBytes));
        part.mutable_chunk()->assign(FMessage, FMessageSent, n);
        FMessageSent += n;
        return true;
    }
    // Empty strings send no chunk.
    while (FString < FStrings.Strings.size() && FStringSent == FStrings.BytesAt(FString)) {
        ++FString;
        FStringSent = 0;
    }
    if (FString >= FStrings.Strings.size())
        return false;
    // A chunk carries units of one string only and never half a unit. A string of WireChunkBytes +
    // 10 bytes, with an even WireChunkBytes, goes out as one full chunk and one of 10 bytes.
    const qsizetype units = qsizetype(std::min<int64_t>((FStrings.BytesAt(FString) - FStringSent) / 2, WireChunkBytes / 2));
    std::string& chunk = *part.mutable_chunk();
    chunk.resize(size_t(units) * 2);
    // A source gets no offset, so it has to continue where its previous read ended; a kept string
    // is addressed through FStringSent, halved because that counts bytes and not units.
    if (const TextSourcePtr source = FStrings.SourceAt(FString))
        ReadSourceUtf16Le(*source, units, chunk.data());
    else
        CopyUtf16Le(FStrings.Strings[FString].constData() + FStringSent / 2, units, chunk.data());
    FStringSent += int64_t(units) * 2;
    return true;
}

// Every size in the head is checked before anything is reserved for it. FTotal grows along with
// the checks and later bounds what Add accepts.
TWireStreamReader::TWireStreamReader(const StreamHead& head)
{
    if (head.message_bytes() > uint64_t(WireMaxMessageBytes))
        TooLarge(int64_t(head.message_bytes()));
    FMessageBytes = int64_t(head.message_bytes());
    FTotal = FMessageBytes;
    // Only long strings leave their message.
    if (head.string_bytes_size() > WireMaxMessageBytes / WireStreamedStringMinBytes)
        Malformed(QStringLiteral("demasiados textos enviados aparte"));
    FStringBytes.reserve(size_t(head.string_bytes_size()));
    for (const uint64_t bytes : head.string_bytes()) {
        if (bytes % 2 != 0)
            Malformed(QStringLiteral("texto UTF-16 de longitud impar"));
        // The first comparison guards the second: once bytes is known to be within the limit, the
        // cast and the sum cannot overflow. For the error text the size is capped at one over the
        // limit for the same reason.
        if (bytes > uint64_t(WireMaxMessageBytes) || FTotal + int64_t(bytes) > WireMaxMessageBytes)
            TooLarge(FTotal + int64_t(std::min<uint64_t>(bytes, uint64_t(WireMaxMessageBytes) + 1)));
        FStringBytes.push_back(int64_t(bytes));
        FTotal += int64_t(bytes);
    }
    // Only one chunk's worth is reserved at first; a longer message grows as its bytes really
    // arrive.
    FMessage.reserve(size_t(std::min<int64_t>(FMessageBytes, WireChunkBytes)));
    // Untouched until written, so an announced length costs no memory yet.
    FStrings.reserve(qsizetype(FStringBytes.size()));
    for (const int64_t bytes : FStringBytes)
        FStrings.append(QString(qsizetype(bytes / 2), Qt::Uninitialized));
}

void TWireStreamReader::Add(const StreamPart& part)
{
    if (part.part_case() != StreamPart::kChunk)
        Malformed(QStringLiteral("parte de un mensaje en partes que no es un fragmento"));
    const std::string& chunk = part.chunk();
    // Comparing with what is still missing, before anything is stored, is what lets AddStringBytes
    // go through the strings without a bounds check of its own.
    if (int64_t(chunk.size()) > FTotal - FReceived)
        Malformed(QStringLiteral("mensaje en partes más largo de lo anunciado"));
    const char* data = chunk.data();
    int64_t left = int64_t(chunk.size());
    // One chunk may hold the end of the message and the start of the strings. With 100 message
    // bytes missing, a chunk of 150 gives 100 to FMessage and 50 to the strings.
    const int64_t forMessage = std::min(left, FMessageBytes - int64_t(FMessage.size()));
    if (forMessage > 0) {
        FMessage.append(data, size_t(forMessage));
        data += forMessage;
        left -= forMessage;
    }
    // The sink is chosen once, as soon as the message is whole and before the rest of this chunk
    // is handed on; otherwise the first bytes of the string could land in FStrings[0] instead of
    // the sink. Expect is told code units, hence the division by 2.
    if (int64_t(FMessage.size()) == FMessageBytes && !FSinkChosen) {
        FSinkChosen = true;
        if (FChooseSink && !FStringBytes.empty())
            FSink = FChooseSink(FMessage, FStringBytes.front());
        if (FSink) {
            FSink->Expect(FStringBytes.front() / 2);
            FSinkBytes.emplace(*FSink);
            FStrings[0] = QString(); // never filled
        }
    }
    AddStringBytes(data, left);
    FReceived += int64_t(chunk.size());
}

// Has to be called before the chunk that completes the message is added, since the choice is made
// there and not repeated.
void TWireStreamReader::DivertFirstString(TChooseSink choose)
{
    FChooseSink = std::move(choose);
}

void TUtf16LeToSink::Add(const char* data, int64_t size)
{
    // A byte held from the previous piece counts towards this one. With one held, 4 new bytes make
    // 2 units: the held byte pairs with the first, the next two are copied, and the last is held
    // in turn.
    QString piece(qsizetype((size + (FOddByte ? 1 : 0)) / 2), Qt::Uninitialized);
    char* to = reinterpret_cast<char*>(piece.data());
    if (FOddByte && size > 0) {
        to[0] = *FOddByte;
        to[1] = data[0];
        ++data;
        --size;
        to += 2;
        FOddByte.reset();
    }
    memcpy(to, data, size_t(size & ~int64_t(1)));
    if (size & 1)
        FOddByte = data[size - 1];
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        for (QChar& c : piece)
            c = QChar(qFromLittleEndian<uint16_t>(&c));
    if (!piece.isEmpty())
        FSink.Append(piece);
}

void TTextPartWriter::Append(QStringView piece)
{
    const size_t at = FPending.size();
    FPending.resize(at + size_t(piece.size()) * 2);
    CopyUtf16Le(piece.data(), piece.size(), FPending.data() + at);
    // Whole chunks leave at once and less than a chunk stays in FPending, so the text is complete
    // only after a final Flush.
    while (FPending.size() >= size_t(WireChunkBytes))
        Send(size_t(WireChunkBytes));
}

void TTextPartWriter::Flush()
{
    if (!FPending.empty())
        Send(FPending.size());
}

void TTextPartWriter::Send(size_t bytes)
{
    StreamPart part;
    part.set_text(FPending.substr(0, bytes));
    // The bytes leave FPending before the write, so a part that fails is not sent again by a later
    // call.
    FPending.erase(0, bytes);
    if (!FWrite(part))
        throw Exception(QStringLiteral("El cliente dejó de leer la respuesta"));
}

void TWireStreamReader::AddStringBytes(const char* data, int64_t size)
{
    // Add has checked that the announced strings have room for all of it.
    while (size > 0) {
        // Steps over full strings and empty ones alike. It stops in time because size is above
        // zero only while some announced string still has room.
        while (FStringFilled == FStringBytes[size_t(FCurrent)]) {
            ++FCurrent;
            FStringFilled = 0;
        }
        // The bytes may end in the middle of a code unit, which the next chunk then completes.
        // That is why the byte order is left alone here and turned in Finish.
        const int64_t n = std::min(size, FStringBytes[size_t(FCurrent)] - FStringFilled);
        if (FCurrent == 0 && FSinkBytes)
            FSinkBytes->Add(data, n);
        else
            memcpy(reinterpret_cast<char*>(FStrings[FCurrent].data()) + FStringFilled, data, size_t(n));
        FStringFilled += n;
        data += n;
        size -= n;
    }
}

void TWireStreamReader::TakeStrings(TStreamedStrings&& sent)
{
    QVector<QString>& strings = sent.Strings;
    // Allowed only at the exact point where the message is complete and no string byte has come,
    // so that strings handed over never mix with strings received in chunks.
    if (FReceived != FMessageBytes || strings.size() != qsizetype(FStringBytes.size()))
        Malformed(QStringLiteral("textos enviados aparte que no son los anunciados"));
    for (qsizetype i = 0; i < strings.size(); ++i)
        if (sent.BytesAt(i) != FStringBytes[size_t(i)])
            Malformed(QStringLiteral("textos enviados aparte que no son los anunciados"));
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) // Finish turns them from little-endian
        for (QString& s : strings)
            for (QChar& c : s)
                c = QChar(qToLittleEndian<uint16_t>(c.unicode()));
    FStrings = std::move(strings);
    FSources = std::move(sent.Sources);
    // strings refers into sent, so this reset has to come after both moves; it leaves the sender
    // with an empty set.
    sent = TStreamedStrings();
    // Counts the strings as received, which lets Finish pass its completeness check.
    FReceived = FTotal;
}

void TWireStreamReader::Finish(google::protobuf::MessageLite& message, TStreamedStrings& strings)
{
    if (!Complete())
        Malformed(QStringLiteral("mensaje en partes incompleto: %1 de %2 bytes")
                      .arg(qlonglong(FReceived))
                      .arg(qlonglong(FTotal)));
    if (!message.ParseFromString(FMessage))
        Malformed(QStringLiteral("no es un mensaje %1 válido").arg(QString::fromStdString(message.GetTypeName())));
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
        for (QString& s : FStrings)
            for (QChar& c : s)
                c = QChar(qFromLittleEndian<uint16_t>(&c));
    }
    if (FSinkBytes && !FSinkBytes->Whole())
        Malformed(QStringLiteral("texto UTF-16 de longitud impar"));
    // The strings are moved out of the reader, so Finish gives its result once. Bytes is summed
    // from the announced sizes and so includes a diverted first string, whose entry in Strings is
    // empty.
    strings = TStreamedStrings();
    strings.Strings = std::move(FStrings);
    strings.Sources = std::move(FSources);
    strings.FirstDiverted = FSink != nullptr;
    for (const int64_t bytes : FStringBytes)
        strings.Bytes += bytes;
}

void CarryOverTheWire(const google::protobuf::MessageLite& sent, TStreamedStrings& sentStrings,
                      google::protobuf::MessageLite& received, TStreamedStrings& receivedStrings)
{
    if (!TravelsAsStream(sent, sentStrings)) {
        // On this path only the message itself is serialized and receivedStrings comes back empty,
        // so the texts held apart must be back in the message first.
        sentStrings.Restore();
        ParseWireMessage(SerializeWireMessage(sent), received);
        receivedStrings = TStreamedStrings();
        return;
    }
    TWireStreamWriter writer(sent, sentStrings);
    StreamPart part;
    // The first part is the head, and the reader copies its sizes, so the same part can be reused
    // for the chunks.
    writer.Next(part);
    TWireStreamReader reader(part.head());
    // The message goes part by part as over the network; the long strings,
    // already in this process, change hands instead of being copied: a
    // large data packet is not held twice.
    while (!writer.MessageSent() && writer.Next(part))
        reader.Add(part);
    reader.TakeStrings(std::move(sentStrings));
    reader.Finish(received, receivedStrings);
}
