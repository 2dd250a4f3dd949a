#include "Database.h"

#include "TempSpaceVfs.h"
#include "framework/SqliteBusyWait.h"
#include "platform/SysUtils.h"
#include "platform/com/CallDeadline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace zentar::appserver {

// A pooled PostgreSQL connection and its second one for long reads; made
// when first needed, used by one thread at a time.
struct TDatabase::TPoolSlot {
    int Number = 0;
    QSqlDatabase Main;
    QSqlDatabase Reader;
};

// Names of the connections still open, so that whoever ends first (the
// thread or the database object) closes them; and the pool.
struct TDatabase::TRegistry {
    std::mutex Mutex;
    std::set<QString> Names;
    std::atomic<bool> Alive{true}; // written under Mutex, read without it by Open

    std::condition_variable Freed;
    std::vector<std::unique_ptr<TPoolSlot>> Slots;
    std::vector<TPoolSlot*> Idle;
    int Capacity = 1;
    int InUse = 0;

    // True when the caller must remove the connection.
    bool Take(const QString& name)
    {
        std::lock_guard lock(Mutex);
        return Names.erase(name) > 0;
    }

    TPoolSlot* Acquire(TCallClock::time_point deadline)
    {
        std::unique_lock lock(Mutex);
        for (;;) {
            if (!Idle.empty()) {
                TPoolSlot* slot = Idle.back();
                Idle.pop_back();
                ++InUse;
                return slot;
            }
            if (int(Slots.size()) < Capacity) {
                Slots.push_back(std::make_unique<TPoolSlot>());
                Slots.back()->Number = int(Slots.size());
                ++InUse;
                return Slots.back().get();
            }
            if (Freed.wait_until(lock, deadline) == std::cv_status::timeout && Idle.empty())
                throw Exception(QStringLiteral("No hay conexión libre con la base de datos: las %1 del servidor "
                                               "siguen ocupadas; intente de nuevo")
                                    .arg(Capacity));
        }
    }

    void Release(TPoolSlot* slot)
    {
        {
            std::lock_guard lock(Mutex);
            if (!Alive)
                return;
            Idle.push_back(slot);
            --InUse;
        }
        Freed.notify_one();
    }

    // Removes every connection still open; the threads' ends then find none.
    void CloseAll()
    {
        std::set<QString> names;
        std::vector<std::unique_ptr<TPoolSlot>> made;
        {
            std::lock_guard lock(Mutex);
            names.swap(Names);
            made.swap(Slots);
            Idle.clear();
            Alive = false;
        }
        made.clear(); // their handles go before the connections are removed
        for (const QString& name : names)
            QSqlDatabase::removeDatabase(name);
    }
};

namespace {

// Every database object's registry. The application object's end closes
// their connections while Qt SQL is still there: an object that outlives it
// (a static owner) and the ends of its threads come after Qt SQL's own
// globals are gone.
struct TLiveRegistries {
    std::mutex Mutex;
    std::vector<std::weak_ptr<TDatabase::TRegistry>> List;
    bool Hooked = false;
};
TLiveRegistries& LiveRegistries()
{
    static auto* live = new TLiveRegistries; // never destroyed: threads may end after the static objects
    return *live;
}

void CloseAtApplicationEnd()
{
    std::vector<std::shared_ptr<TDatabase::TRegistry>> open;
    {
        TLiveRegistries& live = LiveRegistries();
        std::lock_guard lock(live.Mutex);
        for (const auto& r : live.List)
            if (auto registry = r.lock())
                open.push_back(std::move(registry));
        live.List.clear();
        live.Hooked = false;
    }
    for (const auto& registry : open)
        registry->CloseAll();
}

void AddLiveRegistry(const std::shared_ptr<TDatabase::TRegistry>& registry)
{
    TLiveRegistries& live = LiveRegistries();
    bool hook = false;
    {
        std::lock_guard lock(live.Mutex);
        live.List.erase(std::remove_if(live.List.begin(), live.List.end(), [](const auto& r) { return r.expired(); }),
                        live.List.end());
        live.List.push_back(registry);
        hook = !std::exchange(live.Hooked, true);
    }
    if (hook)
        qAddPostRoutine(CloseAtApplicationEnd);
}

// The pooled connection a thread holds for one database: for a lease
// (Depth > 0) or, taken without one, until the thread ends (Depth 0).
struct TThreadSlot {
    std::weak_ptr<TDatabase::TRegistry> Registry;
    const TDatabase::TRegistry* Key = nullptr;
    TDatabase::TPoolSlot* Slot = nullptr;
    int Depth = 0;
};

// Closes this thread's connections and gives back its pooled ones when the
// thread ends.
struct TThreadConnections {
    struct TItem {
        std::weak_ptr<TDatabase::TRegistry> Registry;
        QString Name;
    };
    std::vector<TItem> Items;
    std::vector<TThreadSlot> Slots;

