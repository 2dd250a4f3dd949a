// Password guessing: the wait grows with consecutive failures of a user and
// of an address, a success clears it, many failures lock out for a while,
// and the log never holds a password.
#include "ServerHarness.h"

#include "LoginThrottle.h"
#include "RemoteFunctions.h"
#include "ServerLog.h"
#include "ServerObject.h"
#include "Sessions.h"
#include "platform/com/ComThread.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace zentar::appserver;
using namespace zentar::appserver::test;
using std::chrono::milliseconds;

namespace {

TEST(LoginThrottle, DelayGrowsPerUserAndAddressAndOnlyThePairIsLockedOut)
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
        const char* Action; // F = failure, S = success
        const char* User;
        const char* Peer;
        long long Delay;     // then, for DEMO from 10.0.0.1
        bool Locked;         // DEMO from 10.0.0.1
        bool LockedFromNine; // DEMO from 10.0.0.9
    };
    const TStep steps[] = {
        {"F", "DEMO", "10.0.0.1", 0, false, false},   {"F", "demo ", "10.0.0.2", 100, false, false},
        {"F", "DEMO", "10.0.0.1", 200, false, false}, {"F", "DEMO", "10.0.0.1", 400, false, false},
        {"F", "DEMO", "10.0.0.1", 500, false, false}, {"S", "DEMO", "10.0.0.1", 0, false, false},
        // Other users from the same address: the address's wait grows, but
        // DEMO is not locked out from it.
        {"F", "ANA", "10.0.0.1", 0, false, false},    {"F", "LUIS", "10.0.0.1", 100, false, false},
        {"F", "PEDRO", "10.0.0.1", 200, false, false}, {"F", "RAUL", "10.0.0.1", 400, false, false},
        {"F", "EVA", "10.0.0.1", 500, false, false},  {"F", "SOFIA", "10.0.0.1", 500, false, false},
        {"F", "NADIE", "10.0.0.1", 500, false, false}, {"S", "ANA", "10.0.0.1", 0, false, false},
        // DEMO guessed at from elsewhere: DEMO waits everywhere, and is
        // locked out only there.
        {"F", "DEMO", "10.0.0.9", 0, false, false},   {"F", "DEMO", "10.0.0.9", 100, false, false},
        {"F", "DEMO", "10.0.0.9", 200, false, false}, {"F", "DEMO", "10.0.0.9", 400, false, false},
        {"F", "DEMO", "10.0.0.9", 500, false, false}, {"F", "DEMO", "10.0.0.9", 500, false, true},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::string(step.Action) + step.User + "@" + step.Peer);
        if (*step.Action == 'F') {
            ASSERT_FALSE(t.Begin(step.User, step.Peer).Refused);
            t.Failed(step.User, step.Peer);
        } else {
            t.Succeeded(step.User, step.Peer);
        }
        EXPECT_EQ(t.Delay("DEMO", "10.0.0.1").count(), step.Delay);
        EXPECT_EQ(t.LockedOut("DEMO", "10.0.0.1"), step.Locked);
        EXPECT_EQ(t.LockedOut("DEMO", "10.0.0.9"), step.LockedFromNine);
    }
    // The locked pair is refused unchecked; the user from elsewhere is
    // checked after the wait, and a success there does not lift the lockout.
    EXPECT_TRUE(t.Begin("DEMO", "10.0.0.9").Refused);
    const TLoginAttempt elsewhere = t.Begin("DEMO", "10.0.0.1");
    EXPECT_FALSE(elsewhere.Refused);
    EXPECT_EQ(elsewhere.Delay.count(), 500);
    t.Succeeded("DEMO", "10.0.0.1");
    EXPECT_TRUE(t.LockedOut("DEMO", "10.0.0.9"));
    // Without an address (in-process) only the user counts.
    EXPECT_EQ(t.Delay("DEMO", "").count(), 0);
    // The lockout runs out, and so do the failures of the others.
    now += milliseconds(s.LockoutMs);
    EXPECT_FALSE(t.LockedOut("DEMO", "10.0.0.9"));
    EXPECT_EQ(t.Delay("DEMO", "10.0.0.9").count(), 0);
    EXPECT_EQ(t.Delay("NADIE", "10.0.0.1").count(), 0);
}

