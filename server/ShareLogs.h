// A share's developer log and error log, on the system's own log classes,
// so that the reply carries them in the forms the client reads
// ("<%TEXTOLOG%>" text, "<%XMLERRORS%>" data packet).
#pragma once

#include "diagnostics/uTovDevLog.h"

namespace zentar::appserver {

class TShareLogs {
public:
    explicit TShareLogs(bool debugMode);

    // Written only in debug mode, stamped as the server's side.
    TovDevLog& DevLog() { return FDevLog; }
    // Records stamped as the server's side; they add no line to DevLog(),
    // whose lines tell what the share did.
    TovLogErrores& Errors() { return FErrors; }
    int ErrorCount() const;

private:
    TovDevLog FDevLog;
    // Gives the records their side; out of debug mode its lines go nowhere.
    TovDevLog FErrorSide;
    TovLogErrores FErrors;
};

} // namespace zentar::appserver