    TThreadSlot* Find(const TDatabase::TRegistry* key)
    {
        for (TThreadSlot& s : Slots)
            if (s.Key == key)
                return &s;
        return nullptr;
    }

    ~TThreadConnections()
    {
        for (const TThreadSlot& s : Slots)
            if (const auto registry = s.Registry.lock())
                registry->Release(s.Slot);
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

// How long an SQLite statement waits for another connection's lock.
constexpr int kSqliteBusyTimeoutMs = 30000;

// A thread using the database outside any call waits this long at most.
constexpr std::chrono::seconds kWaitWithoutDeadline{60};

TCallClock::time_point LeaseDeadline()
{
    return CurrentCallDeadline().value_or(TCallClock::now() + kWaitWithoutDeadline);
}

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

// One id per database object, so names stay unique even when an object's
// address is reused.
int NextDatabaseId()
{
    static std::atomic<int> next{1};
    return next++;
}

} // namespace

TDatabase::TLease::TLease(TDatabase& db)
{
    if (!db.IsPostgres())
        return;
    TRegistry* key = db.FRegistry.get();
    if (TThreadSlot* held = tConnections.Find(key)) {
        if (held->Depth > 0) {
            ++held->Depth;
            FDb = &db;
        }
        return; // a thread's own connection serves its calls too
    }
    TPoolSlot* slot = db.FRegistry->Acquire(LeaseDeadline());
    tConnections.Slots.push_back({db.FRegistry, key, slot, 1});
    FDb = &db;
}

TDatabase::TLease::~TLease()
{
    TDatabase* db = FDb;
    if (!db)
        return;
    auto& held = tConnections.Slots;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->Key != db->FRegistry.get())
            continue;
        if (--it->Depth == 0) {
            db->FRegistry->Release(it->Slot);
            held.erase(it);
        }
        return;
    }
}

