// Waits for a condition the other side of a connection brings about; gives
// up after a bound that only a fault would reach, even on a loaded machine.
#pragma once

#include <QThread>

#include <chrono>
#include <functional>

inline bool Eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return condition();
}
