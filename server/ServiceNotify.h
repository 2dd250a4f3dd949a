// Tells systemd (a Type=notify unit) how the server is doing; does nothing
// when the program was not started by systemd (NOTIFY_SOCKET unset).
#pragma once

namespace zentar::appserver {

// The server listens and answers calls.
void NotifyReady();
// The server is draining its calls and will end.
void NotifyStopping();

} // namespace zentar::appserver
