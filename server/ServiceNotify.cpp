/*
 * Reports readiness and shutdown to systemd, each as one sd_notify message, ignoring its result.
 */
#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace zentar::appserver {

void NotifyReady()
{
    sd_notify(0, "READY=1\nSTATUS=Atendiendo llamadas");
}

void NotifyStopping()
{
    sd_notify(0, "STOPPING=1\nSTATUS=Terminando las llamadas en curso");
}

} // namespace zentar::appserver
