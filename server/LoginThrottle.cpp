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

// In-process logins (no address) form a pair of their own.
QString TLoginThrottle::PairKey(const QString& user, const QString& peer)
{
    return QStringLiteral("up:") + peer + QLatin1Char(' ') + UpperCase(Trim(user.left(300)));
}

// Failures still counting: a lockout that has run out, or failures quiet
// for a lockout period, start afresh.
int TLoginThrottle::FailuresOf(const QString& key, steady_clock::time_point now)
{
    if (key.isEmpty())
        return 0;
    const auto found = FRecords.find(key);
    if (found == FRecords.end())
        return 0;
    if (IsLockout(key, *found) ? now >= found->LockedUntil : now - found->Last >= milliseconds(FSettings.LockoutMs)) {
        FRecords.erase(found);
        return 0;
    }
    return found->Failures;
}

bool TLoginThrottle::IsLockout(const QString& key, const TRecord& r) const
{
    return r.Failures >= FSettings.LockoutFailures && key.startsWith(QLatin1String("up:"));
}

milliseconds TLoginThrottle::DelayFor(int failures) const
{
    if (failures < FSettings.FreeFailures)
        return milliseconds(0);
    const int doublings = std::min(failures - FSettings.FreeFailures, 30);
    return milliseconds(std::min<long long>((long long)FSettings.FirstDelayMs << doublings, FSettings.MaxDelayMs));
}

// Under the lock: the wait of an attempt now, the name's delay or the
// address's next turn, whichever is later; taking the turn makes the
// address's next attempt wait after it.
TLoginAttempt TLoginThrottle::Turn(const QString& user, const QString& peer, steady_clock::time_point now,
                                   bool nameDelay, bool takeTurn)
{
    TLoginAttempt attempt;
    if (FailuresOf(PairKey(user, peer), now) >= FSettings.LockoutFailures) {
        attempt.Refused = true;
        return attempt;
    }
    if (nameDelay)
        attempt.Delay = DelayFor(FailuresOf(UserKey(user), now));
    if (takeTurn)
        attempt.Delay = std::max(attempt.Delay, TakeTurn(PeerKey(peer), now));
    return attempt;
}

// Under the lock: the wait until the address's next turn, when its failures
// call for one, which then goes to this attempt.
milliseconds TLoginThrottle::TakeTurn(const QString& peerKey, steady_clock::time_point now)
{
    const milliseconds delay = DelayFor(FailuresOf(peerKey, now));
    if (delay.count() == 0)
        return delay;
    TRecord& r = FRecords[peerKey];
    r.NextTurn = std::max(r.NextTurn, now) + delay;
    return std::chrono::duration_cast<milliseconds>(r.NextTurn - now);
}

TLoginAttempt TLoginThrottle::Begin(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    return Turn(user, peer, Now(), true, true);
}

// The name's delay was waited before the check; an attempt that had no turn
// then takes one now.
TLoginAttempt TLoginThrottle::Passed(const QString& user, const QString& peer, bool waited)
{
    std::lock_guard lock(FMutex);
    return Turn(user, peer, Now(), false, !waited);
}

void TLoginThrottle::Count(const QString& key, steady_clock::time_point now)
{
    if (key.isEmpty() || (!FRecords.contains(key) && FRecords.size() >= qsizetype(FSettings.MaxTracked)))
        return;
    TRecord& r = FRecords[key];
    ++r.Failures;
    r.Last = now;
    if (key.startsWith(QLatin1String("up:")) && r.Failures == FSettings.LockoutFailures)
        r.LockedUntil = now + milliseconds(FSettings.LockoutMs);
}

TLoginFailure TLoginThrottle::Failed(const QString& user, const QString& peer, bool waited)
{
    std::lock_guard lock(FMutex);
    const steady_clock::time_point now = Now();
    const QString pair = PairKey(user, peer);
    for (const QString& key : {UserKey(user), PeerKey(peer), pair})
        FailuresOf(key, now); // drops what has run out
    TLoginFailure failure;
    if (!waited)
        failure.Delay = TakeTurn(PeerKey(peer), now);
    if (FRecords.size() + 3 > qsizetype(FSettings.MaxTracked))
        Forget(now);
    for (const QString& key : {UserKey(user), PeerKey(peer), pair})
        Count(key, now);
    const auto found = FRecords.find(pair);
    if (found != FRecords.end() && found->Failures >= FSettings.LockoutFailures && !found->LockoutLogged) {
        found->LockoutLogged = true;
        failure.LockoutStarted = true;
    }
    return failure;
}

bool TLoginThrottle::Succeeded(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    if (FailuresOf(PairKey(user, peer), Now()) >= FSettings.LockoutFailures)
        return false;
    FRecords.remove(UserKey(user));
    FRecords.remove(PairKey(user, peer));
    if (!peer.isEmpty())
        FRecords.remove(PeerKey(peer));
    return true;
}

milliseconds TLoginThrottle::Delay(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    const steady_clock::time_point now = Now();
    return DelayFor(std::max(FailuresOf(UserKey(user), now), FailuresOf(PeerKey(peer), now)));
}

bool TLoginThrottle::LockedOut(const QString& user, const QString& peer)
{
    std::lock_guard lock(FMutex);
    return FailuresOf(PairKey(user, peer), Now()) >= FSettings.LockoutFailures;
}

// Keeps memory bounded under a flood of names: records quiet for a lockout
// period go first, then, if still full, everything but the lockouts.
void TLoginThrottle::Forget(steady_clock::time_point now)
{
    const milliseconds quiet(FSettings.LockoutMs);
    for (auto it = FRecords.begin(); it != FRecords.end();)
        it = now - it->Last >= quiet ? FRecords.erase(it) : std::next(it);
    if (FRecords.size() + 3 <= qsizetype(FSettings.MaxTracked))
        return;
    for (auto it = FRecords.begin(); it != FRecords.end();)
        it = IsLockout(it.key(), *it) ? std::next(it) : FRecords.erase(it);
}

} // namespace zentar::appserver