TDatabase::TDatabase(TDatabaseConfig config)
    : FConfig(std::move(config)), FRegistry(std::make_shared<TRegistry>()), FId(NextDatabaseId())
{
    // SQLite counts its memory under one lock of the whole process, taken by
    // every allocation of every connection: parallel shares would queue on
    // it. Nothing here reads the counts. Only before SQLite's first use; later
    // it refuses, and the counting stays.
    static std::once_flag uncounted;
    std::call_once(uncounted, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    if (!QSqlDatabase::isDriverAvailable(DriverName(FConfig.Driver)))
        throw Exception(QStringLiteral("Controlador de base de datos no disponible: %1").arg(DriverName(FConfig.Driver)));
    if (FConfig.Driver == TDbDriver::Sqlite && !FConfig.Path.isEmpty())
        QDir().mkpath(QFileInfo(FConfig.Path).absolutePath());
    FRegistry->Capacity = std::max(1, FConfig.PoolSize);
    AddLiveRegistry(FRegistry);
}

TDatabase::~TDatabase()
{
    FRegistry->CloseAll();
}

int TDatabase::PoolInUse() const
{
    std::lock_guard lock(FRegistry->Mutex);
    return FRegistry->InUse;
}

int TDatabase::PoolMade() const
{
    std::lock_guard lock(FRegistry->Mutex);
    return int(FRegistry->Slots.size());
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

// A connection is configured each time it opens; one whose set-up failed is
// closed again, never handed out half configured.
QSqlDatabase TDatabase::Configured(QSqlDatabase db, TPurpose purpose, const std::function<void(QSqlDatabase&)>& setUp)
{
    const bool readOnly = purpose == TPurpose::ReadOnly || purpose == TPurpose::ClientStatement;
    if (!db.open())
        throw Exception(QStringLiteral("No se pudo abrir la base de datos: %1").arg(ErrorText(db.lastError())));
    try {
        if (FConfig.Driver == TDbDriver::Sqlite) {
            WaitBrieflyWhenBusy(db, kSqliteBusyTimeoutMs);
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
}

void TDatabase::SetConnectionOptions(QSqlDatabase& db, TPurpose purpose) const
{
    const bool readOnly = purpose == TPurpose::ReadOnly || purpose == TPurpose::ClientStatement;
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
}

// The thread's pooled connection: the lease's, or one it keeps until it ends.
QSqlDatabase TDatabase::Pooled(TPurpose purpose)
{
    TThreadSlot* held = tConnections.Find(FRegistry.get());
    if (!held) {
        TPoolSlot* slot = FRegistry->Acquire(LeaseDeadline());
        tConnections.Slots.push_back({FRegistry, FRegistry.get(), slot, 0});
        held = &tConnections.Slots.back();
    }
    TPoolSlot& slot = *held->Slot;
    const bool reader = purpose == TPurpose::Reader;
    QSqlDatabase& db = reader ? slot.Reader : slot.Main;
    if (!db.isValid()) {
        // Held by the slot, not looked up by name: the threads that use it change.
        const QString name = QStringLiteral("zentar-appserver-%1-pool%2%3")
                                 .arg(FId)
                                 .arg(slot.Number)
                                 .arg(reader ? QStringLiteral("-reader") : QString());
        db = QSqlDatabase::addDatabase(DriverName(FConfig.Driver), name);
        {
            std::lock_guard lock(FRegistry->Mutex);
            FRegistry->Names.insert(name);
        }
        SetConnectionOptions(db, purpose);
    }
    return db.isOpen() ? db : Configured(db, purpose, {});
}

QSqlDatabase TDatabase::Open(TPurpose purpose, const std::function<void(QSqlDatabase&)>& setUp)
{
    if (!FRegistry->Alive.load())
        throw Exception(QStringLiteral("Las conexiones con la base de datos se cerraron al terminar la aplicación"));
    if (FConfig.Driver == TDbDriver::Postgres && purpose != TPurpose::Held)
        return Pooled(purpose);
    const QString name = QStringLiteral("zentar-appserver-%1-%2%3")
                             .arg(FId)
                             .arg(tThreadNumber)
                             .arg(purpose == TPurpose::ReadOnly          ? QStringLiteral("-ro")
                                      : purpose == TPurpose::Reader          ? QStringLiteral("-reader")
                                      : purpose == TPurpose::ClientStatement ? QStringLiteral("-client")
                                      : purpose == TPurpose::Held            ? QStringLiteral("-held")
                                                                             : QString());
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        return db.isOpen() ? db : Configured(db, purpose, setUp);
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(DriverName(FConfig.Driver), name);
    {
        std::lock_guard lock(FRegistry->Mutex);
        FRegistry->Names.insert(name);
    }
    tConnections.Items.push_back({FRegistry, name});
    SetConnectionOptions(db, purpose);
    return Configured(db, purpose, setUp);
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
