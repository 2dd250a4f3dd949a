// What one logged-in client can make the gRPC server hold, and for how long:
// sessions left idle or without a client are freed, replies nobody fetches
// expire and are bounded in bytes, and streamed calls come one at a time per
// session within the server's budget, while other clients are served.
#include "RawClient.h"
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "support/Eventually.h"
#include "support/RaisedText.h"

#include <gtest/gtest.h>

namespace {

class SessionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        // Registers the test classes, and keeps gRPC up between the tests'
        // own servers (its shutdown when the last one goes can take seconds).
        SharedTestGrpcServer();
    }
    void TearDown() override
    {
        FMember.Close();
        FServer.reset();
        CoUninitialize();
    }

    int Start(const TServerSettings& settings)
    {
        FServer = std::make_unique<GrpcAutomationServer>(TServerRegistry::Instance(), settings);
        FPort = FServer->Start("127.0.0.1:0");
        FMember.Open(QStringLiteral("127.0.0.1:%1").arg(FPort), TestServerName);
        return FPort;
    }
    // A well-behaved client, answered throughout.
    bool MemberAnswers()
    {
        QVector<Variant> args{QStringLiteral("hola")};
        return FMember.Connected() && FMember.AppServer()->Invoke("Echo", args).RawString() == "hola";
    }
    TGrpcServerStats Stats() const { return FServer->Stats(); }

    std::unique_ptr<GrpcAutomationServer> FServer;
    int FPort = 0;
    TAutomationConnection FMember;
};

