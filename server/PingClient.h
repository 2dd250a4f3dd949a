// The program's client mode: log in to a server and ask it for "&Ping".
#pragma once

#include <QString>

namespace zentar::appserver {

struct TPingResult {
    int Result = 1;
    QString Text; // the server's answer or the reason it failed
};

// Never raises.
TPingResult PingServer(const QString& address, const QString& user, const QString& password, int company);

} // namespace zentar::appserver
