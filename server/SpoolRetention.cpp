/*
 * Removes leftover session folders, once during construction and then periodically on a thread of
 * its own. The mutex and condition variable guard only the stop flag, so the isLive callback runs
 * without the lock, first on the constructing thread and later on the background one.
 */
#include "SpoolRetention.h"

#include "SpoolFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zentar::appserver {

TSpoolRetention::TSpoolRetention(QString spoolDir, std::chrono::milliseconds retention, TIsLive isLive)
    : FSpoolDir(std::move(spoolDir)), FRetention(retention), FIsLive(std::move(isLive))
{
    Sweep();
    // A retention of 24 hours gives 6 hours, cut to 15 minutes; one second gives 250 ms.
    const std::chrono::milliseconds period =
        std::clamp(FRetention / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(15 * 60 * 1000));
    FThread = std::thread([this, period] {
        std::unique_lock lock(FMutex);
        while (!FWake.wait_for(lock, period, [this] { return FStop; })) {
            // Released during the sweep so that the destructor can set FStop meanwhile; its join
            // then waits for that sweep to end.
            lock.unlock();
            Sweep();
            lock.lock();
        }
    });
}

TSpoolRetention::~TSpoolRetention()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

int TSpoolRetention::Sweep()
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addMSecs(-FRetention.count());
    int removed = 0;
    const QDir root(FSpoolDir);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int32_t session = name.toInt(&numeric);
        // Only names in the exact form of a session number count: "007" reads as 7 and is skipped.
        if (!numeric || name != QString::number(session) || FIsLive(session))
            continue;
        const TSpoolFolder folder(FSpoolDir, session);
        if (folder.RemoveIfOlderThan(limit))
            ++removed;
    }
    return removed;
}

} // namespace zentar::appserver
