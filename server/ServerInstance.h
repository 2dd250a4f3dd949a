// This server process among the ones that use the same database: a number
// that marks the sessions it creates, and a lock it holds while it lives, so
// that a server starting later can tell the sessions of a server that was
// killed from those of one still running, and sweep what they left.
#pragma once

#include "Database.h"

#include <QString>

#include <cstdint>

namespace zentar::appserver {

class TServerInstance {
public:
    // Takes the lock: on SQLite a file lock in a folder next to the
    // database file, on PostgreSQL an advisory lock of this thread's
    // connection (held as long as the database object keeps it). Raises
    // Exception when it cannot.
    explicit TServerInstance(TDatabase& db);
    ~TServerInstance();
    TServerInstance(const TServerInstance&) = delete;
    TServerInstance& operator=(const TServerInstance&) = delete;

    int32_t Id() const { return FId; }
    // Whether the server that took the number still runs.
    bool Alive(int32_t id) const;

private:
    QString LockFile(int32_t id) const;

    TDatabase& FDb;
    int32_t FId = 0;
    int FLockFd = -1;
};

struct TSweepResult {
    int ProgressRows = 0;
    int TemporaryFiles = 0;
    int DatabaseFiles = 0; // produced files kept in the database
};

// What servers that are gone left behind: the progress rows of their
// sessions, the hidden temporary files in those sessions' spool folders and
// those sessions' files kept in the database.
// Sessions of servers still running are not touched.
TSweepResult SweepLeftovers(TDatabase& db, const TServerInstance& instance, const QString& spoolDir);

} // namespace zentar::appserver
