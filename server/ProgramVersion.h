// What both programs answer to --version: the project version and the
// commit they were built from.
#pragma once

#include <QString>

namespace zentar::appserver {

// "zentar-host 1.0.0 (commit abc1234)".
QString VersionLine(const QString& program);
// The project version alone ("1.0.0").
QString ProjectVersion();

} // namespace zentar::appserver
