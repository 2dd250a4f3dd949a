// What a connection that has not logged in can make the server hold: no large
// argument (streamed or unary) is read, and a flood of connections stays
// within the pending sessions' bound (the oldest of an address giving way)
// while logged-in clients carry on and a new one still gets in.
#include "ServerHarness.h"
#include "ServerObject.h"

#include "platform/com/ComThread.h"
#include "platform/com/VariantWire.h"
#include "platform/com/WireStream.h"
#include "support/RaisedText.h"
#include "zentar.grpc.pb.h"

#include <QFile>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

namespace zentar::appserver::test {
namespace {

// Resident and peak memory of this process (server and client alike), in MiB;
// -1 where the system does not tell.
int64_t StatusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// Starts a new peak from the current resident size.
bool ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

QVector<Variant> PingWith(const QString& payload)
{
    return {VarArrayOf({QStringLiteral("&Ping"), payload}), Variant()};
}

class PreLoginLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
    }
    void TearDown() override { CoUninitialize(); }
    TServerHarness FHarness{TBackend::Sqlite};
};

TEST_F(PreLoginLimitsTest, LargeArgumentBeforeLoginIsRefusedUnread)
{
    const QString huge(200 * 1000 * 1000, QChar('x')); // 400 MB on the wire
    auto stranger = FHarness.Connect(TTransport::Grpc);
    GrpcAutomationServer& grpc = *FHarness.Grpc();
    const TGrpcServerStats before = grpc.Stats();
    const int64_t resident = StatusMiB("VmRSS:");
    const bool peakKnown = ResetPeak();

    QVector<Variant> args = PingWith(huge);
    EXPECT_EQ(RaisedText([&] { stranger->Server()->Invoke("Generic", args); }), StreamBeforeLoginText());

    EXPECT_EQ(grpc.Stats().StreamedBytesRead, before.StreamedBytesRead) << "no chunk was read";
    EXPECT_EQ(grpc.Stats().StreamedCalls, before.StreamedCalls);
    if (peakKnown && resident > 0) {
        EXPECT_LT(StatusMiB("VmHWM:") - resident, 64) << "the server held the argument";
    }

    // The same call in-process is refused alike; once logged in, both pass.
    auto local = FHarness.Connect(TTransport::InProcess);
    const QString large(4 * 1000 * 1000, QChar('y'));
    args = PingWith(large);
    EXPECT_EQ(RaisedText([&] { local->Server()->Invoke("Generic", args); }), StreamBeforeLoginText());
    for (auto* client : {stranger.get(), local.get()}) {
        ASSERT_GT(client->Login(), 0);
        args = PingWith(large);
        EXPECT_EQ(client->Server()->Invoke("Generic", args).ToInt(), 0);
        EXPECT_TRUE(args[0][1].RawString() == large) << "the argument comes back by reference";
    }
    EXPECT_EQ(grpc.Stats().StreamedCalls, before.StreamedCalls + 1);
}

TEST_F(PreLoginLimitsTest, LargeUnaryMessageIsRefusedByItsSize)
{
    auto client = FHarness.Connect(TTransport::Grpc); // starts the server
    const std::string target = "127.0.0.1:" + std::to_string(FHarness.Grpc()->Port());
    grpc::ChannelArguments channelArgs;
    channelArgs.SetMaxSendMessageSize(-1);
    auto stub = zentar::wire::Automation::NewStub(
        grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), channelArgs));
    zentar::wire::ConnectRequest connect;
    connect.set_class_name(AutomationName.toStdString());
    zentar::wire::ConnectReply session;
    {
        grpc::ClientContext context;
        ASSERT_TRUE(stub->Connect(&context, connect, &session).ok());
    }
    zentar::wire::InvokeRequest request;
    request.set_session_id(session.session_id());
    request.set_method("Generic");
    auto* arg = request.add_args();
    arg->set_type(varOleStr);
    arg->set_utf16le_value(std::string(WireMaxUnaryBytes + 1, 'x'));
    zentar::wire::InvokeReply reply;
    grpc::ClientContext context;
    EXPECT_EQ(stub->Invoke(&context, request, &reply).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
}

TEST_F(PreLoginLimitsTest, ConnectFloodLeavesLoggedInClientsServed)
{
    auto member = FHarness.LoggedIn(TTransport::Grpc);
    GrpcAutomationServer& grpc = *FHarness.Grpc();
    EXPECT_EQ(grpc.Stats().PendingSessions, 0) << "a logged-in session is not pending";
    const int bound = TServerSettings{}.MaxPendingSessionsPerPeer;

    auto stub = zentar::wire::Automation::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(grpc.Port()), grpc::InsecureChannelCredentials()));
    int accepted = 0, refused = 0;
    for (int i = 0; i < bound + 200; ++i) {
        zentar::wire::ConnectRequest connect;
        connect.set_class_name(AutomationName.toStdString());
        zentar::wire::ConnectReply session;
        grpc::ClientContext context;
        const grpc::Status status = stub->Connect(&context, connect, &session);
        (status.ok() ? accepted : refused)++;
    }
    EXPECT_EQ(accepted, bound + 200) << "the oldest gave way to each new one";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(grpc.Stats().PendingSessions, bound);
    EXPECT_EQ(member->Generic(QStringLiteral("&Ping")).Result, 0);
    // A real user of the flooded address logs in right after the flood.
    auto user = FHarness.Connect(TTransport::Grpc);
    EXPECT_GT(user->Login(), 0);
    EXPECT_EQ(user->Generic(QStringLiteral("&Ping")).Result, 0);
    EXPECT_EQ(grpc.Stats().PendingSessions, bound - 1);
}

} // namespace
} // namespace zentar::appserver::test
