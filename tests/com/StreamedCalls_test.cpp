// Calls and replies around the size where they leave the unary path: they
// arrive whole over both transports, and over gRPC they take the path their
// size calls for.
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/InvokeDispatch.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "support/CollectedText.h"
#include "support/RaisedText.h"
#include "zentar.pb.h"

#include <gtest/gtest.h>

namespace {

// Sends texts in messages sized to the byte around the streaming threshold, and checks both that
// they arrive whole and which path they took. SizedTo finds the text length for a wanted size
// through the two measuring functions, which build the same messages as the calls. The fixture
// opens a connection for each pair of transport and size, and over gRPC the tests compare the
// server's counters before and after a call. The last test needs no server: it cuts a request into
// stream parts, spoils them and expects the reader to refuse.
enum class TTransportKind { InProcess, Grpc };

// Bytes of Take(text, pad) as the transport measures the request.
int64_t TakeRequestBytes(qsizetype chars, uint8_t pad)
{
    const QVector<Variant> args{QString(chars, QChar('a')), Variant(pad)};
    zentar::wire::InvokeRequest request;
    TStreamedStrings strings = TStreamedStrings::Outgoing();
    BuildInvokeRequest(QString(), "Take", args, request, &strings);
    // The message and the strings set apart from it are measured together.
    return WireMessageBytes(request, strings);
}

// Bytes of Make(n)'s reply as the server measures it.
int64_t MakeReplyBytes(qsizetype chars, uint8_t pad)
{
    zentar::wire::InvokeReply reply;
    TStreamedStrings strings = TStreamedStrings::Outgoing();
    VariantToWire(QString(chars, QChar('a')), *reply.mutable_result(), &strings);
    // The reply carries the arguments back beside the result, so they count towards its size, and
    // the pad can adjust it.
    VariantsToWire({Variant(int32_t(chars)), Variant(pad)}, *reply.mutable_args(), &strings);
    return WireMessageBytes(reply, strings);
}

// The text length and pad (a byte whose encoding is 1 or 2 bytes long) that
// make a message of exactly target bytes.
std::pair<qsizetype, uint8_t> SizedTo(int64_t target, int64_t (*bytes)(qsizetype, uint8_t))
{
    // Text grows by two bytes a character, so length alone reaches every other size. The second
    // pad adds one byte and so reaches the sizes in between.
    for (const uint8_t pad : {uint8_t(1), uint8_t(200)}) {
        // Starts from two bytes a character and corrects by half the difference. For a target of
        // 1000 it tries 500 characters; if that measured 1030 bytes, the next try would be 485. It
        // repeats because the length fields can change size with the text.
        qsizetype chars = qsizetype(target / 2);
        for (int i = 0; i < 4; ++i)
            chars += qsizetype((target - bytes(chars, pad)) / 2);
        if (bytes(chars, pad) == target)
            return {chars, pad};
    }
    ADD_FAILURE() << "no text gives " << target << " bytes";
    // The failure above does not stop the test; the callers' ASSERT_EQ on the size does.
    return {0, 0};
}

struct TSizeCase {
    const char* Name;
    int64_t Bytes;
    bool Streamed;
};

// The threshold itself still goes by the unary path; one byte more is streamed. Streamed describes
// gRPC alone, as the tests check no path in process.
const TSizeCase SizeCases[] = {
    {"Small", 1000, false},
    {"AtThreshold", WireStreamThresholdBytes, false},
    {"OneByteOver", WireStreamThresholdBytes + 1, true},
    // Several chunks and a last one that is not full.
    {"Large", 37 * int64_t(WireChunkBytes) + 12345, true},
};

class StreamedCallsTest : public ::testing::TestWithParam<std::tuple<TTransportKind, TSizeCase>> {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        Server(); // registers the test classes for both transports
        FConnection.Open(Grpc() ? QStringLiteral("127.0.0.1:%1").arg(Server().Port()) : QString(), TestServerName);
    }
    void TearDown() override
    {
        FConnection.Close();
        CoUninitialize();
    }
    static bool Grpc() { return std::get<0>(GetParam()) == TTransportKind::Grpc; }
    static const TSizeCase& Size() { return std::get<1>(GetParam()); }

    static GrpcAutomationServer& Server() { return SharedTestGrpcServer(); }
    TAutomationConnection FConnection;
};

