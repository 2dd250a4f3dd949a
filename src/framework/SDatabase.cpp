#include "framework/SDatabase.h"

#include "framework/SqlHandles.h"
#include "framework/SqliteBusyWait.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// Names of the Qt connections that are open; a name leaves when its
// connection is removed, by the database's Close, by its thread's end or by
// the application object's end. Never destroyed: threads and static owners
// may end after the static objects.
std::mutex& LiveMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
QSet<QString>& LiveNames()
{
    static auto* names = new QSet<QString>;
    return *names;
}
bool gRemoveAtApplicationEnd = false; // under LiveMutex

// A connection whose thread ended, kept for the next thread of the same open
// database (its generation): opening one costs a login or a file open and a
// schema read. It belongs to no thread while it waits.
struct TIdleConnection {
    uint64_t Generation = 0;
    QString Name;
    QSqlDatabase Db;
};
// Both under LiveMutex.
std::vector<TIdleConnection>& IdleConnections()
{
    static auto* idle = new std::vector<TIdleConnection>;
    return *idle;
}
std::set<uint64_t>& OpenGenerations()
{
    static auto* open = new std::set<uint64_t>;
    return *open;
}

// Under LiveMutex; the idle handle goes first, so the removal closes it.
void RemoveLocked(const QString& name)
{
    auto& idle = IdleConnections();
    idle.erase(std::remove_if(idle.begin(), idle.end(), [&](const TIdleConnection& c) { return c.Name == name; }),
               idle.end());
    if (LiveNames().remove(name))
        QSqlDatabase::removeDatabase(name);
}

void RemoveIfLive(const QString& name)
{
    std::lock_guard<std::mutex> lock(LiveMutex());
    RemoveLocked(name);
}

// While Qt SQL is still there: a database that outlives the application
// object, and the ends of threads after it, then find no name left.
void RemoveAllLive()
{
    std::lock_guard<std::mutex> lock(LiveMutex());
    IdleConnections().clear();
    OpenGenerations().clear();
    for (const QString& name : std::as_const(LiveNames()))
        QSqlDatabase::removeDatabase(name);
    LiveNames().clear();
    gRemoveAtApplicationEnd = false;
}

void AddLive(const QString& name)
{
    std::lock_guard<std::mutex> lock(LiveMutex());
    LiveNames().insert(name);
    if (!std::exchange(gRemoveAtApplicationEnd, true))
        qAddPostRoutine(RemoveAllLive);
}

// No transaction left open on it, by our calls or by a statement of its own,
// and not known to be broken: a connection another thread may take as new.
bool ReadyForAnotherThread(const QSqlDatabase& db)
{
    if (!db.isOpen())
        return false;
    if (sqlite3* raw = SqliteHandle(db))
        return sqlite3_get_autocommit(raw) != 0;
    if (PGconn* conn = PostgresHandle(db)) {
        if (PQstatus(conn) != CONNECTION_OK)
            return false;
        // A server says nothing to an idle connection unless it is ending it
        // (its last words, then the end of the stream) or reports a setting
        // we do not follow: either way a new connection is the safe one.
        pollfd said{PQsocket(conn), POLLIN, 0};
        if (::poll(&said, 1, 0) != 0)
            return false;
        return PQtransactionStatus(conn) == PQTRANS_IDLE && !PQisBusy(conn);
    }
    return false;
}

// At its thread's end: kept for another thread when its database is still
// open, it is ready and fewer than the limit wait; otherwise removed.
void ParkOrRemove(const QString& name, uint64_t generation, int idleLimit)
{
    std::lock_guard<std::mutex> lock(LiveMutex());
    if (!LiveNames().contains(name))
        return; // removed already, perhaps with Qt SQL itself
    auto& idle = IdleConnections();
    const auto waiting =
        std::count_if(idle.begin(), idle.end(), [&](const TIdleConnection& c) { return c.Generation == generation; });
    if (OpenGenerations().count(generation) && waiting < idleLimit) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (ReadyForAnotherThread(db)) {
            db.driver()->moveToThread(nullptr);
            idle.push_back({generation, name, std::move(db)});
            return;
        }
    }
    RemoveLocked(name);
}

// A waiting connection of the generation, now the calling thread's; empty
// when none is ready.
QString TakeIdle(uint64_t generation)
{
    for (;;) {
        TIdleConnection taken;
        {
            std::lock_guard<std::mutex> lock(LiveMutex());
            auto& idle = IdleConnections();
            auto it = std::find_if(idle.begin(), idle.end(),
                                   [&](const TIdleConnection& c) { return c.Generation == generation; });
            if (it == idle.end())
                return {};
            taken = std::move(*it);
            idle.erase(it);
        }
        taken.Db.driver()->moveToThread(QThread::currentThread());
        if (ReadyForAnotherThread(taken.Db))
            return taken.Name;
        taken.Db = QSqlDatabase();
        RemoveIfLive(taken.Name);
    }
}

