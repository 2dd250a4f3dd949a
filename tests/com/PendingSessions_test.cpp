// Sessions that have not logged in: a flood of them stays within its bounds
// (from one address the oldest gives way to the newest), logging in takes a
// session out of them, and those that wait too long or whose client vanished
// are freed.
#include "RawClient.h"
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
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
#include <memory>
#include <thread>

namespace {

// Logged in once its Login method has run.
class TGatedServer : public TAutomationDispatcher {
public:
    TGatedServer()
    {
        ++Alive;
        RegisterMethod("Login", [this](QVector<Variant>&) {
            FLoggedIn = true;
            return Variant();
        });
        RegisterMethod("Ping", [](QVector<Variant>&) { return Variant(int32_t(1)); });
    }
    ~TGatedServer() override { --Alive; }
    bool LoggedIn() const override { return FLoggedIn; }
    static inline std::atomic<int> Alive{0};

private:
    bool FLoggedIn = false;
};

const QString GatedClass = QStringLiteral("ZTest.Gated");

class PendingSessionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        TServerRegistry::Instance().Register(GatedClass, "", [] { return std::make_shared<TGatedServer>(); });
    }
    void TearDown() override { CoUninitialize(); }
};

struct TFloodCase {
    const char* Name;
    int MaxPending;
    int MaxPerPeer;
    const char* RefusalText; // none: the peer's oldest gives way and nothing is refused
};

class PendingFloodTest : public PendingSessionsTest, public ::testing::WithParamInterface<TFloodCase> {};

