/*
 * Builds the version texts from the ZENTAR_VERSION and ZENTAR_COMMIT macros, so both are fixed at
 * compile time.
 */
#include "ProgramVersion.h"

#include "ZentarBuildInfo.h"

namespace zentar::appserver {

QString VersionLine(const QString& program)
{
    return QStringLiteral("%1 %2 (commit %3)")
        .arg(program, QStringLiteral(ZENTAR_VERSION), QStringLiteral(ZENTAR_COMMIT));
}

QString ProjectVersion()
{
    return QStringLiteral(ZENTAR_VERSION);
}

} // namespace zentar::appserver
