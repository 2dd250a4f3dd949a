/*
 * Puts a driver under Qt's ODBC name that passes its work to a private SQLite connection and notes
 * the statements it runs. TStandInDriver opens and closes that inner connection and creates a
 * TStandInResult for each query, which forwards to an inner QSqlQuery and mirrors its state. A
 * TSqlServerStandIn object switches recording on while it lives and, at its end, removes the inner
 * connections that were closed meanwhile. The record, the switch and the list of names are shared
 * by all connections and guarded by one mutex.
 */
#include "SqlServerStandIn.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QUuid>

#include <utility>

namespace {

QMutex gMutex;
QStringList gStatements;
// Inner connections already closed but still registered with Qt; the destructor of
// TSqlServerStandIn removes them.
QStringList gInnerNames;
bool gRecording = false;

bool IsSessionSetting(const QString& sql)
{
    static const QRegularExpression re(QStringLiteral("^\\s*SET\\s+(NOCOUNT|DATEFORMAT)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(sql).hasMatch();
}

// Every call goes to a query on the SQLite connection behind the driver.
class TStandInResult : public QSqlResult {
public:
    TStandInResult(const QSqlDriver* driver, const QSqlDatabase& inner) : QSqlResult(driver), FInner(inner) {}

protected:
    QVariant data(int i) override { return FQuery.value(i); }
    bool isNull(int i) override { return FQuery.isNull(i); }
    bool reset(const QString& sql) override
    {
        TSqlServerStandIn::Record(sql);
        // SQLite has no SET statement, so these settings are answered as a successful command
        // without rows and do not reach it.
        if (IsSessionSetting(sql)) {
            setSelect(false);
            setActive(true);
            return true;
        }
        FQuery = QSqlQuery(FInner);
        return Finish(FQuery.exec(sql));
    }
    bool prepare(const QString& sql) override
    {
        // Kept because exec gets no text. Recording happens there, so a statement prepared once
        // and run twice appears twice, and one that is prepared but not run does not appear.
        FSql = sql;
        FQuery = QSqlQuery(FInner);
        if (!FQuery.prepare(sql)) {
            setLastError(FQuery.lastError());
            return false;
        }
        return true;
    }
    bool exec() override
    {
        TSqlServerStandIn::Record(FSql);
        const QVariantList values = boundValues();
        // Values go by position, since the driver reports positional placeholders and no named
        // ones; Qt rewrites named parameters to "?" before prepare sees them.
        for (int i = 0; i < values.size(); ++i)
            FQuery.bindValue(i, values[i]);
        return Finish(FQuery.exec());
    }
    bool fetch(int i) override { return Moved(FQuery.seek(i)); }
    bool fetchFirst() override { return Moved(FQuery.first()); }
    bool fetchLast() override { return Moved(FQuery.last()); }
    bool fetchNext() override { return Moved(FQuery.next()); }
    int size() override { return FQuery.size(); }
    int numRowsAffected() override { return FQuery.numRowsAffected(); }
    QSqlRecord record() const override { return FQuery.record(); }
    QVariant lastInsertId() const override { return FQuery.lastInsertId(); }

private:
    bool Finish(bool ok)
    {
        if (!ok) {
            setLastError(FQuery.lastError());
            return false;
        }
        // The base class keeps its own flags, and the outer QSqlQuery consults those. Without them
        // a successful select would look inactive and its rows could not be fetched.
        setSelect(FQuery.isSelect());
        setActive(true);
        setAt(QSql::BeforeFirstRow);
        return true;
    }
    bool Moved(bool ok)
    {
        // The outer position follows the inner one after a successful move; when the move fails it
        // stays as it was.
        if (ok)
            setAt(FQuery.at());
        return ok;
    }

    QSqlDatabase FInner;
    QSqlQuery FQuery;
    QString FSql;
};

class TStandInDriver : public QSqlDriver {
public:
    ~TStandInDriver() override { close(); }
    bool hasFeature(DriverFeature f) const override
    {
        switch (f) {
        case PreparedQueries:
        case PositionalPlaceholders:
        case Unicode:
        case LastInsertId:
        case Transactions: return true;
        // QuerySize falls here too, in line with SQLite, which gives no row count in advance.
        default: return false;
        }
    }
    bool open(const QString& db, const QString&, const QString&, const QString&, int, const QString&) override
    {
        // A name of its own for each connection, because addDatabase with a name already in use
        // would replace the earlier connection.
        FName = QStringLiteral("sqlserver-stand-in-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        FInner = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
        FInner.setDatabaseName(db);
        if (!FInner.open()) {
            setLastError(FInner.lastError());
            // FName stays set after a failed opening, so the later close still hands the name over
            // for removal.
            setOpenError(true);
            return false;
        }
        setOpen(true);
        setOpenError(false);
        return true;
    }
    void close() override
    {
        if (FName.isEmpty())
            return;
        FInner.close();
        // The handle is let go here, since Qt wants no QSqlDatabase copies left when a connection
        // is removed.
        FInner = QSqlDatabase();
        // Qt holds its connection registry while this runs: the name is
        // given back later.
        QMutexLocker lock(&gMutex);
        // Emptying FName also makes a second close, such as the destructor's, return at once.
        gInnerNames << std::exchange(FName, QString());
        setOpen(false);
    }
    QSqlResult* createResult() const override { return new TStandInResult(this, FInner); }
    QSqlRecord record(const QString& table) const override { return FInner.record(table); }
    QStringList tables(QSql::TableType type) const override { return FInner.tables(type); }

private:
    QString FName;
    QSqlDatabase FInner;
};

} // namespace

TSqlServerStandIn::TSqlServerStandIn()
{
    static const bool registered = [] {
        QSqlDatabase::registerSqlDriver(QStringLiteral("QODBC"), new QSqlDriverCreator<TStandInDriver>);
        return true;
    }();
    (void)registered;
    QMutexLocker lock(&gMutex);
    gStatements.clear();
    gRecording = true;
}

TSqlServerStandIn::~TSqlServerStandIn()
{
    QStringList names;
    {
        QMutexLocker lock(&gMutex);
        gRecording = false;
        gStatements.clear();
        // The names are taken under the lock and removed after it is released. close takes this
        // mutex while Qt holds its registry lock; calling removeDatabase with the mutex held would
        // take the two in the opposite order and could deadlock.
        names = std::exchange(gInnerNames, {});
    }
    for (const QString& n : names)
        QSqlDatabase::removeDatabase(n);
}

QStringList TSqlServerStandIn::Statements() const
{
    QMutexLocker lock(&gMutex);
    return gStatements;
}

void TSqlServerStandIn::Clear()
{
    QMutexLocker lock(&gMutex);
    gStatements.clear();
}

void TSqlServerStandIn::Record(const QString& sql)
{
    QMutexLocker lock(&gMutex);
    if (gRecording)
        gStatements << sql;
}
