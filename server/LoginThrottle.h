// Slows down password guessing: every consecutive failed login of a user
// name, and of a client address, makes the next attempt of either wait
// longer, and after many the attempts are refused outright for a while. A
// successful login clears both.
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
    int LockoutFailures = 20;            // refused without a check from here
    int LockoutMs = 15 * 60 * 1000;
    int MaxTracked = 10000;              // names and addresses remembered at most
};

class TLoginThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    explicit TLoginThrottle(TLoginThrottleSettings settings = {}, TClock clock = {});

    // The wait before this attempt is checked; zero when none.
    std::chrono::milliseconds Delay(const QString& user, const QString& peer);
    // True while the user or the address is locked out.
    bool LockedOut(const QString& user, const QString& peer);
    // A failure; true when it starts a lockout (for the log).
    bool Failed(const QString& user, const QString& peer);
    void Succeeded(const QString& user, const QString& peer);

    // Names and addresses remembered now (bounded by MaxTracked).
    int Tracked() const;
    TLoginThrottleSettings Settings() const;
    void SetSettings(const TLoginThrottleSettings& settings);

private:
    struct TRecord {
        int Failures = 0;
        std::chrono::steady_clock::time_point Last;
        std::chrono::steady_clock::time_point LockedUntil;
    };
    std::chrono::steady_clock::time_point Now() const;
    int FailuresOf(const QString& key);
    void Forget(std::chrono::steady_clock::time_point now);
    static QString UserKey(const QString& user);
    static QString PeerKey(const QString& peer);

    TLoginThrottleSettings FSettings;
    TClock FClock;
    mutable std::mutex FMutex;
    QHash<QString, TRecord> FRecords; // "u:" + user name, "p:" + address
};

} // namespace zentar::appserver
