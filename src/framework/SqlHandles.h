// The native handles under a Qt SQL connection, for what Qt SQL does not
// offer (SQLite's own statements and busy handler, libpq's cursor and
// connection state).
#pragma once

#include <QSqlDatabase>

struct sqlite3;
struct pg_conn;

// The connection's own SQLite handle; null on any other driver.
sqlite3* SqliteHandle(const QSqlDatabase& connection);
// The connection's own libpq handle; null on any other driver.
pg_conn* PostgresHandle(const QSqlDatabase& connection);
