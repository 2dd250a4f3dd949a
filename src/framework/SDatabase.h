// A relational database connection over Qt SQL. DriverName chooses the
// dialect: "SQLITE" and "PG" run here (Qt's QSQLITE and QPSQL drivers),
// "MSSQL" and "ORA" map to QODBC and QOCI, which are not installed, so their
// statements exist only as text.
//
// Qt SQL connections belong to one thread at a time: each thread that uses
// the database gets its own connection on first use. When the thread ends,
// its connection waits, with no transaction open, for the next thread that
// needs one (up to IdleLimit of them); the database's Close closes them all.
// Transactions are per thread.
#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class SDatabase : public QObject {
    Q_OBJECT
public:
    explicit SDatabase(QObject* AOwner = nullptr);
    ~SDatabase() override;

    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }

    // Settings; changing one closes an open database. The password is kept
    // only to open connections and is never part of a message.
    QString DriverName() const { return FDriverName; }
    void SetDriverName(const QString& v);
    QString Server() const { return FServer; }
    void SetServer(const QString& v);
    int Port() const { return FPort; }
    void SetPort(int v);
    // The file of an SQLite database.
    QString DataBaseName() const { return FDataBaseName; }
    void SetDataBaseName(const QString& v);
    QString UserName() const { return FUserName; }
    void SetUserName(const QString& v);
    void SetPassword(const QString& v);
    // Copies every setting (password included) of another connection.
    void AssignSettings(const SDatabase& other);

    bool IsSQLite() const;
    bool IsPostgres() const;

    // Opens the calling thread's connection; failures raise Exception.
    void Open();
    void Close();
    bool Connected() const;
    void SetConnected(bool b) { b ? Open() : Close(); }

    // The calling thread's connection, opened on first use; raises when the
    // database is not open.
    QSqlDatabase Connection();

    // Runs a statement without parameters on the calling thread's
    // connection; rows affected. Raises Exception with the database's text.
    int ExecSQL(const QString& sql);

    // SQLite starts with BEGIN IMMEDIATE, so a transaction that reads and
    // then writes holds the write lock from its first statement.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // How many connections of ended threads wait for new threads (16 unless
    // set); 0 closes each with its thread.
    void SetIdleLimit(int limit);

    // Run on the new connection each time one opens (on its thread); a
    // connection handed on from an ended thread has had it already.
    std::function<void(SDatabase*)> AfterConnect;

    // The database's own text of an error, else Qt's.
    static QString ErrorText(const QSqlError& e);

private:
    struct TThreadConnection;
    TThreadConnection* ThreadEntry(bool create);
    QString QtDriver() const;
    QSqlDatabase OpenConnection(const QString& name);
    void Configure();

    QString FDriverName = QStringLiteral("MSSQL");
    QString FServer, FDataBaseName, FUserName, FPassword;
    int FPort = 0;

    mutable std::mutex FMutex;
    bool FOpen = false;
    uint64_t FGeneration = 0;
    int FIdleLimit = 16;
    QStringList FNames; // connection names handed out since the last close
};
