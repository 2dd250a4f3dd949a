// Password guessing: the wait grows with consecutive failures of a user and
// of an address, a success clears it, many failures lock out for a while,
// and the log never holds a password.
#include "ServerHarness.h"

#include "LoginThrottle.h"
#include "RemoteFunctions.h"
#include "ServerLog.h"
#include "ServerObject.h"
#include "Sessions.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

using namespace zentar::appserver;
using namespace zentar::appserver::test;
using std::chrono::milliseconds;

namespace {

TEST(LoginThrottle, DelayGrowsPerUserAndAddressUntilALockoutThatRunsOut)
{
    auto now = std::chrono::steady_clock::time_point{};
    TLoginThrottleSettings s;
    s.FreeFailures = 2;
    s.FirstDelayMs = 100;
    s.MaxDelayMs = 500;
    s.LockoutFailures = 6;
    s.LockoutMs = 60000;
    TLoginThrottle t(s, [&] { return now; });

    struct TStep {
        const char* Action; // F = failure, S = success, W = wait past the lockout
        const char* User;
        const char* Peer;
        long long Delay;    // then, for DEMO from 10.0.0.1
        bool Locked;
    };
    const TStep steps[] = {
        {"F", "DEMO", "10.0.0.1", 0, false},   {"F", "demo ", "10.0.0.2", 100, false},
        {"F", "DEMO", "10.0.0.1", 200, false}, {"F", "DEMO", "10.0.0.1", 400, false},
        {"F", "DEMO", "10.0.0.1", 500, false}, {"S", "DEMO", "10.0.0.1", 0, false},
        // Other users from the same address: the address's wait grows.
        {"F", "ANA", "10.0.0.1", 0, false},    {"F", "LUIS", "10.0.0.1", 100, false},
        {"F", "PEDRO", "10.0.0.1", 200, false}, {"F", "RAUL", "10.0.0.1", 400, false},
        {"F", "EVA", "10.0.0.1", 500, false},  {"F", "SOFIA", "10.0.0.1", 500, true},
        {"W", "", "", 0, false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::string(step.Action) + step.User + "@" + step.Peer);
        if (*step.Action == 'F')
            t.Failed(step.User, step.Peer);
        else if (*step.Action == 'S')
            t.Succeeded(step.User, step.Peer);
        else
            now += milliseconds(s.LockoutMs);
        EXPECT_EQ(t.Delay("DEMO", "10.0.0.1").count(), step.Delay);
        EXPECT_EQ(t.LockedOut("DEMO", "10.0.0.1"), step.Locked);
    }
    // Without an address (in-process) only the user counts.
    EXPECT_EQ(t.Delay("DEMO", "").count(), 0);
}

TEST(LoginThrottle, AFloodOfNamesIsRememberedOnlyUpToItsBound)
{
    TLoginThrottleSettings s;
    s.MaxTracked = 50;
    TLoginThrottle t(s);
    for (int i = 0; i < 1000; ++i)
        t.Failed(QStringLiteral("U%1").arg(i), QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250));
    EXPECT_LE(t.Tracked(), 50);
}

class LoginOverTheNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        SetServerLogSink([](const QString& line) {
            std::lock_guard lock(LogMutex());
            Log() << line;
        });
        H = std::make_unique<TServerHarness>(TBackend::Sqlite);
        TLoginThrottleSettings s;
        s.FreeFailures = 2;
        s.FirstDelayMs = 1;
        s.MaxDelayMs = 8;
        s.LockoutFailures = 6;
        H->Ctx().Sessions.Throttle().SetSettings(s);
    }
    void TearDown() override
    {
        H.reset();
        SetServerLogSink(nullptr);
    }
    static QStringList& Log()
    {
        static QStringList log;
        return log;
    }
    static std::mutex& LogMutex()
    {
        static std::mutex m;
        return m;
    }
    QString LoginError(TTestClient& client, const QString& user, const QString& password)
    {
        QString error;
        client.Login(user, password, 1, &error);
        return error;
    }

    std::unique_ptr<TServerHarness> H;
    const QString Peer = QStringLiteral("ipv4:127.0.0.1");
};

TEST_F(LoginOverTheNetwork, WrongPasswordsSlowDownASuccessResetsAndALockoutRefusesEvenTheRightOne)
{
    TLoginThrottle& throttle = H->Ctx().Sessions.Throttle();
    auto client = H->Connect(TTransport::Grpc);
    for (const long long delay : {0, 1, 2, 4, 8}) {
        EXPECT_EQ(LoginError(*client, "DEMO", "adivinanza-1"), LoginFailedText);
        EXPECT_EQ(throttle.Delay("DEMO", Peer).count(), delay);
    }
    EXPECT_GT(client->Login("DEMO", TestPassword), 0);
    EXPECT_EQ(throttle.Delay("DEMO", Peer).count(), 0);

    // Guessing at other users from the same address locks the address out.
    for (int i = 1; i <= 6; ++i) {
        auto other = H->Connect(TTransport::Grpc);
        EXPECT_EQ(LoginError(*other, QStringLiteral("NADIE%1").arg(i), "adivinanza-2"), LoginFailedText);
    }
    auto locked = H->Connect(TTransport::Grpc);
    EXPECT_EQ(LoginError(*locked, "DEMO", TestPassword), LoginFailedText) << "the same text, even for the right password";
    EXPECT_EQ(locked->Generic("&Ping").Error, NotLoggedInText);
    auto inProcess = H->Connect(TTransport::InProcess);
    EXPECT_GT(inProcess->Login("DEMO", TestPassword), 0) << "the user itself is not locked";

    std::lock_guard lock(LogMutex());
    EXPECT_TRUE(Log().filter("bloqueado").size() == 1) << Log().join("\n").toStdString();
    for (const QString& line : Log()) {
        EXPECT_FALSE(line.contains("adivinanza")) << line.toStdString();
        EXPECT_FALSE(line.contains(TestPassword)) << line.toStdString();
    }
}

} // namespace
