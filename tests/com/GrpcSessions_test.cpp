// The gRPC transport when things go wrong: no server, a server that dies or
// freezes during a call, a client that vanishes, a call past its deadline.
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "support/ClosedPort.h"
#include "support/Eventually.h"
#include "support/RaisedText.h"
#include "zentar.grpc.pb.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>

namespace {

// Runs both ends of the transport through lost peers and expired calls, checking the error raised
// and what is freed. The GrpcSessionsTest fixture keeps its server in this process, so session
// counts and the Alive counter can be read directly. The peer-lost tests need a server they can
// kill or stop, so the test program starts itself again with a single test selected. The variable
// named here tells that copy to serve, and its PORT and SLEEPING lines tell the parent when to
// connect and when to send the signal.
constexpr const char* ChildServerVariable = "ZENTAR_COM_CHILD_SERVER";

class TTrackedServer : public TTestServer {
public:
    TTrackedServer() { ++Alive; }
    ~TTrackedServer() override { --Alive; }
    // Counts the live objects across all sessions. It is atomic because server threads may create
    // and destroy them while a test reads it.
    static inline std::atomic<int> Alive{0};
};

class GrpcSessionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        RegisterTestServer();
        TServerRegistry::Instance().Register("ZTest.Tracked", "", [] { return std::make_shared<TTrackedServer>(); });
        FPort = FServer.Start("127.0.0.1:0");
    }
    void TearDown() override
    {
        // The server stops while COM is still initialised on this thread, the reverse of the order
        // in SetUp.
        FServer.Stop();
        CoUninitialize();
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }

    GrpcAutomationServer FServer;
    int FPort = 0;
};

