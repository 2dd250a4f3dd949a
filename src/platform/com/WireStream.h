// Calls and replies too large for one message: a head, then the message with
// its long strings left out, then those strings, in chunks of WireChunkBytes.
// Each side copies the strings once (from its own text into a chunk, from a
// chunk into its own text).
#pragma once

#include "platform/com/VariantWire.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zentar::wire {
class StreamHead;
class StreamPart;
}

// The bytes a message and its left-out strings take together.
int64_t WireMessageBytes(const google::protobuf::MessageLite& message, const TStreamedStrings& strings);
// Whether they travel as a stream (over WireStreamThresholdBytes). Raises
// Exception when they are over WireMaxMessageBytes.
bool TravelsAsStream(const google::protobuf::MessageLite& message, const TStreamedStrings& strings);
// What a session that has not logged in gets for a streamed call.
QString StreamBeforeLoginText();
// Whether a streamed call's head announces no more than a unary call may be.
bool StreamHeadIsSmall(const zentar::wire::StreamHead& head);

// UTF-16LE bytes to a text sink as they come; a code unit cut between two
// pieces is put together.
class TUtf16LeToSink {
public:
    explicit TUtf16LeToSink(ITextSink& sink) : FSink(sink) {}
    void Add(const char* data, int64_t size);
    // Whether no half code unit is left over.
    bool Whole() const { return !FOddByte; }

private:
    ITextSink& FSink;
    std::optional<char> FOddByte;
};

// A text_result call's result text as StreamPart.text parts of about a
// chunk each, written to the stream as it comes. Raises Exception when the
// peer stops reading.
class TTextPartWriter : public ITextSink {
public:
    using TWrite = std::function<bool(const zentar::wire::StreamPart& part)>;
    explicit TTextPartWriter(TWrite write) : FWrite(std::move(write)) {}
    void Append(QStringView piece) override;
    // Sends what is still held.
    void Flush();

private:
    void Send(size_t bytes);
    TWrite FWrite;
    std::string FPending;
};

class TWireStreamWriter {
public:
    // Both must outlive the writer. sessionId goes in the head (requests).
    TWireStreamWriter(const google::protobuf::MessageLite& message, const TStreamedStrings& strings,
                      const std::string& sessionId = std::string());
    // The next part; false once every part has been given.
    bool Next(zentar::wire::StreamPart& part);
    // Whether every part but the strings' has been given.
    bool MessageSent() const { return FHeadSent && FMessageSent == FMessage.size(); }

private:
    const TStreamedStrings& FStrings;
    std::string FSessionId;
    std::string FMessage;
    bool FHeadSent = false;
    size_t FMessageSent = 0;
    qsizetype FString = 0;      // the string being sent
    int64_t FStringSent = 0;    // its bytes already sent
};

class TWireStreamReader {
public:
    // Raises Exception for a head whose sizes are beyond the limits.
    explicit TWireStreamReader(const zentar::wire::StreamHead& head);
    // Raises Exception for a part that is not a chunk or goes beyond the head.
    void Add(const zentar::wire::StreamPart& part);
    // The announced strings themselves (texts or their sources), from a
    // sender in this process, once the message's own bytes have come;
    // raises Exception unless they are what the head announced.
    void TakeStrings(TStreamedStrings&& sent);
    // Once the message's bytes have come, choose is asked with them and the
    // first string's announced bytes; the first string's text then goes to
    // the sink it returns (if any) as it comes, instead of being kept.
    using TChooseSink = std::function<ITextSink*(const std::string& message, int64_t firstStringBytes)>;
    void DivertFirstString(TChooseSink choose);
    bool Complete() const { return FReceived == FTotal; }
    int64_t ReceivedBytes() const { return FReceived; }
    int64_t TotalBytes() const { return FTotal; } // as the head announced
    // The message and its strings; raises Exception when incomplete or malformed.
    void Finish(google::protobuf::MessageLite& message, TStreamedStrings& strings);

private:
    void AddStringBytes(const char* data, int64_t size);

    int64_t FMessageBytes = 0;
    std::vector<int64_t> FStringBytes;
    int64_t FTotal = 0;
    int64_t FReceived = 0;
    std::string FMessage;
    QVector<QString> FStrings;
    std::vector<TextSourcePtr> FSources;
    TChooseSink FChooseSink;
    bool FSinkChosen = false;
    ITextSink* FSink = nullptr; // where the first string goes, when diverted
    std::optional<TUtf16LeToSink> FSinkBytes;
    qsizetype FCurrent = 0;    // the string being filled
    int64_t FStringFilled = 0; // its bytes already there
};

// The message as the other side would receive it, through the same unary or
// streamed path a network transport takes; for the in-process transport.
void CarryOverTheWire(const google::protobuf::MessageLite& sent, TStreamedStrings& sentStrings,
                      google::protobuf::MessageLite& received, TStreamedStrings& receivedStrings);
