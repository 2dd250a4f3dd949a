/*
 * Installs a gRPC log callback that formats each message and hands it to a replaceable sink kept
 * under a mutex.
 */
#include "GrpcLogRouting.h"

#include <grpc/support/log.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace zentar::appserver {

namespace {

std::mutex gSinkMutex;
TGrpcLogSink gSink;

void GrpcLogLine(gpr_log_func_args* args)
{
    const QString line = QStringLiteral("gRPC: %1 (%2:%3)")
                             .arg(QString::fromUtf8(args->message), QString::fromUtf8(args->file))
                             .arg(args->line);
    std::lock_guard lock(gSinkMutex);
    if (gSink) {
        // The sink runs with the mutex held, so calls never overlap; it must not call
        // RouteGrpcLog, which takes the same mutex.
        gSink(line);
    } else if (std::strncmp(args->message, "assertion failed", 16) == 0) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }
}

} // namespace

void RouteGrpcLog(TGrpcLogSink sink)
{
    {
        std::lock_guard lock(gSinkMutex);
        gSink = std::move(sink);
    }
    gpr_set_log_function(GrpcLogLine);
}

} // namespace zentar::appserver
