/*
 * Unwraps the native pointer that QSqlDriver::handle() returns inside a QVariant, comparing the
 * variant's type name first so that another engine's handle gives null instead of a wrong cast.
 */
#include "framework/SqlHandles.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

sqlite3* SqliteHandle(const QSqlDatabase& connection)
{
    const QSqlDriver* driver = connection.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // data() points at the stored pointer, hence the extra dereference.
    return *static_cast<sqlite3* const*>(handle.data());
}

pg_conn* PostgresHandle(const QSqlDatabase& connection)
{
    const QSqlDriver* driver = connection.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // Qt names the type after libpq's typedef or its struct.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.data());
}
