#include "Database.h"

#include "TempSpaceVfs.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace zentar::appserver {

// Names of the connections still open, so that whoever ends first (the
// thread or the database object) closes them.
struct TDatabase::TRegistry {
    std::mutex Mutex;
    std::set<QString> Names;
    bool Alive = true;

    // True when the caller must remove the connection.
    bool Take(const QString& name)
    {
        std::lock_guard lock(Mutex);
        return Names.erase(name) > 0;
    }
};

namespace {

// Closes this thread's connections when the thread ends.
struct TThreadConnections {
    struct TItem {
        std::weak_ptr<TDatabase::TRegistry> Registry;
        QString Name;
    };
    std::vector<TItem> Items;

    ~TThreadConnections()
    {
        for (const TItem& item : Items) {
            const auto registry = item.Registry.lock();
            if (registry && registry->Take(item.Name))
                QSqlDatabase::removeDatabase(item.Name);
        }
    }
};
thread_local TThreadConnections tConnections;
thread_local const int tThreadNumber = [] {
    static std::atomic<int> next{1};
    return next++;
}();

QString DriverName(TDbDriver d)
{
    return d == TDbDriver::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

QString ErrorText(const QSqlError& e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    return text;
}

} // namespace

TDatabase::TDatabase(TDatabaseConfig config) : FConfig(std::move(config)), FRegistry(std::make_shared<TRegistry>())
{
    if (!QSqlDatabase::isDriverAvailable(DriverName(FConfig.Driver)))
        throw Exception(QStringLiteral("Controlador de base de datos no disponible: %1").arg(DriverName(FConfig.Driver)));
    if (FConfig.Driver == TDbDriver::Sqlite && !FConfig.Path.isEmpty())
        QDir().mkpath(QFileInfo(FConfig.Path).absolutePath());
}

TDatabase::~TDatabase()
{
    std::set<QString> names;
    {
        std::lock_guard lock(FRegistry->Mutex);
        names.swap(FRegistry->Names);
        FRegistry->Alive = false;
    }
    for (const QString& name : names)
        QSqlDatabase::removeDatabase(name);
}

QSqlDatabase TDatabase::Connection()
{
    return Open(TPurpose::ReadWrite);
}

QSqlDatabase TDatabase::ReadOnlyConnection()
{
    return Open(FConfig.Driver == TDbDriver::Sqlite ? TPurpose::ReadOnly : TPurpose::ReadWrite);
}

QSqlDatabase TDatabase::ReaderConnection()
{
    return Open(TPurpose::Reader);
}

QSqlDatabase TDatabase::HeldConnection()
{
    return Open(TPurpose::Held);
}

QSqlDatabase TDatabase::ClientStatementConnection(const std::function<void(QSqlDatabase&)>& setUp)
{
    return FConfig.Driver == TDbDriver::Sqlite ? Open(TPurpose::ClientStatement, setUp) : Open(TPurpose::ReadWrite);
}

QSqlDatabase TDatabase::Open(TPurpose purpose, const std::function<void(QSqlDatabase&)>& setUp)
{
    const bool readOnly = purpose == TPurpose::ReadOnly || purpose == TPurpose::ClientStatement;
    static thread_local std::vector<std::pair<const TRegistry*, int>> ids;
    // One id per database object and thread keeps names unique even when an
    // object's address is reused.
    static std::atomic<int> nextId{1};
    int id = 0;
    for (const auto& [registry, value] : ids)
        if (registry == FRegistry.get())
            id = value;
    if (id == 0) {
        id = nextId++;
        ids.emplace_back(FRegistry.get(), id);
    }
    const QString name = QStringLiteral("zentar-appserver-%1-%2%3")
                             .arg(id)
                             .arg(tThreadNumber)
                             .arg(purpose == TPurpose::ReadOnly          ? QStringLiteral("-ro")
                                      : purpose == TPurpose::Reader          ? QStringLiteral("-reader")
                                      : purpose == TPurpose::ClientStatement ? QStringLiteral("-client")
                                      : purpose == TPurpose::Held            ? QStringLiteral("-held")
                                                                             : QString());
    // A connection is configured each time it opens; one whose set-up failed
    // is closed again, never handed out half configured.
    const auto configured = [&](QSqlDatabase db) {
        if (!db.open())
            throw Exception(QStringLiteral("No se pudo abrir la base de datos: %1").arg(ErrorText(db.lastError())));
        try {
            if (FConfig.Driver == TDbDriver::Sqlite) {
                if (readOnly) {
                    if (setUp)
                        setUp(db);
                    ExecOn(db, QStringLiteral("PRAGMA query_only = 1"));
                } else {
                    ExecOn(db, QStringLiteral("PRAGMA journal_mode = WAL"));
                    ExecOn(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
                }
            } else {
                ExecOn(db, QStringLiteral("SET client_min_messages TO WARNING"));
            }
        } catch (...) {
            db.close();
            throw;
        }
        return db;
    };
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        return db.isOpen() ? db : configured(db);
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(DriverName(FConfig.Driver), name);
    {
        std::lock_guard lock(FRegistry->Mutex);
        FRegistry->Names.insert(name);
    }
    tConnections.Items.push_back({FRegistry, name});
    if (FConfig.Driver == TDbDriver::Sqlite && purpose == TPurpose::ClientStatement) {
        // Clients' statements get their temporary files capped.
        db.setDatabaseName(QStringLiteral("file:%1?vfs=%2")
                               .arg(QString::fromLatin1(QUrl::toPercentEncoding(FConfig.Path, "/")),
                                    QLatin1String(TempSpaceVfsName())));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000"));
    } else if (FConfig.Driver == TDbDriver::Sqlite) {
        db.setDatabaseName(FConfig.Path);
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000")
                                      : QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        db.setHostName(FConfig.Host);
        db.setPort(FConfig.Port);
        db.setDatabaseName(FConfig.Name);
        db.setUserName(FConfig.User);
        db.setPassword(FConfig.Password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    return configured(db);
}

QSqlQuery TDatabase::Exec(const QString& sql, const QVariantList& values)
{
    return ExecOn(Connection(), sql, values);
}

std::optional<QVariantList> TDatabase::FirstRow(const QString& sql, const QVariantList& values)
{
    QSqlQuery query = Exec(sql, values);
    if (!query.next())
        return std::nullopt;
    QVariantList row;
    for (int i = 0; i < query.record().count(); ++i)
        row << query.value(i);
    query.finish();
    return row;
}

QSqlQuery ExecOn(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Statements without values run unprepared: PostgreSQL cannot prepare SET.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw Exception(QStringLiteral("Error de base de datos: %1").arg(ErrorText(query.lastError())));
        return query;
    }
    query = PrepareOn(db, sql);
    ExecPrepared(query, values);
    return query;
}

QSqlQuery PrepareOn(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw Exception(QStringLiteral("Error de base de datos: %1").arg(ErrorText(query.lastError())));
    return query;
}

void ExecPrepared(QSqlQuery& query, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        throw Exception(QStringLiteral("Error de base de datos: %1").arg(ErrorText(query.lastError())));
}

TTransaction::TTransaction(QSqlDatabase db) : FDb(std::move(db))
{
    if (FDb.driverName() == QLatin1String("QSQLITE")) {
        // Qt's transaction() would say a deferred BEGIN.
        QSqlQuery begin(FDb);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw Exception(QStringLiteral("No se pudo iniciar la transacción: %1").arg(ErrorText(begin.lastError())));
    } else if (!FDb.transaction()) {
        throw Exception(QStringLiteral("No se pudo iniciar la transacción: %1").arg(ErrorText(FDb.lastError())));
    }
    FOpen = true;
}

TTransaction::~TTransaction()
{
    if (FOpen)
        FDb.rollback();
}

void TTransaction::Commit()
{
    if (!FDb.commit())
        throw Exception(QStringLiteral("No se pudo confirmar la transacción: %1").arg(ErrorText(FDb.lastError())));
    FOpen = false;
}

} // namespace zentar::appserver
