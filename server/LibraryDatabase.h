// The general library's connection to the server's own database, so that a
// share of the interface process records its errors in GN_DLOGE through the
// library's log store like every other program of the suite.
#pragma once

#include "Settings.h"

#include <memory>

class SDatabase;

namespace zentar::appserver {

// Opened: each thread that uses it gets its own connection on first use.
// Raises Exception when the database cannot be reached.
std::unique_ptr<SDatabase> OpenLibraryDatabase(const TDatabaseConfig& config);

} // namespace zentar::appserver