std::atomic<uint64_t> gGeneration{0};
std::atomic<uint64_t> gSerial{0};

// CHR(n): the character of code n, as the other engines have it.
void SqliteChr(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const sqlite3_int64 code = sqlite3_value_int64(argv[0]);
    if (code < 0 || code > 0x10FFFF) {
        sqlite3_result_null(ctx);
        return;
    }
    const char32_t ch = char32_t(code);
    const QByteArray utf8 = QString::fromUcs4(&ch, 1).toUtf8();
    sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void RegisterSqliteFunctions(const QSqlDatabase& db)
{
    sqlite3* raw = SqliteHandle(db);
    if (!raw)
        throw Exception(QStringLiteral("No se pudo registrar la función CHR en SQLite"));
    if (sqlite3_create_function(raw, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &SqliteChr, nullptr,
                                nullptr)
        != SQLITE_OK)
        throw Exception(QStringLiteral("No se pudo registrar la función CHR en SQLite"));
}

} // namespace

struct SDatabase::TThreadConnection {
    QString Name;
    uint64_t Generation = 0;
    bool InTransaction = false;
    int IdleLimit = 0;

    TThreadConnection() = default;
    TThreadConnection(const TThreadConnection&) = delete;
    TThreadConnection& operator=(const TThreadConnection&) = delete;
    ~TThreadConnection()
    {
        if (Name.isEmpty())
            return;
        if (InTransaction)
            RemoveIfLive(Name);
        else
            ParkOrRemove(Name, Generation, IdleLimit);
    }
};

namespace {
// Set when this thread's map is gone: a database destroyed after that (by a
// static owner at process exit) must not touch it.
thread_local bool tConnectionsGone = false;

template <class T> struct TThreadMap {
    std::map<const void*, T> Map;
    ~TThreadMap() { tConnectionsGone = true; }
};

// Per thread: this thread's connection of each database it used; null once
// the thread's map has been destroyed.
template <class T> std::map<const void*, T>* ThreadConnections()
{
    if (tConnectionsGone)
        return nullptr;
    thread_local TThreadMap<T> map;
    return &map.Map;
}
} // namespace

SDatabase::SDatabase(QObject* AOwner) : QObject(AOwner) {}

SDatabase::~SDatabase() { Close(); }

void SDatabase::Configure()
{
    if (Connected())
        Close();
}

void SDatabase::SetDriverName(const QString& v) { Configure(); FDriverName = v; }
void SDatabase::SetServer(const QString& v) { Configure(); FServer = v; }
void SDatabase::SetPort(int v) { Configure(); FPort = v; }
void SDatabase::SetDataBaseName(const QString& v) { Configure(); FDataBaseName = v; }
void SDatabase::SetUserName(const QString& v) { Configure(); FUserName = v; }
void SDatabase::SetPassword(const QString& v) { Configure(); FPassword = v; }

void SDatabase::AssignSettings(const SDatabase& other)
{
    Configure();
    FDriverName = other.FDriverName;
    FServer = other.FServer;
    FPort = other.FPort;
    FDataBaseName = other.FDataBaseName;
    FUserName = other.FUserName;
    FPassword = other.FPassword;
}

bool SDatabase::IsSQLite() const { return UpperCase(FDriverName) == QLatin1String("SQLITE"); }
bool SDatabase::IsPostgres() const { return UpperCase(FDriverName) == QLatin1String("PG"); }

QString SDatabase::QtDriver() const
{
    const QString d = UpperCase(FDriverName);
    if (d == QLatin1String("SQLITE"))
        return QStringLiteral("QSQLITE");
    if (d == QLatin1String("PG"))
        return QStringLiteral("QPSQL");
    if (d == QLatin1String("MSSQL"))
        return QStringLiteral("QODBC");
    if (d == QLatin1String("ORA"))
        return QStringLiteral("QOCI");
    throw Exception(QStringLiteral("Controlador de base de datos no soportado: %1").arg(FDriverName));
}

QString SDatabase::ErrorText(const QSqlError& e)
{
    const QString db = e.databaseText().trimmed();
    return db.isEmpty() ? e.text().trimmed() : db;
}

