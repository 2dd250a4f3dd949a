// The host's session as the host opens it before it loads the plug-in: an
// application server in the process's own class registry, on a fresh SQLite
// database with demo data, and the host connection logged in to it. Made
// once per test program.
#pragma once

#include "DemoData.h"

#include <QString>

// Raises Exception when the server or the login fails.
void StartInProcessHostSession(const zentar::appserver::TDemoOptions& demo, const QString& password);

// A fresh host session, as the screen's program ZNmIccrv opens it: DEMO of
// company 1 with password, on the server address names (DCOM addressing:
// "host:port", a list of them, or empty for the in-process server).
// Raises Exception when the login fails.
void LogInHostSession(const QString& address, const QString& password);

// What a load call writes, back to its start value.
void ClearLoadSessionGlobals();