TEST_P(StreamedCallsTest, ArgumentArrivesWhole)
{
    const auto [chars, pad] = SizedTo(Size().Bytes, TakeRequestBytes);
    ASSERT_EQ(TakeRequestBytes(chars, pad), Size().Bytes);
    const QString text = PatternText(chars);
    // The server is shared between tests, so its counters carry over and just the differences are
    // compared.
    const TGrpcServerStats before = Server().Stats();

    QVector<Variant> args{text, Variant(pad)};
    const Variant hash = FConnection.AppServer()->Invoke("Take", args);

    // Halving keeps an unsigned 64-bit hash within int64_t: the largest, 2^64 - 1, becomes 2^63 -
    // 1.
    EXPECT_EQ(hash.ToInt64(), int64_t(qHash(text) / 2));
    EXPECT_TRUE(VarIsEmpty(args[0])) << "the argument comes back as the server left it";
    EXPECT_EQ(args[1].ToInt(), pad);
    if (Grpc()) {
        const TGrpcServerStats after = Server().Stats();
        EXPECT_EQ(after.StreamedCalls - before.StreamedCalls, Size().Streamed ? 1 : 0);
        // Two bytes a character is the least that a streamed text can take; the rest of the
        // message comes on top.
        EXPECT_GE(after.StreamedBytesRead - before.StreamedBytesRead, Size().Streamed ? chars * 2 : 0);
    }
}

TEST_P(StreamedCallsTest, ResultArrivesWhole)
{
    const auto [chars, pad] = SizedTo(Size().Bytes, MakeReplyBytes);
    ASSERT_EQ(MakeReplyBytes(chars, pad), Size().Bytes);
    const TGrpcServerStats before = Server().Stats();

    QVector<Variant> args{Variant(int32_t(chars)), Variant(pad)};
    const Variant result = FConnection.AppServer()->Invoke("Make", args);

    ASSERT_TRUE(result.IsString());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of megabytes.
    EXPECT_TRUE(result.RawString() == PatternText(chars));
    EXPECT_EQ(args[0].ToInt(), chars);
    if (Grpc()) {
        const TGrpcServerStats after = Server().Stats();
        // The request holds two small numbers, so it stays unary however large the reply is.
        EXPECT_EQ(after.StreamedCalls - before.StreamedCalls, 0);
        EXPECT_EQ(after.StreamedReplies - before.StreamedReplies, Size().Streamed ? 1 : 0);
    }
}

TEST_P(StreamedCallsTest, ResultTextArrivesInPiecesAsTheWholeString)
{
    const auto [chars, pad] = SizedTo(Size().Bytes, MakeReplyBytes);
    // The same text whole or made as it is sent; read whole or in pieces.
    for (const char* method : {"Make", "MakeLater"}) {
        QVector<Variant> args{Variant(int32_t(chars)), Variant(pad)};
        const Variant whole = FConnection.AppServer()->Invoke(method, args);
        EXPECT_TRUE(whole.IsString() && whole.RawString() == PatternText(chars)) << method;
        TCollectedText pieces;
        ASSERT_TRUE(FConnection.AppServer()->InvokeText(method, args, pieces)) << method;
        EXPECT_TRUE(pieces.Text == PatternText(chars)) << method;
        EXPECT_EQ(args[0].ToInt(), chars);
        EXPECT_EQ(args[1].ToInt(), pad);
        // Asked just of replies well over four chunks, where more than four pieces show that the
        // text was not put together first.
        if (Grpc() && Size().Streamed && Size().Bytes > 4 * WireChunkBytes) {
            EXPECT_GT(pieces.Pieces, 4) << method << ": the text came as it was sent";
        }
    }
    TCollectedText none;
    QVector<Variant> args{Variant(int32_t(7))};
    EXPECT_FALSE(FConnection.AppServer()->InvokeText("Count", args, none));
    EXPECT_EQ(none.Pieces, 0);
}

// A string inside an array argument of the reply taken as it comes; the
// call's result and the array's other elements as a plain call gives them.
TEST_P(StreamedCallsTest, ReplyElementTextArrivesInPiecesBesideTheResult)
{
    // Roughly the size of the case: the lead and the other fields come on top. That is why the
    // path is not checked here.
    const qsizetype chars = qsizetype(Size().Bytes / 2);
    const int longLead = int(WireStreamedStringMinBytes); // travels apart before the text
    // A lead as long as the text: only its place tells the two apart.
    for (const bool later : {false, true})
        for (const int lead : {2, longLead, int(chars)}) {
            SCOPED_TRACE(testing::Message() << (later ? "made as sent" : "whole") << ", lead " << lead);
            QVector<Variant> args{Variant(int32_t(chars)), Variant(later), Variant(int32_t(lead))};
            TCollectedText pieces;
            Variant result;
            // The place means argument 1, element 1. Argument 1 goes in as a flag and comes back
            // as an array of lead, text and "fin". As the text is not the call's result, that
            // result comes back through the last parameter.
            ASSERT_TRUE(FConnection.AppServer()->InvokeText("MakeInReply", args, pieces, TTextPlace{1, 1}, &result));
            EXPECT_EQ(result.ToInt(), 42);
            EXPECT_TRUE(pieces.Text == PatternText(chars));
            ASSERT_TRUE(args[1].IsArray());
            EXPECT_EQ(args[1].ArrayCount(), 3);
            EXPECT_TRUE(args[1][0].RawString() == QString(lead, QChar('l')));
            EXPECT_TRUE(VarIsEmpty(args[1][1])) << "the text went to the sink";
            EXPECT_EQ(args[1][2].RawString(), QStringLiteral("fin"));
            if (Grpc() && Size().Streamed && Size().Bytes > 4 * WireChunkBytes && lead == 2) {
                EXPECT_GT(pieces.Pieces, 4) << "the text came as it was sent";
            }
        }
    // An element that is no string: nothing sent, the reply as it is.
    TCollectedText none;
    // An element past the three there are, an argument passed as a number, and a negative element.
    for (const TTextPlace place : {TTextPlace{1, 5}, TTextPlace{0, 0}, TTextPlace{1, -1}}) {
        QVector<Variant> args{Variant(int32_t(3)), Variant(false), Variant(int32_t(2))};
        EXPECT_FALSE(FConnection.AppServer()->InvokeText("MakeInReply", args, none, place));
        // With nothing sent to the sink, the text must still be in its place in the array.
        EXPECT_TRUE(args[1][1].RawString() == PatternText(3));
    }
    EXPECT_EQ(none.Pieces, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamedCallsTest,
    ::testing::Combine(::testing::Values(TTransportKind::InProcess, TTransportKind::Grpc),
                       ::testing::ValuesIn(SizeCases)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == TTransportKind::Grpc ? "Grpc" : "InProcess") + "_"
            + std::get<1>(info.param).Name;
    });

