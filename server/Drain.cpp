/*
 * Keeps the count of running shares and the draining flag under one mutex, so a waiter can sleep
 * until the count is zero.
 */
#include "Drain.h"

namespace zentar::appserver {

TDrain::TShare::TShare(TDrain& drain) : FDrain(drain)
{
    std::lock_guard lock(FDrain.FMutex);
    ++FDrain.FRunning;
}

TDrain::TShare::~TShare()
{
    std::lock_guard lock(FDrain.FMutex);
    if (--FDrain.FRunning == 0)
        FDrain.FIdle.notify_all();
}

void TDrain::Begin()
{
    std::lock_guard lock(FMutex);
    FDraining = true;
}

bool TDrain::Draining() const
{
    std::lock_guard lock(FMutex);
    return FDraining;
}

int TDrain::RunningShares() const
{
    std::lock_guard lock(FMutex);
    return FRunning;
}

bool TDrain::WaitForShares(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(FMutex);
    // The count is tested before sleeping, so with no shares this returns true even after the
    // deadline.
    return FIdle.wait_until(lock, deadline, [this] { return FRunning == 0; });
}

} // namespace zentar::appserver
