// A server being drained: it takes no new logins and waits for the shares
// it runs before it stops.
#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zentar::appserver {

inline const QString DrainingLoginText =
    QStringLiteral("El servidor de aplicaciones se está deteniendo y no acepta nuevos inicios de sesión");

class TDrain {
public:
    // While it lives, a share counts as running.
    class TShare {
    public:
        explicit TShare(TDrain& drain);
        ~TShare();
        TShare(const TShare&) = delete;
        TShare& operator=(const TShare&) = delete;

    private:
        TDrain& FDrain;
    };

    void Begin();
    bool Draining() const;
    int RunningShares() const;
    // True once no share runs; false when the deadline came first.
    bool WaitForShares(std::chrono::steady_clock::time_point deadline);

private:
    mutable std::mutex FMutex;
    std::condition_variable FIdle;
    bool FDraining = false;
    int FRunning = 0;
};

} // namespace zentar::appserver
