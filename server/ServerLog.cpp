/*
 * Writes each log line to standard error, or passes it to the sink when one is set, and may be
 * called from several threads.
 */
#include "ServerLog.h"

#include "JournalStream.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace zentar::appserver {

namespace {
std::mutex gLogMutex;
std::atomic<TLogSink> gSink{nullptr};
} // namespace

void SetServerLogSink(TLogSink sink)
{
    gSink = sink;
}

void ServerLog(const QString& line)
{
    const QString named = QStringLiteral("zentar-appserver: ") + line;
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + named;
    // The sink runs outside gLogMutex, so it has to cope with simultaneous calls; its text has no
    // newline.
    if (const TLogSink sink = gSink.load()) {
        sink(stamped);
        return;
    }
    // The journal stamps each line itself.
    const QByteArray bytes = (StandardErrorIsJournal() ? named : stamped).toUtf8() + '\n';
    std::lock_guard lock(gLogMutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace zentar::appserver