// ---------------------------------------------------------------- the stream codec on its own

// A streamed message cut, padded or announced wrongly is refused.
TEST(WireStreamReaderTest, RefusesWhatDoesNotMatchItsHead)
{
    zentar::wire::InvokeRequest request;
    TStreamedStrings strings = TStreamedStrings::Outgoing();
    // The first text has 3/4 of a chunk's size in characters, so 1.5 chunks in bytes, and is cut
    // across a chunk boundary.
    BuildInvokeRequest(QString(), "Take", {PatternText(3 * WireChunkBytes / 4), QStringLiteral("short")}, request,
                       &strings);
    std::vector<zentar::wire::StreamPart> parts(1);
    TWireStreamWriter writer(request, strings, "id");
    while (writer.Next(parts.back()))
        parts.emplace_back();
    // The loop adds an empty part for Next to fill, and the last one stays unused when Next
    // returns false.
    parts.pop_back();
    ASSERT_GT(parts.size(), 3u);

    // Follows the receiver's order: the head opens the reader, the other parts are added, Finish
    // gives out the message and its strings, and the variants then claim those strings. The final
    // check refuses strings left unclaimed. A spoilt message may fail at any of these steps.
    const auto read = [](const std::vector<zentar::wire::StreamPart>& sent) {
        zentar::wire::InvokeRequest received;
        TStreamedStrings receivedStrings;
        TWireStreamReader reader(sent.front().head());
        for (size_t i = 1; i < sent.size(); ++i)
            reader.Add(sent[i]);
        reader.Finish(received, receivedStrings);
        QVector<Variant> args = VariantsFromWire(received.args(), &receivedStrings);
        CheckStreamedStringsUsed(receivedStrings);
        return args;
    };
    // The unspoilt parts must read back first, or the exceptions below would prove nothing.
    const QVector<Variant> whole = read(parts);
    EXPECT_TRUE(whole[0].RawString() == PatternText(3 * WireChunkBytes / 4));
    EXPECT_EQ(whole[1].RawString(), QStringLiteral("short"));

    struct TCase {
        const char* Name;
        std::function<void(std::vector<zentar::wire::StreamPart>&)> Spoil;
    };
    const TCase cases[] = {
        {"last chunk missing", [](auto& p) { p.pop_back(); }},
        {"one byte too many", [](auto& p) { p.back().mutable_chunk()->push_back('x'); }},
        {"a second head", [](auto& p) { p.push_back(p.front()); }},
        {"odd string length", [](auto& p) { p.front().mutable_head()->set_string_bytes(0, 3); }},
        {"string shorter than its variant says",
         [](auto& p) {
             auto& head = *p.front().mutable_head();
             // The announced length and the data both lose one character, two bytes, so the totals
             // still agree and just the length in the variant is contradicted.
             head.set_string_bytes(0, head.string_bytes(0) - 2);
             p.back().mutable_chunk()->resize(p.back().chunk().size() - 2);
         }},
        {"string the message does not name",
         [](auto& p) {
             // The extra string is announced and sent with its right length of 2 bytes, so the
             // fault is that no variant refers to it.
             p.front().mutable_head()->add_string_bytes(2);
             p.emplace_back().set_chunk("ab");
         }},
        {"over the total limit", [](auto& p) { p.front().mutable_head()->add_string_bytes(WireMaxMessageBytes); }},
    };
    for (const TCase& c : cases) {
        // Each case spoils its own copy, so the damage does not add up.
        std::vector<zentar::wire::StreamPart> spoilt = parts;
        c.Spoil(spoilt);
        EXPECT_THROW(read(spoilt), Exception) << c.Name;
    }

}

} // namespace
