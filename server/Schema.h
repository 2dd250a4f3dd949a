// Creates the tables the system names, and the server's own (users,
// sessions), when they are missing.
#pragma once

#include "Database.h"

namespace zentar::appserver {

void CreateSchema(TDatabase& db);

} // namespace zentar::appserver