// The attack: a client logs in, asks for large replies it never fetches and
// goes away without ever watching its session.
TEST_F(SessionLimitsTest, UnfetchedRepliesExpireAreBoundedInBytesAndTheirSessionIsFreed)
{
    TServerSettings settings;
    settings.UnfetchedReplyTimeoutMs = 300;
    settings.UnwatchedSessionTimeoutMs = 600;
    settings.MaxUnfetchedReplyBytes = 20 << 20;
    const int port = Start(settings);
    constexpr int Chars = 2500 * 1000; // a reply of 5 MB

    TRawClient raw(port);
    std::string greedy, other;
    ASSERT_TRUE(raw.Connect(TestServerName, greedy).ok());
    ASSERT_TRUE(raw.Connect(TestServerName, other).ok());
    for (int i = 0; i < 4; ++i) {
        zentar::wire::InvokeReply reply;
        ASSERT_TRUE(raw.Invoke(greedy, "Make", {Variant(int32_t(Chars))}, &reply).ok());
        EXPECT_GT(reply.streamed_reply(), 0u);
    }
    EXPECT_EQ(Stats().UnfetchedReplies, 4);
    EXPECT_GE(Stats().UnfetchedReplyBytes, 4 * 2 * int64_t(Chars));
    EXPECT_LE(Stats().UnfetchedReplyBytes, settings.MaxUnfetchedReplyBytes);

    // The server is full: the next large reply is refused, small calls go on.
    const grpc::Status refused = raw.Invoke(other, "Make", {Variant(int32_t(Chars))});
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(QString::fromStdString(refused.error_message()),
              "El servidor de aplicaciones tiene demasiadas respuestas grandes sin recoger; vuelva a intentarlo en "
              "unos segundos");
    EXPECT_TRUE(MemberAnswers());

    EXPECT_TRUE(Eventually([&] { return Stats().UnfetchedReplyBytes == 0 && Stats().UnfetchedReplies == 0; }));
    // The raw sessions had no watch: freed once idle; the member stays.
    EXPECT_TRUE(Eventually([&] { return FServer->SessionCount() == 1; }));
    EXPECT_EQ(raw.Invoke(greedy, "Echo", {Variant(int32_t(1))}).error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_TRUE(MemberAnswers());
    QVector<Variant> args{Variant(int32_t(Chars))};
    EXPECT_TRUE(FMember.AppServer()->Invoke("Make", args).RawString() == PatternText(Chars)) << "room again";
}

// A logged-in session is freed once idle, and its client sees it closed; a
// call that runs longer than the limit is not idleness.
TEST_F(SessionLimitsTest, IdleSessionsAreFreedButNotDuringALongCall)
{
    TServerSettings settings;
    settings.IdleSessionTimeoutMs = 300;
    Start(settings);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(FPort);
    ASSERT_TRUE(Eventually([&] { return FServer->WatchedSessionCount() == 1; }));

    TAutomationConnection busy;
    busy.Open(address, TestServerName);
    QVector<Variant> args{VarArrayOf({QStringLiteral("sleep"), Variant(int32_t(3 * settings.IdleSessionTimeoutMs))}),
                          Variant()};
    EXPECT_EQ(busy.AppServer()->Invoke("Generic", args).ToInt(), 0) << "the call outlived the idle limit";

    EXPECT_TRUE(Eventually([&] { return !busy.Connected() && !FMember.Connected(); }));
    EXPECT_TRUE(Eventually([&] { return FServer->SessionCount() == 0; }));
    const QString closed = RaisedText([&] { busy.AppServer()->Invoke("Echo", args); });
    EXPECT_TRUE(closed.contains("cerrada")) << closed.toStdString();

    TAutomationConnection next;
    next.Open(address, TestServerName);
    QVector<Variant> echo{QStringLiteral("de nuevo")};
    EXPECT_EQ(next.AppServer()->Invoke("Echo", echo).RawString(), "de nuevo") << "new sessions are served";
}

// A streamed call, sent up to a point and held open.
class THeldUpload {
public:
    THeldUpload(TRawClient& client, const std::string& session, qsizetype chars, int chunksSent)
        : FText(chars, QChar('u'))
    {
        FStrings = TStreamedStrings::Outgoing();
        BuildInvokeRequest(QString(), "Take", {FText}, FRequest, &FStrings);
        FWriter = std::make_unique<TWireStreamWriter>(FRequest, FStrings, session);
        FStream = client.Stub().InvokeStreamed(&FContext);
        zentar::wire::StreamPart part;
        for (int i = 0; i <= chunksSent && FWriter->Next(part); ++i)
            FStream->Write(part);
    }
    ~THeldUpload() { FContext.TryCancel(); }
    // The rest of the call, and the server's status.
    grpc::Status Finish()
    {
        zentar::wire::StreamPart part;
        while (FWriter->Next(part))
            if (!FStream->Write(part))
                break;
        FStream->WritesDone();
        while (FStream->Read(&part)) {
        }
        return FStream->Finish();
    }
    void Cancel() { FContext.TryCancel(); }

private:
    QString FText;
    zentar::wire::InvokeRequest FRequest;
    TStreamedStrings FStrings;
    std::unique_ptr<TWireStreamWriter> FWriter;
    grpc::ClientContext FContext;
    std::unique_ptr<grpc::ClientReaderWriter<zentar::wire::StreamPart, zentar::wire::StreamPart>> FStream;
};

TEST_F(SessionLimitsTest, UploadsComeOneAtATimePerSessionAndWithinTheServersBudget)
{
    TServerSettings settings;
    settings.MaxStreamedCallBytes = 64 << 20;
    const int port = Start(settings);
    constexpr qsizetype Large = 20 << 20; // 40 MiB announced
    TRawClient raw(port);
    std::string first, second, third;
    ASSERT_TRUE(raw.Connect(TestServerName, first).ok());
    ASSERT_TRUE(raw.Connect(TestServerName, second).ok());
    ASSERT_TRUE(raw.Connect(TestServerName, third).ok());

    auto held = std::make_unique<THeldUpload>(raw, first, Large, 4);
    ASSERT_TRUE(Eventually([&] { return Stats().StreamedCallBytes >= 2 * Large; }));
    const int64_t heldBytes = Stats().StreamedCallBytes;

    const struct {
        const char* Name;
        const std::string& Session;
        qsizetype Chars;
        const char* Refusal;
    } refusals[] = {
        {"a second upload of the same session", first, 1 << 20,
         "La sesión ya tiene una llamada en curso en el servidor de aplicaciones"},
        {"an upload beyond the server's budget", second, Large,
         "El servidor de aplicaciones está recibiendo demasiados datos a la vez; vuelva a intentarlo en unos "
         "segundos"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Name);
        THeldUpload upload(raw, r.Session, r.Chars, 0);
        const grpc::Status status = upload.Finish();
        EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(QString::fromStdString(status.error_message()), QString::fromUtf8(r.Refusal));
        EXPECT_EQ(Stats().StreamedCallBytes, heldBytes) << "nothing more taken";
    }
    THeldUpload small(raw, third, 2 << 20, 0);
    EXPECT_TRUE(small.Finish().ok()) << "an upload that fits goes through";
    EXPECT_TRUE(MemberAnswers());

    held->Cancel();
    EXPECT_TRUE(Eventually([&] { return Stats().StreamedCallBytes == 0; }));
    held.reset();
    THeldUpload again(raw, second, Large, 0);
    EXPECT_TRUE(again.Finish().ok()) << "the budget is back";
    THeldUpload sameSession(raw, first, 1 << 20, 0);
    EXPECT_TRUE(sameSession.Finish().ok()) << "the session's lock is back";
    EXPECT_TRUE(MemberAnswers());
}

} // namespace