QSqlDatabase SDatabase::OpenConnection(const QString& name)
{
    const QString driver = QtDriver();
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw Exception(QStringLiteral("El controlador %1 de la base de datos %2 no está disponible")
                            .arg(driver, FDriverName));
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    if (IsSQLite()) {
        db.setDatabaseName(FDataBaseName);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
    } else {
        db.setHostName(FServer);
        if (FPort > 0)
            db.setPort(FPort);
        db.setDatabaseName(FDataBaseName);
        db.setUserName(FUserName);
        db.setPassword(FPassword);
    }
    if (!db.open()) {
        const QString why = ErrorText(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw Exception(QStringLiteral("No se pudo conectar a la base de datos %1: %2").arg(FDataBaseName, why));
    }
    if (IsSQLite()) {
        // Writers queue behind each other instead of failing at once.
        WaitBrieflyWhenBusy(db, 60000);
        try {
            RegisterSqliteFunctions(db);
        } catch (...) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw;
        }
    }
    return db;
}

SDatabase::TThreadConnection* SDatabase::ThreadEntry(bool create)
{
    auto* map = ThreadConnections<TThreadConnection>();
    if (!map) {
        if (!create)
            return nullptr;
        throw Exception(
            QStringLiteral("La conexión %1 a la base de datos no está disponible al terminar el hilo").arg(Name()));
    }
    uint64_t generation = 0;
    int idleLimit = 0;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FOpen) {
            if (!create)
                return nullptr;
            throw Exception(QStringLiteral("La conexión %1 a la base de datos no está abierta").arg(Name()));
        }
        auto it = map->find(this);
        if (it != map->end() && it->second.Generation == FGeneration)
            return &it->second;
        if (!create)
            return nullptr;
        generation = FGeneration;
        idleLimit = FIdleLimit;
    }
    QString name = TakeIdle(generation);
    const bool reused = !name.isEmpty();
    if (!reused) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            name = QStringLiteral("SDatabase:%1:%2:%3").arg(quintptr(this), 0, 16).arg(generation).arg(++gSerial);
            FNames.append(name);
        }
        QSqlDatabase db = OpenConnection(name);
        AddLive(name);
    }
    TThreadConnection& entry = (*map)[this];
    if (!entry.Name.isEmpty())
        RemoveIfLive(entry.Name);
    entry.Name = name;
    entry.Generation = generation;
    entry.InTransaction = false;
    entry.IdleLimit = idleLimit;
    if (!reused && AfterConnect)
        AfterConnect(this);
    return &entry;
}

void SDatabase::Open()
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FOpen)
            return;
        FOpen = true;
        FGeneration = ++gGeneration;
        std::lock_guard<std::mutex> live(LiveMutex());
        OpenGenerations().insert(FGeneration);
    }
    try {
        ThreadEntry(true);
    } catch (...) {
        Close();
        throw;
    }
}

void SDatabase::Close()
{
    QStringList names;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        {
            // Connections of ended threads are no longer kept from here on.
            std::lock_guard<std::mutex> live(LiveMutex());
            OpenGenerations().erase(FGeneration);
        }
        FOpen = false;
        FGeneration = ++gGeneration;
        names.swap(FNames);
    }
    if (auto* map = ThreadConnections<TThreadConnection>())
        if (auto it = map->find(this); it != map->end())
            map->erase(it);
    for (const QString& n : names)
        RemoveIfLive(n);
}

void SDatabase::SetIdleLimit(int limit)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FIdleLimit = std::max(0, limit);
}

bool SDatabase::Connected() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FOpen;
}

QSqlDatabase SDatabase::Connection()
{
    return QSqlDatabase::database(ThreadEntry(true)->Name, false);
}

int SDatabase::ExecSQL(const QString& sql)
{
    QSqlQuery q(Connection());
    if (!q.exec(sql))
        throw Exception(ErrorText(q.lastError()));
    return q.numRowsAffected();
}

void SDatabase::StartTransaction()
{
    TThreadConnection* e = ThreadEntry(true);
    if (e->InTransaction)
        throw Exception(QStringLiteral("Ya hay una transacción activa en la conexión %1").arg(Name()));
    ExecSQL(IsSQLite() ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    e->InTransaction = true;
}

void SDatabase::Commit()
{
    TThreadConnection* e = ThreadEntry(true);
    if (!e->InTransaction)
        throw Exception(QStringLiteral("No hay una transacción activa en la conexión %1").arg(Name()));
    e->InTransaction = false;
    ExecSQL(QStringLiteral("COMMIT"));
}

void SDatabase::Rollback()
{
    TThreadConnection* e = ThreadEntry(true);
    if (!e->InTransaction)
        return;
    e->InTransaction = false;
    ExecSQL(QStringLiteral("ROLLBACK"));
}

bool SDatabase::InTransaction() const
{
    TThreadConnection* e = const_cast<SDatabase*>(this)->ThreadEntry(false);
    return e && e->InTransaction;
}
