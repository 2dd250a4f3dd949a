// Settings of a client connection to an automation server.
#pragma once

#include <QString>

struct TConnectionSettings {
    int DeadlineMs = 0;            // per call; 0 = no deadline
    int ConnectTimeoutMs = 10000;  // opening the session
    int KeepAliveTimeMs = 10000;   // ping interval, so a dead peer is noticed
    int KeepAliveTimeoutMs = 5000; // a ping unanswered this long breaks the connection
    int FirstServer = 0;           // with a list of servers: the one tried first (modulo the count)
    // TLS is used when any of these is given (or the address is "grpcs://").
    QString RootCAFile;            // empty with TLS: the system's roots
    QString ClientCertFile;        // with ClientKeyFile: mutual TLS
    QString ClientKeyFile;

    bool UsesTls() const { return !RootCAFile.isEmpty() || !ClientCertFile.isEmpty() || !ClientKeyFile.isEmpty(); }
};
