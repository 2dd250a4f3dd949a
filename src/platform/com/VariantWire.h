// Conversion between the automation variant and its wire message, and the
// size and shape limits every transport applies.
#pragma once

#include "platform/TextPieces.h"
#include "platform/Variants.h"

#include <QString>
#include <QVector>

#include <cstdint>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
template <typename T> class RepeatedPtrField;
}
namespace zentar::wire {
class Variant;
}

// Nested arrays deeper than this are refused in both directions.
constexpr int VariantWireMaxDepth = 32;
// Largest call or reply either side sends or accepts, streamed (interface
// files are big).
constexpr int WireMaxMessageBytes = 1024 * 1024 * 1024;
// Largest single message either side accepts: what is larger travels as a
// stream, so nothing big is held for a session before it has logged in.
constexpr int WireMaxUnaryBytes = 4 * 1024 * 1024;
// Calls and replies larger than this go as a stream of chunks of this size.
constexpr int WireStreamThresholdBytes = 1024 * 1024;
constexpr int WireChunkBytes = 1024 * 1024;
// Strings of at least this many bytes leave a streamed message and follow it
// as raw chunks, copied once on each side.
constexpr int WireStreamedStringMinBytes = 64 * 1024;

// The long strings of a message that travel after it instead of inside it,
// in the order the message names them.
struct TStreamedStrings {
    // Sending: strings of at least this many bytes move out; 0 = none do.
    int64_t MinBytes = 0;
    QVector<QString> Strings;
    int64_t Bytes = 0; // their UTF-16LE bytes in all
    // Sending: the message variants they were taken from, so they can be put back.
    std::vector<zentar::wire::Variant*> Slots;
    // Strings made as they are sent (a text source a variant carried), by
    // position in Strings, whose entry stays empty; null for the others.
    // Empty when there are none.
    std::vector<TextSourcePtr> Sources;
    // Receiving: how many the message has used.
    qsizetype Used = 0;
    // Receiving: the first string went to a text sink as it came; the
    // variant that names it reads as unassigned.
    bool FirstDiverted = false;
    // Receiving: the call asked for its result's text ahead of the reply, so
    // a result that says text_sent reads as unassigned.
    bool TextAhead = false;

    TextSourcePtr SourceAt(qsizetype i) const { return size_t(i) < Sources.size() ? Sources[size_t(i)] : nullptr; }
    // The string's UTF-16LE bytes.
    int64_t BytesAt(qsizetype i) const
    {
        const TextSourcePtr source = SourceAt(i);
        return (source ? source->Length() : int64_t(Strings[i].size())) * 2;
    }

    static TStreamedStrings Outgoing()
    {
        TStreamedStrings s;
        s.MinBytes = WireStreamedStringMinBytes;
        return s;
    }
    // Puts every string back into its variant, for a message that goes whole.
    void Restore();
};

// Raise Exception for what cannot travel: object references (a text source
// travels as its string), unknown kinds, arrays nested too deep. With
// streamed, long strings move out into it.
void VariantToWire(const Variant& v, zentar::wire::Variant& out, TStreamedStrings* streamed = nullptr);
void VariantsToWire(const QVector<Variant>& values,
                    google::protobuf::RepeatedPtrField<zentar::wire::Variant>& out,
                    TStreamedStrings* streamed = nullptr);

// Raise Exception for malformed input: unknown type code, a value that does
// not match its type, arrays nested too deep or with impossible bounds, a
// streamed string that is missing or of another length.
Variant VariantFromWire(const zentar::wire::Variant& w, TStreamedStrings* streamed = nullptr);
QVector<Variant> VariantsFromWire(const google::protobuf::RepeatedPtrField<zentar::wire::Variant>& in,
                                  TStreamedStrings* streamed = nullptr);
// Raises Exception when the message left streamed strings unused.
void CheckStreamedStringsUsed(const TStreamedStrings& streamed);

// Message bytes, refusing messages over WireMaxMessageBytes.
std::string SerializeWireMessage(const google::protobuf::MessageLite& message);
// Raises Exception when the bytes are not a well-formed message of that kind.
void ParseWireMessage(const std::string& bytes, google::protobuf::MessageLite& message);
// Raises Exception when the message is over WireMaxMessageBytes.
void CheckWireMessageSize(const google::protobuf::MessageLite& message);
