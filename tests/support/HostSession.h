// The host's session as the host opens it before it loads the plug-in: an
// application server in the process's own class registry, on a fresh SQLite
// database with demo data, and the host connection logged in to it. Made
// once per test program.
#pragma once

#include "DemoData.h"

#include <QString>

// Raises Exception when the server or the login fails.
void StartInProcessHostSession(const zentar::appserver::TDemoOptions& demo, const QString& password);

// What a load call writes, back to its start value.
void ClearLoadSessionGlobals();
