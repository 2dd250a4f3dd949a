// The server's log on standard error. Callers never pass secrets.
#pragma once

#include <QString>

namespace zentar::appserver {

void ServerLog(const QString& line);
// Tests and embedding hosts redirect the log; null restores standard error.
using TLogSink = void (*)(const QString& line);
void SetServerLogSink(TLogSink sink);

} // namespace zentar::appserver
