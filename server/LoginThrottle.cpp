#include "LoginThrottle.h"

#include "platform/SysUtils.h"

#include <algorithm>

namespace zentar::appserver {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TLoginThrottle::TLoginThrottle(TLoginThrottleSettings settings, TClock clock)
    : FSettings(settings), FClock(std::move(clock))
{
}

int TLoginThrottle::Tracked() const
{
    std::lock_guard lock(FMutex);
    return int(FRecords.size());
}

TLoginThrottleSettings TLoginThrottle::Settings() const
{
    std::lock_guard lock(FMutex);
    return FSettings;
}

void TLoginThrottle::SetSettings(const TLoginThrottleSettings& settings)
{
    std::lock_guard lock(FMutex);
    FSettings = settings;
}

steady_clock::time_point TLoginThrottle::Now() const
{
    return FClock ? FClock() : steady_clock::now();
}

QString TLoginThrottle::UserKey(const QString& user)
{
    return QStringLiteral("u:") + UpperCase(Trim(user.left(300)));
}

QString TLoginThrottle::PeerKey(const QString& peer)
{
    return peer.isEmpty() ? QString() : QStringLiteral("p:") + peer;
}

// Failures still counting: a lockout that has run out starts afresh.
int TLoginThrottle::FailuresOf(const QString& key)
{
    if (key.isEmpty())
        return 0;
    const auto found = FRecords.find(key);
    if (found == FRecords.end())
        return 0;
    if (found->Failures >= FSettings.LockoutFailures && Now() >= found->LockedUntil) {
        FRecords.erase(found);
        return 0;
    }
    return found->Failures;
}

milliseconds TLoginThrottle::Delay(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    const int failures = std::max(FailuresOf(UserKey(user)), FailuresOf(PeerKey(peer)));
    if (failures < FSettings.FreeFailures)
        return milliseconds(0);
    const int doublings = std::min(failures - FSettings.FreeFailures, 30);
    const long long delay = std::min<long long>((long long)FSettings.FirstDelayMs << doublings, FSettings.MaxDelayMs);
    return milliseconds(delay);
}

bool TLoginThrottle::LockedOut(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    return std::max(FailuresOf(UserKey(user)), FailuresOf(PeerKey(peer))) >= FSettings.LockoutFailures;
}

bool TLoginThrottle::Failed(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    const steady_clock::time_point now = Now();
    if (FRecords.size() >= FSettings.MaxTracked)
        Forget(now);
    bool lockout = false;
    for (const QString& key : {UserKey(user), PeerKey(peer)}) {
        if (key.isEmpty() || FRecords.size() >= FSettings.MaxTracked)
            continue;
        FailuresOf(key); // drops a lockout that has run out
        TRecord& r = FRecords[key];
        ++r.Failures;
        r.Last = now;
        if (r.Failures == FSettings.LockoutFailures) {
            r.LockedUntil = now + milliseconds(FSettings.LockoutMs);
            lockout = true;
        }
    }
    return lockout;
}

void TLoginThrottle::Succeeded(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    FRecords.remove(UserKey(user));
    if (!peer.isEmpty())
        FRecords.remove(PeerKey(peer));
}

// Keeps memory bounded under a flood of names: records quiet for a lockout
// period go first, then, if still full, everything but the lockouts.
void TLoginThrottle::Forget(steady_clock::time_point now)
{
    const milliseconds quiet(FSettings.LockoutMs);
    for (auto it = FRecords.begin(); it != FRecords.end();)
        it = now - it->Last >= quiet ? FRecords.erase(it) : std::next(it);
    if (FRecords.size() < FSettings.MaxTracked)
        return;
    for (auto it = FRecords.begin(); it != FRecords.end();)
        it = it->Failures < FSettings.LockoutFailures ? FRecords.erase(it) : std::next(it);
}

} // namespace zentar::appserver
