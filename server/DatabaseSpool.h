// The produced files of sessions kept in the database ([server] spool =
// database, PostgreSQL only), so that any server of a farm hands them over.
// A file is rows of GN_SPOOL, parts of at most a MiB in order; a share's
// files arrive in one transaction when it ends, so none is seen half made.
// Names and errors are those of the spool folder.
#pragma once

#include "Database.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace zentar::appserver {

class TDatabaseSpool {
public:
    explicit TDatabaseSpool(TDatabase& db) : FDb(db) {}

    // The named files of folder (complete, on disk) into the session's
    // files, replacing any of the same name, all in one transaction; then
    // removed from folder. Raises Exception when they cannot be stored.
    void Store(int32_t sessionId, const QString& folder, const QStringList& names);
    // The content read in the code page; raises Exception for a name that
    // is not a single plain name, or a file the session lacks.
    QString ReadText(int32_t sessionId, const QString& name);
    // Checks every name before deleting any; returns the number deleted.
    int Delete(int32_t sessionId, const QStringList& names);
    // The session's files whose names end in suffix.
    int DeleteEndingWith(int32_t sessionId, const QString& suffix);

private:
    TDatabase& FDb;
};

} // namespace zentar::appserver
