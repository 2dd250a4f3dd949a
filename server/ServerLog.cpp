#include "ServerLog.h"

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
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
        + QStringLiteral("zentar-appserver: ") + line;
    if (const TLogSink sink = gSink.load()) {
        sink(stamped);
        return;
    }
    const QByteArray bytes = stamped.toUtf8() + '\n';
    std::lock_guard lock(gLogMutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace zentar::appserver
