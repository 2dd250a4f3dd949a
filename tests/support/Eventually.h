// Waits for a condition the other side of a connection brings about; gives
// up after a bound that only a fault would reach.
#pragma once

#include <QThread>

#include <functional>

inline bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return condition();
}
