/*
 * Keeps shares waiting by polling one process-wide flag, which the environment sets at first use
 * and SetSharesHeld changes later, while a counter tracks the callers inside HoldShare.
 */
#include "ShareHold.h"

#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <chrono>

namespace zentar::appserver {

namespace {

std::atomic<bool>& Held()
{
    static std::atomic<bool> held{qEnvironmentVariable("ZENTAR_TEST_HOLD_SHARES") == QLatin1String("1")};
    return held;
}

std::atomic<int> Waiting{0};

} // namespace

bool SharesAreHeld()
{
    return Held().load();
}

void SetSharesHeld(bool held)
{
    Held() = held;
}

int HeldShareCount()
{
    return Waiting.load();
}

void HoldShare(const std::function<bool()>& stopped)
{
    using namespace std::chrono;
    // The steady clock keeps the five-minute bound independent of changes to the system time.
    const auto until = steady_clock::now() + minutes(5);
    ++Waiting;
    while (SharesAreHeld() && !stopped() && steady_clock::now() < until)
        QThread::msleep(20);
    --Waiting;
}

} // namespace zentar::appserver