// Attempts sent at once from an address that has failed take turns: each
// waits after the one before, so together they wait as long as one by one.
TEST(LoginThrottle, AttemptsAtOnceFromAnAddressTakeTurns)
{
    TLoginThrottleSettings s;
    s.FreeFailures = 2;
    s.FirstDelayMs = 100;
    s.LockoutFailures = 8;
    TLoginThrottle t(s);
    for (const char* user : {"ANA", "LUIS"}) {
        t.Begin(user, "10.0.0.1");
        t.Failed(user, "10.0.0.1");
    }
    constexpr int Attempts = 8;
    std::vector<TLoginAttempt> attempts(Attempts);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Attempts; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < Attempts)
                std::this_thread::yield();
            attempts[size_t(i)] = t.Begin("DEMO", "10.0.0.1");
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<long long> delays;
    for (const TLoginAttempt& a : attempts) {
        EXPECT_FALSE(a.Refused);
        delays.push_back((a.Delay.count() + 50) / 100 * 100); // the clock moves while they run
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_EQ(delays, (std::vector<long long>{100, 200, 300, 400, 500, 600, 700, 800}));
    EXPECT_EQ(t.Begin("DEMO", "10.0.0.2").Delay.count(), 0) << "other addresses do not wait for them";
}

// Guesses sent together before any failed are checked together, but their
// failures answer in turns, as if they had come one after another.
TEST(LoginThrottle, GuessesSentTogetherAnswerTheirFailuresInTurns)
{
    TLoginThrottleSettings s;
    s.FreeFailures = 2;
    s.FirstDelayMs = 100;
    s.MaxDelayMs = 100000;
    s.LockoutFailures = 100;
    auto now = std::chrono::steady_clock::time_point{};
    TLoginThrottle t(s, [&] { return now; });
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(t.Begin("DEMO", "10.0.0.1").Delay.count(), 0);
    std::vector<long long> answers;
    for (int i = 0; i < 6; ++i)
        answers.push_back(t.Failed("DEMO", "10.0.0.1", false).Delay.count());
    EXPECT_EQ(answers, (std::vector<long long>{0, 0, 100, 100 + 200, 300 + 400, 700 + 800}));
    EXPECT_EQ(t.Begin("DEMO", "10.0.0.1").Delay.count(), 1500 + 1600) << "the next one waits after them";
}

