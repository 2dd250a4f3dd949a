#include "ShareHold.h"

#include <QThread>
#include <QtGlobal>

#include <chrono>

namespace zentar::appserver {

bool SharesAreHeld()
{
    static const bool held = qEnvironmentVariable("ZENTAR_TEST_HOLD_SHARES") == QLatin1String("1");
    return held;
}

void HoldShare(const std::function<bool()>& stopped)
{
    using namespace std::chrono;
    const auto until = steady_clock::now() + minutes(5);
    while (!stopped() && steady_clock::now() < until)
        QThread::msleep(20);
}

} // namespace zentar::appserver
