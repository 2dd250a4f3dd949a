// The server's database. SQLite: one Qt SQL connection per thread and
// purpose, since gRPC runs calls on a pool of threads. PostgreSQL: a bounded
// pool of connections; a call holds one (with its second connection for long
// reads) from its start to its end, and waits for a free one no longer than
// its deadline.
#pragma once

#include "Settings.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace zentar::appserver {

class TDatabase {
public:
    // Opens nothing yet; raises Exception when the driver is missing.
    explicit TDatabase(TDatabaseConfig config);
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    const TDatabaseConfig& Config() const { return FConfig; }

    // PostgreSQL: this thread holds a pooled connection while the lease
    // lives (nested leases share it); it waits for a free one until the
    // call's deadline (60 s without one) and raises Exception after. A thread
    // that uses the database without a lease keeps the connection it takes
    // until it ends. SQLite: nothing.
    class TLease {
    public:
        explicit TLease(TDatabase& db);
        ~TLease();
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;

    private:
        TDatabase* FDb = nullptr;
    };
    // Pooled connections held now and made so far (PostgreSQL).
    int PoolInUse() const;
    int PoolMade() const;
    bool IsPostgres() const { return FConfig.Driver == TDbDriver::Postgres; }

    // This thread's connection, opened on first use. Raises Exception when
    // it cannot be opened.
    QSqlDatabase Connection();
    // SQLite: a connection opened read-only. PostgreSQL: this thread's own
    // connection; the caller runs inside a read-only transaction.
    QSqlDatabase ReadOnlyConnection();
    // A second connection of this thread, for a long read that other
    // statements interleave with (PostgreSQL drops an open result when the
    // same connection runs another statement).
    QSqlDatabase ReaderConnection();
    // A connection of this thread for what the server keeps for its whole
    // run (its instance lock); nothing else runs on it, so resetting the
    // other connections never touches it.
    QSqlDatabase HeldConnection();
    // SQLite: a read-only connection of this thread for statements clients
    // send; setUp runs once when it opens (before "PRAGMA query_only"), for
    // what the connection keeps (temporary views, functions). PostgreSQL:
    // this thread's own connection.
    QSqlDatabase ClientStatementConnection(const std::function<void(QSqlDatabase&)>& setUp);

    // Prepares, binds the values in order and runs a statement on this
    // thread's connection. Raises Exception with the database's text.
    QSqlQuery Exec(const QString& sql, const QVariantList& values = {});
    // The first row's values, nullopt when there is none. The statement is
    // finished before returning: on SQLite a read left open on a connection
    // keeps its snapshot, and a later write on that connection then fails at
    // once ("database is locked") whenever another connection wrote meanwhile.
    std::optional<QVariantList> FirstRow(const QString& sql, const QVariantList& values = {});

    struct TRegistry; // connections still open, shared with the threads that opened them
    struct TPoolSlot;

private:
    enum class TPurpose { ReadWrite, ReadOnly, Reader, ClientStatement, Held };
    QSqlDatabase Open(TPurpose purpose, const std::function<void(QSqlDatabase&)>& setUp = {});
    QSqlDatabase Configured(QSqlDatabase db, TPurpose purpose, const std::function<void(QSqlDatabase&)>& setUp);
    QSqlDatabase Pooled(TPurpose purpose);
    void SetConnectionOptions(QSqlDatabase& db, TPurpose purpose) const;

    TDatabaseConfig FConfig;
    std::shared_ptr<TRegistry> FRegistry;
    int FId;
};

// Prepares, binds and runs on the given connection; raises Exception.
QSqlQuery ExecOn(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
// For a statement run many times: prepared once, then run with each set of
// values. Both raise Exception with the database's text.
QSqlQuery PrepareOn(const QSqlDatabase& db, const QString& sql);
void ExecPrepared(QSqlQuery& query, const QVariantList& values);

// Commits on Commit(), rolls back otherwise. On SQLite it takes the write
// lock at once (BEGIN IMMEDIATE), waiting for it under the busy timeout: a
// transaction that reads first and then writes could not upgrade its read
// snapshot once another connection had written.
class TTransaction {
public:
    explicit TTransaction(QSqlDatabase db);
    ~TTransaction();
    void Commit();

private:
    QSqlDatabase FDb;
    bool FOpen = false;
};

} // namespace zentar::appserver
