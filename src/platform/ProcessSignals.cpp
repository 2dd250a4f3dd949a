#include "platform/ProcessSignals.h"

#include <csignal>

void IgnoreWriteFailureSignals()
{
    // Ignored, not handled: the disposition survives exec and costs nothing.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