TEST_F(GrpcSessionsTest, UnreachableServerRaisesAClearError)
{
    const TClosedPort closed;
    const int port = closed.Port();

    TAutomationConnection connection;
    const QString text = RaisedText([&] { connection.Open(QStringLiteral("127.0.0.1:%1").arg(port), TestServerName); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Error de comunicación con el servidor de aplicaciones 127.0.0.1:%1").arg(port)))
        << text.toStdString();
    EXPECT_FALSE(connection.Connected());
}

TEST_F(GrpcSessionsTest, SessionsEndOnCloseAndOnStop)
{
    {
        TAutomationConnection connection;
        connection.Open(Address(), "ZTest.Tracked");
        EXPECT_EQ(FServer.SessionCount(), 1);
        EXPECT_EQ(TTrackedServer::Alive, 1);
        connection.Close();
        // Read without waiting: by the time Close returns, the session and its object must already
        // be gone.
        EXPECT_EQ(FServer.SessionCount(), 0);
        EXPECT_EQ(TTrackedServer::Alive, 0);
    }
    TAutomationConnection first, second;
    first.Open(Address(), "ZTest.Tracked");
    second.Open(Address(), "ZTest.Tracked");
    EXPECT_EQ(TTrackedServer::Alive, 2);
    FServer.Stop();
    EXPECT_EQ(FServer.SessionCount(), 0);
    EXPECT_EQ(TTrackedServer::Alive, 0);
    // The server side is empty as soon as Stop returns, but the clients learn of it in their own
    // time, so this check polls.
    EXPECT_TRUE(Eventually([&] { return !first.Connected() && !second.Connected(); }));
}

TEST_F(GrpcSessionsTest, SessionOfAVanishedClientIsFreed)
{
    // A bare stub replaces TAutomationConnection here, so the test can drop the watch without the
    // orderly close that the class would make.
    auto channel = grpc::CreateChannel(Address().toStdString(), grpc::InsecureChannelCredentials());
    auto stub = zentar::wire::Automation::NewStub(channel);
    zentar::wire::ConnectRequest connect;
    connect.set_class_name("ZTest.Tracked");
    zentar::wire::ConnectReply session;
    {
        grpc::ClientContext context;
        ASSERT_TRUE(stub->Connect(&context, connect, &session).ok());
    }
    zentar::wire::SessionRequest watch;
    watch.set_session_id(session.session_id());
    zentar::wire::WatchReply watchReply;
    grpc::ClientContext watchContext;
    std::promise<void> watchEnded;
    // The call keeps pointers to the context, request and reply and its callback uses the promise,
    // so these locals must outlive it. Waiting on the future below ensures that the callback has
    // run.
    stub->async()->Watch(&watchContext, &watch, &watchReply, [&](grpc::Status) { watchEnded.set_value(); });
    EXPECT_EQ(FServer.SessionCount(), 1);
    // A cancel that beats the watch to the server would never reach it.
    ASSERT_TRUE(Eventually([&] { return FServer.WatchedSessionCount() == 1; }));

    watchContext.TryCancel(); // what the server sees when the client's channel dies
    watchEnded.get_future().wait();
    EXPECT_TRUE(Eventually([&] { return FServer.SessionCount() == 0 && TTrackedServer::Alive == 0; }));

    zentar::wire::InvokeRequest invoke;
    invoke.set_session_id(session.session_id());
    invoke.set_method("Count");
    zentar::wire::InvokeReply reply;
    grpc::ClientContext context;
    // The old session id must now be unknown to the server, not merely idle.
    EXPECT_EQ(stub->Invoke(&context, invoke, &reply).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(GrpcSessionsTest, CallPastTheDeadlineSettingFails)
{
    TConnectionSettings settings;
    // The server sleeps for 300 ms against a limit of 100 ms, so the deadline passes while the
    // call is still running.
    settings.DeadlineMs = 100;
    TAutomationConnection connection(settings);
    connection.Open(Address(), TestServerName);
    QVector<Variant> args{VarArrayOf({QStringLiteral("sleep"), int32_t(300)}), Variant()};
    EXPECT_EQ(RaisedText([&] { connection.AppServer()->Invoke("Generic", args); }),
              QStringLiteral("Se agotó el tiempo de espera de la llamada a Generic en el servidor de aplicaciones %1")
                  .arg(Address()));
}

// ---------------------------------------------------------------- a server in a child process

// Run only inside the child that the tests below start.
TEST(ComChildServer, Serve)
{
    // In an ordinary run of the whole program the variable is not set and this test is skipped;
    // otherwise its endless loop would block the run.
    if (qEnvironmentVariableIsEmpty(ChildServerVariable))
        GTEST_SKIP() << "started by GrpcPeerLostTest only";
    RegisterTestServer();
    TTestServer::OnSleepStarted = [] {
        std::printf("SLEEPING\n");
        // Standard output is a pipe here and would be buffered, so without the flush the parent
        // would wait for a line that never left the child.
        std::fflush(stdout);
    };
    GrpcAutomationServer server;
    std::printf("PORT %d\n", server.Start("127.0.0.1:0"));
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60); // until the parent kills us
}

class TChildServer {
public:
    TChildServer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(ChildServerVariable, "1");
        FProcess.setProcessEnvironment(env);
        // Anything written to standard error stays out of the stream in which WaitForLine looks
        // for its prefixes.
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ComChildServer.Serve"});
    }
    ~TChildServer()
    {
        FProcess.kill(); // also ends a stopped process
        FProcess.waitForFinished(10000);
    }
    // The rest of the line after the first line that starts with prefix.
    QString WaitForLine(const QString& prefix)
    {
        // At most 200 waits of 100 ms, about 20 seconds. Lines that do not match are consumed, so
        // prefixes must be awaited in the order in which the child prints them.
        for (int i = 0; i < 200; ++i) {
            while (FProcess.canReadLine()) {
                const QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).trimmed();
            }
            FProcess.waitForReadyRead(100);
        }
        // A null text means that the line never came, while a line holding just the prefix gives
        // an empty text that is not null.
        return QString();
    }
    void Signal(int signal) { ::kill(pid_t(FProcess.processId()), signal); }

private:
    QProcess FProcess;
};

struct TPeerLostCase {
    const char* Name;
    int Signal;
};

class GrpcPeerLostTest : public ::testing::TestWithParam<TPeerLostCase> {
protected:
    void SetUp() override
    {
        // No server class is registered by this fixture; the child does that itself before it
        // prints its port.
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(GrpcPeerLostTest, CallInProgressEndsWithAnError)
{
    TChildServer child;
    const QString port = child.WaitForLine("PORT");
    ASSERT_FALSE(port.isEmpty()) << "child server did not start";

    TConnectionSettings settings;
    // A killed process has its sockets closed by the system, but a stopped one keeps them open and
    // silent. Only an unanswered keep-alive ping reveals it, so both times are cut to one second.
    settings.KeepAliveTimeMs = 1000;
    settings.KeepAliveTimeoutMs = 1000;
    TAutomationConnection connection(settings);
    connection.Open("127.0.0.1:" + port, TestServerName);
    const AutomationObjectPtr server = connection.AppServer();

    // Invoke blocks, so it runs on a second thread, with its own COM initialisation, while this
    // one sends the signal. The sleep of 600000 ms, ten minutes, cannot end by itself within the
    // 60 second wait below.
    auto call = std::async(std::launch::async, [server] {
        TComInitializer com;
        QVector<Variant> args{VarArrayOf({QStringLiteral("sleep"), int32_t(600000)}), Variant()};
        return RaisedText([&] { server->Invoke("Generic", args); });
    });
    // The signal must hit a call already running in the child, not one still on its way. SLEEPING
    // stands alone on its line, so success gives an empty text and only isNull can tell it from a
    // time-out.
    ASSERT_FALSE(child.WaitForLine("SLEEPING").isNull()) << "call did not reach the server";
    child.Signal(GetParam().Signal);

    // Far beyond the keep-alive time; reaching it means the call hangs.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const QString text = call.get();
    EXPECT_TRUE(text.startsWith("Error de comunicación con el servidor de aplicaciones 127.0.0.1:" + port))
        << text.toStdString();
    // The call may fail before the connection has noticed the loss, hence the polling.
    EXPECT_TRUE(Eventually([&] { return !connection.Connected(); }));
}

// The last argument names each case after its Name field, so a failure reads as Killed or Frozen
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Peers, GrpcPeerLostTest,
                         ::testing::Values(TPeerLostCase{"Killed", SIGKILL}, TPeerLostCase{"Frozen", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