// Guesses sent together from scratch are all checked at once; the right one
// among them answers only in its turn, and not at all once the wrong ones
// have locked the pair out.
TEST(LoginThrottle, ARightPasswordAmongGuessesAtOnceAnswersInItsTurnOrNotAtAll)
{
    TLoginThrottleSettings s;
    s.FreeFailures = 2;
    s.FirstDelayMs = 100;
    s.LockoutFailures = 8;
    const struct {
        int WrongFirst;
        bool Refused;
        bool Waits;
    } cases[] = {{0, false, false}, {1, false, false}, {5, false, true}, {7, false, true}, {8, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WrongFirst);
        TLoginThrottle t(s);
        for (int i = 0; i <= c.WrongFirst; ++i)
            ASSERT_EQ(t.Begin("DEMO", "10.0.0.1").Delay.count(), 0);
        for (int i = 0; i < c.WrongFirst; ++i)
            t.Failed("DEMO", "10.0.0.1");
        const TLoginAttempt right = t.Passed("DEMO", "10.0.0.1", false);
        EXPECT_EQ(right.Refused, c.Refused);
        EXPECT_EQ(right.Delay.count() > 0, c.Waits);
        EXPECT_EQ(t.Succeeded("DEMO", "10.0.0.1"), !c.Refused);
        EXPECT_EQ(t.LockedOut("DEMO", "10.0.0.1"), c.Refused) << "a success clears only what is not locked";
    }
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
        {
            std::lock_guard lock(LogMutex());
            Log().clear();
        }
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

TEST_F(LoginOverTheNetwork, WrongPasswordsSlowDownASuccessResetsAndALockoutRefusesEvenTheRightOneFromThere)
{
    TLoginThrottle& throttle = H->Ctx().Sessions.Throttle();
    auto client = H->Connect(TTransport::Grpc);
    for (const long long delay : {0, 1, 2, 4, 8}) {
        EXPECT_EQ(LoginError(*client, "DEMO", "adivinanza-1"), LoginFailedText);
        EXPECT_EQ(throttle.Delay("DEMO", Peer).count(), delay);
    }
    EXPECT_GT(client->Login("DEMO", TestPassword), 0);
    EXPECT_EQ(throttle.Delay("DEMO", Peer).count(), 0);

    // Guessing at other users from the same address delays the address but
    // locks nobody out; guessing at DEMO from it locks DEMO out only there.
    for (int i = 1; i <= 6; ++i) {
        auto other = H->Connect(TTransport::Grpc);
        EXPECT_EQ(LoginError(*other, QStringLiteral("NADIE%1").arg(i), "adivinanza-2"), LoginFailedText);
    }
    EXPECT_GT(H->Connect(TTransport::Grpc)->Login("DEMO", TestPassword), 0) << "the address is not locked";
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(LoginError(*H->Connect(TTransport::Grpc), "DEMO", "adivinanza-3"), LoginFailedText);
    auto locked = H->Connect(TTransport::Grpc);
    EXPECT_EQ(LoginError(*locked, "DEMO", TestPassword), LoginFailedText) << "the same text, even for the right password";
    EXPECT_EQ(locked->Generic("&Ping").Error, NotLoggedInText);
    auto inProcess = H->Connect(TTransport::InProcess);
    EXPECT_GT(inProcess->Login("DEMO", TestPassword), 0) << "the user is not locked out from elsewhere";

    std::lock_guard lock(LogMutex());
    EXPECT_TRUE(Log().filter("bloqueado").size() == 1) << Log().join("\n").toStdString();
    for (const QString& line : Log()) {
        EXPECT_FALSE(line.contains("adivinanza")) << line.toStdString();
        EXPECT_FALSE(line.contains(TestPassword)) << line.toStdString();
    }
}

// The attacks of a stranger who knows a user name: many wrong passwords at
// once for it, and many for a name that does not exist, from one address.
TEST_F(LoginOverTheNetwork, ParallelGuessesLockOutOnlyTheirPairAndNeverTheUserElsewhere)
{
    const auto guessInParallel = [&](const QString& user, int count) {
        std::vector<std::unique_ptr<TTestClient>> clients;
        for (int i = 0; i < count; ++i)
            clients.push_back(H->Connect(TTransport::Grpc));
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        for (auto& client : clients)
            threads.emplace_back([&, c = client.get()] {
                TComInitializer com;
                refused += LoginError(*c, user, "adivinanza-4") == LoginFailedText;
            });
        for (auto& thread : threads)
            thread.join();
        return refused.load();
    };
    // A name nobody has: the address waits, but its users still get in.
    EXPECT_EQ(guessInParallel("NADIE", 25), 25);
    EXPECT_EQ(H->Ctx().Sessions.Throttle().Delay("OTRO", Peer).count(), 8) << "the address waits";
    EXPECT_GT(H->Connect(TTransport::Grpc)->Login("DEMO", TestPassword), 0);

    EXPECT_EQ(guessInParallel("DEMO", 25), 25);
    auto fromThere = H->Connect(TTransport::Grpc);
    EXPECT_EQ(LoginError(*fromThere, "DEMO", TestPassword), LoginFailedText) << "locked out from that address";
    const TSessionInfo elsewhere =
        H->Ctx().Sessions.Login("DEMO", TestPassword, 1, "ZNmIccrv", "10.0.0.7", "DCOM", "ipv4:10.0.0.7");
    EXPECT_GT(elsewhere.Id, 0) << "from another address the user gets in";
    EXPECT_GT(H->Connect(TTransport::InProcess)->Login("DEMO", TestPassword), 0);
    EXPECT_TRUE(H->Ctx().Sessions.Throttle().LockedOut("DEMO", Peer)) << "a success elsewhere does not lift it";
    EXPECT_EQ(H->Connect(TTransport::Grpc)->Generic("&Ping").Error, NotLoggedInText);

    std::lock_guard lock(LogMutex());
    EXPECT_EQ(Log().filter("bloqueado").size(), 2) << "once per pair: "
                                                   << Log().filter("bloqueado").join("\n").toStdString();
}

} // namespace
