// The program's client mode: log in to a server and ask it for "&Ping".
#pragma once

#include "platform/com/ConnectionSettings.h"

#include <QString>

namespace zentar::appserver {

struct TPingResult {
    int Result = 1;
    QString Text; // the server's answer or the reason it failed
};

// The health service's answer of each server the address names, one line
// each. Raises Exception only for a malformed address.
QString ServersHealth(const QString& address, const TConnectionSettings& settings = {});

// Never raises. The connection's settings (TLS files, time-outs) are the
// caller's; zentar-host's environment (ZENTAR_TLS_CA...) for the program.
TPingResult PingServer(const QString& address, const QString& user, const QString& password, int company,
                       const TConnectionSettings& settings = {});

} // namespace zentar::appserver