TEST_P(PendingFloodTest, ConnectFloodStaysWithinItsBound)
{
    const TFloodCase& c = GetParam();
    TServerSettings settings;
    settings.MaxPendingSessions = c.MaxPending;
    settings.MaxPendingSessionsPerPeer = c.MaxPerPeer;
    GrpcAutomationServer server(TServerRegistry::Instance(), settings);
    const int port = server.Start("127.0.0.1:0");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    const int bound = std::min(c.MaxPending, c.MaxPerPeer);
    TAutomationConnection oldest; // pending, and watching, when the flood begins
    oldest.Open(address, GatedClass);

    // Eight clients flood at once, so the bound must hold under races.
    constexpr int Clients = 8, ConnectsEach = 250;
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::string> texts(Clients);
    std::vector<std::thread> threads;
    for (int t = 0; t < Clients; ++t)
        threads.emplace_back([&, t] {
            TRawClient client(port);
            for (int i = 0; i < ConnectsEach; ++i) {
                std::string id;
                const grpc::Status status = client.Connect(GatedClass, id);
                if (status.ok()) {
                    ++accepted;
                } else if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) {
                    ++refused;
                    texts[t] = status.error_message();
                }
            }
        });
    for (auto& t : threads)
        t.join();

    const int flood = Clients * ConnectsEach;
    if (c.RefusalText) {
        EXPECT_EQ(accepted, bound - 1);
        EXPECT_EQ(refused, flood - bound + 1);
        for (const std::string& text : texts)
            EXPECT_EQ(QString::fromStdString(text), QString::fromUtf8(c.RefusalText));
        EXPECT_TRUE(oldest.Connected());
    } else {
        EXPECT_EQ(accepted, flood);
        EXPECT_EQ(refused, 0);
        EXPECT_TRUE(Eventually([&] { return !oldest.Connected(); })) << "the oldest gave way";
    }
    EXPECT_EQ(server.Stats().PendingSessions, bound);
    EXPECT_EQ(TGatedServer::Alive, bound);

    TRawClient client(port);
    std::string first;
    QVector<Variant> none;
    if (c.RefusalText) {
        ASSERT_EQ(client.Connect(GatedClass, first).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        TAutomationConnection full;
        EXPECT_TRUE(RaisedText([&] { full.Open(address, GatedClass); }).contains(QString::fromUtf8(c.RefusalText)));
    } else {
        // A real user of the flooded address gets in, the flood going on or not.
        TAutomationConnection user;
        user.Open(address, GatedClass);
        user.AppServer()->Invoke("Login", none);
        EXPECT_EQ(user.AppServer()->Invoke("Ping", none).ToInt(), 1);
        EXPECT_EQ(server.Stats().PendingSessions, bound - 1);
    }
    server.Stop();
    EXPECT_EQ(TGatedServer::Alive, 0);

    // A client that has logged in leaves the pending ones, so one more may come.
    server.Start("127.0.0.1:" + QString::number(port));
    ASSERT_TRUE(client.Connect(GatedClass, first).ok());
    ASSERT_TRUE(client.Invoke(first, "Login").ok());
    EXPECT_EQ(server.Stats().PendingSessions, 0);
    for (int i = 0; i < bound; ++i) {
        std::string id;
        ASSERT_TRUE(client.Connect(GatedClass, id).ok()) << i;
    }
    EXPECT_EQ(server.Stats().PendingSessions, bound);
    EXPECT_EQ(server.Stats().Sessions, bound + 1);
    EXPECT_TRUE(client.Invoke(first, "Ping").ok());
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, PendingFloodTest,
    ::testing::Values(TFloodCase{"PerPeer", 1000, 40, nullptr},
                      TFloodCase{"Overall", 25, 40, "Demasiadas sesiones sin iniciar en el servidor de aplicaciones"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PendingSessionsTest, SessionsThatNeverLogInExpire)
{
    TServerSettings settings;
    settings.PendingSessionTimeoutMs = 300;
    GrpcAutomationServer server(TServerRegistry::Instance(), settings);
    const int port = server.Start("127.0.0.1:0");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    // One that logs in. A machine slow enough to let its session expire
    // between the connection and the login makes it connect again.
    std::unique_ptr<TAutomationConnection> member;
    QVector<Variant> none;
    ASSERT_TRUE(Eventually([&] {
        try {
            member = std::make_unique<TAutomationConnection>();
            member->Open(address, GatedClass);
            member->AppServer()->Invoke("Login", none);
            return true;
        } catch (const Exception&) {
            return false;
        }
    }));
    TRawClient raw(port);
    for (int i = 0; i < 50; ++i) {
        std::string id;
        ASSERT_TRUE(raw.Connect(GatedClass, id).ok());
    }
    // One that keeps its watch open but never logs in.
    TAutomationConnection idle;
    idle.Open(address, GatedClass);

    EXPECT_TRUE(Eventually([&] { return server.Stats().Sessions == 1 && TGatedServer::Alive == 1; }));
    EXPECT_EQ(server.Stats().PendingSessions, 0);
    EXPECT_TRUE(Eventually([&] { return !idle.Connected(); })) << "its watch ends with the session";
    EXPECT_TRUE(member->Connected());
    EXPECT_EQ(member->AppServer()->Invoke("Ping", none).ToInt(), 1);
}

// ---------------------------------------------------------------- a client in a child process

constexpr const char* ChildClientVariable = "ZENTAR_COM_CHILD_CLIENT";

// Run only inside the child that the test below starts: connects, logs in
// and waits to be killed.
TEST(ComChildClient, Hold)
{
    const QString address = qEnvironmentVariable(ChildClientVariable);
    if (address.isEmpty())
        GTEST_SKIP() << "started by PendingSessionsTest only";
    TServerRegistry::Instance().Register(GatedClass, "", [] { return std::make_shared<TGatedServer>(); });
    TComInitializer com;
    TAutomationConnection connection;
    connection.Open(address, GatedClass);
    QVector<Variant> none;
    connection.AppServer()->Invoke("Login", none);
    std::printf("CONNECTED\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

TEST_F(PendingSessionsTest, SessionOfAKilledClientIsFreed)
{
    GrpcAutomationServer server;
    const int port = server.Start("127.0.0.1:0");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ChildClientVariable, QStringLiteral("127.0.0.1:%1").arg(port));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ComChildClient.Hold"});
    bool connected = false;
    for (int i = 0; i < 300 && !connected; ++i) {
        child.waitForReadyRead(100);
        connected = child.readAll().contains("CONNECTED");
    }
    ASSERT_TRUE(connected) << "child client did not connect";
    ASSERT_TRUE(Eventually([&] { return server.WatchedSessionCount() == 1; }));
    EXPECT_EQ(server.Stats().PendingSessions, 0);
    EXPECT_EQ(TGatedServer::Alive, 1);

    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    EXPECT_TRUE(Eventually([&] { return server.SessionCount() == 0 && TGatedServer::Alive == 0; }));
}

} // namespace
