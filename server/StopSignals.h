// How the server ends. SIGINT and SIGTERM are taken on a thread of their own
// from the very start: a server still starting (waiting for its database or
// a lock) stops at once. Once running, SIGINT stops it; SIGTERM drains it
// (no new logins, health not serving, running shares finish for up to
// drain_seconds) and a second SIGTERM, or the end of that time, makes it
// exit at once. SIGUSR2 lifts a test harness's hold on shares.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

class GrpcAutomationServer;

namespace zentar::appserver {

class TDrain;

class TStopSignals {
public:
    // Blocks the signals for every thread started after it.
    TStopSignals();
    // The server has started: waits for the signal that stops it.
    int WaitAfterStart();
    // A further stop signal until then, or 0.
    int WaitNext(std::chrono::steady_clock::time_point until);

private:
    void Take();

    sigset_t FSet;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStarted = false;
    int FSignals = 0; // taken since the start
    int FSeen = 0;    // handed out
    int FSignal = 0;  // the last one
};

// Returns once the server may stop normally; exits the process itself when
// it must not wait any longer for running shares.
void WaitForStop(TStopSignals& stopSignals, GrpcAutomationServer& server, TDrain& drain, int drainSeconds);

} // namespace zentar::appserver
