// What ended sessions leave in the spool folder goes: an empty session
// folder at once, the files of a download that never finished once they are
// older than the retention. Folders of sessions still open here stay.
#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zentar::appserver {

class TSpoolRetention {
public:
    using TIsLive = std::function<bool(int32_t session)>;
    // Sweeps now and then every quarter of the retention (at most every 15 minutes).
    TSpoolRetention(QString spoolDir, std::chrono::milliseconds retention, TIsLive isLive);
    ~TSpoolRetention();
    TSpoolRetention(const TSpoolRetention&) = delete;
    TSpoolRetention& operator=(const TSpoolRetention&) = delete;

    // One pass; the number of session folders removed.
    int Sweep();

private:
    QString FSpoolDir;
    std::chrono::milliseconds FRetention;
    TIsLive FIsLive;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

} // namespace zentar::appserver
