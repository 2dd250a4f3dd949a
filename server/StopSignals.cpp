/*
 * Turns process signals into values that the main thread can wait for, and carries out the stop
 * they ask for. The constructor blocks the signals and starts a thread that collects them with
 * sigwait; it passes stop signals on through counters under a mutex and a condition variable.
 * WaitForStop takes the first one after startup and, for SIGTERM, polls for another while running
 * shares finish.
 */
#include "StopSignals.h"

#include "Drain.h"
#include "ServerLog.h"
#include "ServiceNotify.h"
#include "ShareHold.h"
#include "platform/com/GrpcAutomationServer.h"

#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace zentar::appserver {

TStopSignals::TStopSignals()
{
    sigemptyset(&FSet);
    sigaddset(&FSet, SIGINT);
    sigaddset(&FSet, SIGTERM);
    sigaddset(&FSet, SIGUSR2);
    // Threads inherit the mask, so this must run before others start; sigwait also needs the
    // signals blocked. The detached thread keeps using this object, which must therefore outlive
    // it.
    pthread_sigmask(SIG_BLOCK, &FSet, nullptr);
    // Detached: a server that fails to start returns while it still waits.
    std::thread([this] { Take(); }).detach();
}

int TStopSignals::WaitAfterStart()
{
    std::unique_lock lock(FMutex);
    FStarted = true;
    // Comparing counters instead of waiting for a bare wake-up means a signal taken before the
    // wait begins is not lost.
    FWake.wait(lock, [this] { return FSignals > FSeen; });
    FSeen = FSignals;
    return FSignal;
}

int TStopSignals::WaitNext(std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(FMutex);
    if (!FWake.wait_until(lock, until, [this] { return FSignals > FSeen; }))
        return 0;
    FSeen = FSignals;
    return FSignal;
}

void TStopSignals::Take()
{
    for (;;) {
        int signal = 0;
        sigwait(&FSet, &signal);
        // Handled ahead of the start check, so it neither ends a starting server nor counts as a
        // stop signal.
        if (signal == SIGUSR2) {
            SetSharesHeld(false);
            continue;
        }
        std::lock_guard lock(FMutex);
        if (!FStarted) {
            ServerLog(QStringLiteral("detenido durante el arranque (señal %1)").arg(signal));
            std::_Exit(0);
        }
        FSignal = signal;
        ++FSignals;
        FWake.notify_all();
    }
}

void WaitForStop(TStopSignals& stopSignals, GrpcAutomationServer& server, TDrain& drain, int drainSeconds)
{
    const int signal = stopSignals.WaitAfterStart();
    NotifyStopping();
    if (signal != SIGTERM) {
        ServerLog(QStringLiteral("deteniendo (señal %1)").arg(signal));
        return;
    }
    drain.Begin();
    server.SetServing(false);
    ServerLog(QStringLiteral("drenando (señal %1): no acepta inicios de sesión; %2 hilos en curso, espera hasta %3 s")
                  .arg(signal)
                  .arg(drain.RunningShares())
                  .arg(drainSeconds));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(drainSeconds);
    // Waits for the shares in short steps, so a second signal is seen soon.
    while (!drain.WaitForShares(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)))) {
        const bool late = Clock::now() >= deadline;
        // A time limit of now makes this a poll: the wait itself is the 100 ms step in the loop
        // condition.
        const int again = late ? 0 : stopSignals.WaitNext(Clock::now());
        if (late || again != 0) {
            ServerLog(QStringLiteral("saliendo sin esperar a %1 hilos en curso (%2)")
                          .arg(drain.RunningShares())
                          .arg(late ? QStringLiteral("se agotó drain_seconds") : QStringLiteral("señal %1").arg(again)));
            // Their clients see the server lost and run those shares elsewhere.
            std::_Exit(0);
        }
    }
    ServerLog(QStringLiteral("drenado: ningún hilo en curso; deteniendo"));
}

} // namespace zentar::appserver
