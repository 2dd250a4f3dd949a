// Slows down password guessing. Consecutive failures of a user name, and of
// a client address, make the next attempt of either wait longer; attempts
// from one address take turns, so attempts sent at once wait one after
// another instead of together; guesses sent together before any failed are
// checked together, but answer in turns, and a right password among them not
// at all once the others have locked the pair out. Many failures of one name from one address
// refuse that pair outright for a while, so a stranger elsewhere delays a
// user but never locks the user out. A successful login clears the name,
// the address and the pair. Logins that succeed at once never wait.
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

namespace zentar::appserver {

struct TLoginThrottleSettings {
    int FreeFailures = 3;                // failures before any delay
    int FirstDelayMs = 250;              // then doubled on every further failure
    int MaxDelayMs = 8000;
    int LockoutFailures = 20;            // of one name from one address: refused without a check from here
    int LockoutMs = 15 * 60 * 1000;      // also how long failures are remembered
    int MaxTracked = 10000;              // names, addresses and pairs remembered at most
};

struct TLoginAttempt {
    bool Refused = false;                // the pair is locked out: not checked at all
    std::chrono::milliseconds Delay{0};  // the wait before the check
};

struct TLoginFailure {
    bool LockoutStarted = false;         // by this failure (for the log)
    std::chrono::milliseconds Delay{0};  // the wait before it is answered
};

class TLoginThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TLoginThrottle(TLoginThrottleSettings settings = {}, TClock clock = {});

    // Before the check: whether it is made, and after which wait (the
    // address's turn).
    TLoginAttempt Begin(const QString& user, const QString& peer);
    // The check failed. waited: the attempt waited its turn before the
    // check; one that did not (sent along with others before any failed)
    // answers in its turn.
    TLoginFailure Failed(const QString& user, const QString& peer, bool waited = true);
    // The check passed: refused when failures made meanwhile locked the pair
    // out, else the wait before it may answer (its turn, for an attempt that
    // had none and failures that made the address wait); then Succeeded.
    TLoginAttempt Passed(const QString& user, const QString& peer, bool waited);
    // False, clearing nothing, when the pair was locked out meanwhile.
    bool Succeeded(const QString& user, const QString& peer);

    // The wait the next attempt would get; zero when none.
    std::chrono::milliseconds Delay(const QString& user, const QString& peer);
    // True while the user is locked out from this address.
    bool LockedOut(const QString& user, const QString& peer);

    // Names, addresses and pairs remembered now (bounded by MaxTracked).
    int Tracked() const;
    TLoginThrottleSettings Settings() const;
    void SetSettings(const TLoginThrottleSettings& settings);

private:
    struct TRecord {
        int Failures = 0;
        bool LockoutLogged = false;
        std::chrono::steady_clock::time_point Last;
        std::chrono::steady_clock::time_point NextTurn; // an address's: its next attempt goes from here
        std::chrono::steady_clock::time_point LockedUntil;
    };
    std::chrono::steady_clock::time_point Now() const;
    int FailuresOf(const QString& key, std::chrono::steady_clock::time_point now);
    std::chrono::milliseconds DelayFor(int failures) const;
    bool IsLockout(const QString& key, const TRecord& r) const;
    TLoginAttempt Turn(const QString& user, const QString& peer, std::chrono::steady_clock::time_point now,
                       bool nameDelay, bool takeTurn);
    std::chrono::milliseconds TakeTurn(const QString& peerKey, std::chrono::steady_clock::time_point now);
    void Count(const QString& key, std::chrono::steady_clock::time_point now);
    void Forget(std::chrono::steady_clock::time_point now);
    static QString UserKey(const QString& user);
    static QString PeerKey(const QString& peer);
    static QString PairKey(const QString& user, const QString& peer);

    TLoginThrottleSettings FSettings;
    TClock FClock;
    mutable std::mutex FMutex;
    QHash<QString, TRecord> FRecords; // "u:" + name, "p:" + address, "up:" + address + " " + name
};

} // namespace zentar::appserver
