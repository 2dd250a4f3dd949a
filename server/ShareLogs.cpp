/*
 * Sets up a share's two logs, with the error log given a side log of its own.
 */
#include "ShareLogs.h"

#include "platform/DBClient.h"

namespace zentar::appserver {

TShareLogs::TShareLogs(bool debugMode) : FErrors(nullptr, &FErrorSide)
{
    FDevLog.SetEntorno(teServidor)->SetDebugMode(debugMode);
    FErrorSide.SetEntorno(teServidor)->SetDebugMode(false);
}

int TShareLogs::ErrorCount() const
{
    return FErrors.cdsErrores()->RecordCount();
}

} // namespace zentar::appserver
