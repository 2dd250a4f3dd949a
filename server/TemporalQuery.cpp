#include "TemporalQuery.h"

#include "Packet.h"
#include "PgCursor.h"
#include "PlanCheck.h"
#include "ReadOnlyStatement.h"
#include "SqlCursor.h"
#include "TempSpaceVfs.h"
#include "platform/SysUtils.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSet>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace zentar::appserver {

namespace {

// The tables a client statement may read. A filter limits a table to the
// session's rows: %EMPR% is the session's company, %SESI% its number.
struct TReadableTable {
    const char* Name;
    const char* Filter; // null: every row (catalogues shared by all companies)
};
constexpr TReadableTable kReadable[] = {
    {"GN_PAISE", nullptr},
    {"GN_DIVIP", nullptr},
    {"GN_PROGR", nullptr},
    {"GN_TERCE", nullptr},
    {"GN_EMPRE", "cod_empr = %EMPR%"},
    {"NM_NCMOV", "COD_EMPR = %EMPR%"},
    {"GN_CORMT", "COD_EMPR = %EMPR%"},
    {"GN_DLOGE", "COD_EMPR = %EMPR% AND RMT_LOGP = %SESI%"},
    {"GN_LOGPR", "COD_EMPR = %EMPR% AND RMT_LOGP = %SESI%"},
    {"GN_RGPRO", "COD_EMPR = %EMPR% AND RMT_IPRO = %SESI%"},
    {"GN_DLOGF", "COD_EMPR = %EMPR% AND RMT_LOGP = %SESI%"},
};

const TReadableTable* Readable(const char* name)
{
    if (!name)
        return nullptr;
    for (const TReadableTable& t : kReadable)
        if (sqlite3_stricmp(t.Name, name) == 0)
            return &t;
    return nullptr;
}

QString Filter(const TReadableTable& t, const QString& company, const QString& session)
{
    return QString::fromLatin1(t.Filter).replace(QLatin1String("%EMPR%"), company).replace(QLatin1String("%SESI%"),
                                                                                            session);
}

[[noreturn]] void QueryError(const QSqlError& e)
{
    const QString text = e.databaseText().trimmed();
    throw Exception(QStringLiteral("Error en la consulta: %1").arg(text.isEmpty() ? e.text().trimmed() : text));
}

QString SizeText(int64_t bytes)
{
    if (bytes % (int64_t(1) << 20) == 0)
        return QStringLiteral("%1 MB").arg(bytes >> 20);
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString TempSpaceError(const TTemporalScope& scope)
{
    return QStringLiteral("Error en la consulta: se superó el límite de espacio temporal de %1")
        .arg(SizeText(scope.TempBytes));
}

QString ValueSizeError(const TTemporalScope& scope)
{
    return QStringLiteral("Error en la consulta: un valor o una fila supera el límite de %1")
        .arg(SizeText(scope.ValueBytes));
}

QString TimeLimitError(const TTemporalScope& scope)
{
    return QStringLiteral("Error en la consulta: se superó el límite de %1 segundos").arg(scope.TimeLimitMs / 1000);
}

const QString ClientGoneError = QStringLiteral("Error en la consulta: el cliente se desconectó");

// The rows are counted as they arrive: a result past its limit is refused
// before it is all held.
QString RunToPacket(QSqlQuery& q, const TTemporalScope& scope)
{
    TPacketBuilder packet(TPacketBuilder::FieldsOf(q.record()));
    packet.SetByteLimit(scope.ResultBytes, QStringLiteral("Error en la consulta: el resultado supera el límite de %1")
                                               .arg(SizeText(scope.ResultBytes)));
    packet.AddQueryRows(q);
    return packet.Xml();
}

// ---------------------------------------------------------------- SQLite

// Plain functions: no reads beyond their arguments, no large allocations.
// Not printf or format: past the length limit they answer null instead of
// an error, after formatting all of it.
constexpr const char* kSqliteFunctions[] = {
    "abs",      "avg",     "count",  "max",     "min",       "sum",       "total",   "coalesce", "ifnull",
    "iif",      "nullif",  "length", "lower",   "upper",     "trim",      "ltrim",   "rtrim",    "substr",
    "substring", "replace", "round",  "instr",   "date",      "time",      "datetime", "julianday", "strftime",
    "typeof", "chr",     "char",      "unicode",   "hex",     "group_concat", "like",
    "glob",     "zentar_empresa", "zentar_sesion",
};

// What the functions of the views and the progress handler read during one
// statement; outside a statement they see kNoScope and the views are empty.
struct TSqliteCall {
    int Company = -1;
    int32_t Session = -1;
    const std::atomic<bool>* ClientGone = nullptr;
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    bool TimedOut = false;
    QSet<QByteArray> MainTables; // lower case
};
TSqliteCall kNoScope;

sqlite3* RawHandle(const QSqlDatabase& db)
{
    sqlite3* raw = SqliteHandle(db);
    if (!raw)
        throw Exception(QStringLiteral("No se pudo preparar la conexión de consultas de SQLite"));
    return raw;
}

void CompanyFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int(ctx, static_cast<const TSqliteCall*>(sqlite3_user_data(ctx))->Company);
}

void SessionFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int(ctx, static_cast<const TSqliteCall*>(sqlite3_user_data(ctx))->Session);
}

void BindScopeFunctions(sqlite3* raw, TSqliteCall* call)
{
    if (sqlite3_create_function(raw, "zentar_empresa", 0, SQLITE_UTF8, call, &CompanyFunction, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function(raw, "zentar_sesion", 0, SQLITE_UTF8, call, &SessionFunction, nullptr, nullptr)
            != SQLITE_OK)
        throw Exception(QStringLiteral("No se pudo preparar la conexión de consultas de SQLite: %1")
                            .arg(QString::fromUtf8(sqlite3_errmsg(raw))));
}

// Allowed: SELECT, recursive CTEs, the plain functions, reads of the
// catalogues, of the session views, of the restricted tables only from
// inside the view of the same name, and of names that are no table (common
// table expressions, subqueries). A count reads a table without naming its
// schema, hence the list of the file's tables.
int Authorize(void* data, int action, const char* a, const char* b, const char* database, const char* view)
{
    const auto* call = static_cast<const TSqliteCall*>(data);
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        for (const char* f : kSqliteFunctions)
            if (sqlite3_stricmp(f, b) == 0)
                return SQLITE_OK;
        return SQLITE_DENY;
    case SQLITE_READ: {
        if (!a)
            return SQLITE_DENY;
        const bool inMain = database && sqlite3_stricmp(database, "main") == 0;
        if (const TReadableTable* t = Readable(a)) {
            if (!t->Filter || !inMain)
                return SQLITE_OK; // a catalogue, or the session view itself
            return view && sqlite3_stricmp(view, t->Name) == 0 ? SQLITE_OK : SQLITE_DENY;
        }
        const QByteArray name = QByteArray(a).toLower();
        if (inMain || name.startsWith("sqlite_") || call->MainTables.contains(name))
            return SQLITE_DENY;
        return SQLITE_OK;
    }
    default:
        return SQLITE_DENY;
    }
}

int Progress(void* data)
{
    auto* call = static_cast<TSqliteCall*>(data);
    if (call->ClientGone && call->ClientGone->load())
        return 1;
    if (std::chrono::steady_clock::now() >= call->Deadline) {
        call->TimedOut = true;
        return 1;
    }
    return 0;
}

// Once per connection: session views named like the tables (the temporary
// schema is searched first), bound to the "no scope" values.
void SetUpSqliteConnection(QSqlDatabase& db)
{
    sqlite3* raw = RawHandle(db);
    // Sorter threads would open temporary files outside the statement's budget.
    sqlite3_limit(raw, SQLITE_LIMIT_WORKER_THREADS, 0);
    BindScopeFunctions(raw, &kNoScope);
    for (const TReadableTable& t : kReadable) {
        if (!t.Filter)
            continue;
        ExecOn(db, QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM main.%1 WHERE %2")
                       .arg(QLatin1String(t.Name),
                            Filter(t, QStringLiteral("zentar_empresa()"), QStringLiteral("zentar_sesion()"))));
    }
}

// Authorizer, handler, limits and scope for one statement; all undone on
// leaving.
class TSqliteGuard {
public:
    TSqliteGuard(sqlite3* raw, const TTemporalScope& scope, const QSet<QByteArray>& tables)
        : FRaw(raw), FTemp(std::make_shared<TTempBudget>(scope.TempBytes)), FTempScope(FTemp),
          FLength(sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, int(std::min<int64_t>(scope.ValueBytes, INT32_MAX))))
    {
        FCall.Company = scope.Company;
        FCall.Session = scope.Session;
        FCall.ClientGone = scope.ClientGone;
        FCall.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scope.TimeLimitMs);
        FCall.MainTables = tables;
        BindScopeFunctions(FRaw, &FCall);
        sqlite3_set_authorizer(FRaw, &Authorize, &FCall);
        sqlite3_progress_handler(FRaw, 1000, &Progress, &FCall);
    }
    ~TSqliteGuard()
    {
        sqlite3_limit(FRaw, SQLITE_LIMIT_LENGTH, FLength);
        sqlite3_progress_handler(FRaw, 0, nullptr, nullptr);
        sqlite3_set_authorizer(FRaw, nullptr, nullptr);
        try {
            BindScopeFunctions(FRaw, &kNoScope);
        } catch (const Exception&) {
        }
    }
    const TSqliteCall& Call() const { return FCall; }
    bool TempSpaceExceeded() const { return FTemp->Exceeded; }

private:
    sqlite3* FRaw;
    TSqliteCall FCall;
    std::shared_ptr<TTempBudget> FTemp;
    TTempBudgetScope FTempScope;
    int FLength;
};

QString SqlitePacket(TDatabase& db, const TTemporalScope& scope, const QString& sql)
{
    QSqlDatabase connection = db.ClientStatementConnection(&SetUpSqliteConnection);
    QString xml;
    {
        QSet<QByteArray> tables;
        {
            QSqlQuery list = ExecOn(connection, QStringLiteral("SELECT lower(name) FROM main.sqlite_master"));
            while (list.next())
                tables.insert(list.value(0).toString().toUtf8());
        }
        TSqliteGuard guard(RawHandle(connection), scope, tables);
        QSqlQuery q(connection); // ends before the guard: functions change only without running statements
        q.setForwardOnly(true);
        const auto fail = [&] {
            if (guard.Call().TimedOut)
                throw Exception(TimeLimitError(scope));
            if (scope.ClientGone && scope.ClientGone->load())
                throw Exception(ClientGoneError);
            if (guard.TempSpaceExceeded())
                throw Exception(TempSpaceError(scope));
            const QString text = q.lastError().databaseText();
            if (text.contains(QLatin1String("too big")))
                throw Exception(ValueSizeError(scope));
            if (text.contains(QLatin1String("not authorized")) || text.contains(QLatin1String("prohibited")))
                throw Exception(QStringLiteral("Consulta no permitida: %1").arg(text));
            QueryError(q.lastError());
        };
        if (!q.prepare(sql) || !q.exec())
            fail();
        try {
            xml = RunToPacket(q, scope);
        } catch (const Exception& e) {
            if (!q.lastError().isValid() && !guard.Call().TimedOut && !guard.TempSpaceExceeded())
                throw; // the result's own limit
            fail();
        }
    }
    return xml;
}

// ---------------------------------------------------------------- PostgreSQL

// The session a PostgreSQL backend serves during a statement: written by the
// server in the statement's transaction (never committed), read by the
// views, out of reach of the role.
QString CallTable()
{
    return TemporalSchema + QStringLiteral(".llamada");
}
QString CallValue(const char* column)
{
    return QStringLiteral("(SELECT %1 FROM %2 WHERE pid = pg_backend_pid())").arg(QLatin1String(column), CallTable());
}

// What a client's statement may use on PostgreSQL besides the views: plain
// functions of pg_catalog (the views themselves call pg_backend_pid). No
// catalogue, no locks, no settings, no files, nothing that builds a large
// value from a small text (repeat, lpad, format, string_agg).
const QSet<QString>& PostgresFunctions()
{
    static const QSet<QString> names = {
        "abs",        "avg",         "count",       "max",        "min",        "sum",          "length",
        "char_length", "character_length", "octet_length", "lower", "upper",   "initcap",      "btrim",
        "ltrim",      "rtrim",       "substr",      "substring",  "replace",    "round",        "trunc",
        "floor",      "ceil",        "ceiling",     "mod",        "sign",       "strpos",       "position",
        "left",       "right",       "concat",      "concat_ws",  "to_char",    "to_number",    "to_date",
        "to_timestamp", "date_trunc", "date_part",  "age",        "date",       "timezone",     "make_date",
        "isfinite",   "row_number",  "rank",        "dense_rank", "bool_and",   "bool_or",      "every",
        "num_nulls",  "num_nonnulls", "split_part", "starts_with", "reverse",   "chr",          "ascii",
        "translate",  "md5",         "generate_series", "power",  "sqrt",       "div",          "numeric",
        "int2",       "int4",        "int8",        "float8",     "text",       "pg_backend_pid",
    };
    return names;
}

QString RowCheck()
{
    return TemporalSchema + QStringLiteral(".fila_cabe");
}

// Cancels the running statement of a connection as soon as its client goes
// away (the libpq way, from another thread).
class TCancelWhenGone {
public:
    TCancelWhenGone(const QSqlDatabase& connection, const std::atomic<bool>* gone)
    {
        PGconn* conn = PostgresHandle(connection);
        if (!gone || !conn || !(FCancel = PQgetCancel(conn)))
            return;
        FWatcher = std::thread([this, gone] {
            std::unique_lock lock(FMutex);
            while (!FDone) {
                if (gone->load()) {
                    char error[256];
                    PQcancel(FCancel, error, sizeof error);
                    return;
                }
                FWake.wait_for(lock, std::chrono::milliseconds(25));
            }
        });
    }
    ~TCancelWhenGone()
    {
        if (FWatcher.joinable()) {
            {
                std::lock_guard lock(FMutex);
                FDone = true;
            }
            FWake.notify_all();
            FWatcher.join();
        }
        if (FCancel)
            PQfreeCancel(FCancel);
    }
    TCancelWhenGone(const TCancelWhenGone&) = delete;
    TCancelWhenGone& operator=(const TCancelWhenGone&) = delete;

private:
    PGcancel* FCancel = nullptr;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FWatcher;
};

// The statement's temporary files: its own limit where the server may set
// it, otherwise the limit the database already gives the server's user,
// which must be no looser.
void BoundTempSpace(const QSqlDatabase& connection, int64_t bytes)
{
    const int64_t kb = std::max<int64_t>(1, bytes / 1024);
    QSqlQuery q = ExecOn(connection,
                         QStringLiteral("SELECT (SELECT setting::bigint FROM pg_settings WHERE name = 'temp_file_limit'), "
                                        "current_setting('is_superuser') = 'on' "
                                        "OR has_parameter_privilege('temp_file_limit', 'SET'), current_user"));
    if (!q.next())
        throw Exception(QStringLiteral("Error en la consulta: no se pudo leer temp_file_limit"));
    const qint64 current = q.value(0).toLongLong();
    const bool maySet = q.value(1).toBool();
    const QString user = q.value(2).toString();
    q.finish();
    if (maySet) {
        ExecOn(connection, QStringLiteral("SET LOCAL temp_file_limit = %1").arg(kb));
        return;
    }
    if (current < 0 || current > kb)
        throw Exception(QStringLiteral("Consulta no permitida: la base de datos no limita el espacio temporal de las "
                                       "consultas a %1 (temp_file_limit); un administrador debe ejecutar "
                                       "ALTER ROLE %2 SET temp_file_limit = '%3kB' o "
                                       "GRANT SET ON PARAMETER temp_file_limit TO %2")
                            .arg(SizeText(bytes), user)
                            .arg(kb));
}

// Relations a client's statement may scan, as its plan names them: the
// readable tables (the views stand for them) and the server's call row.
TPlanAllowance PostgresAllowance(const QSqlDatabase& connection)
{
    static std::mutex mutex;
    static QString knownSchema;
    static TPlanAllowance allowance;
    QSqlQuery q = ExecOn(connection, QStringLiteral("SELECT current_schema()"));
    const QString schema = q.next() ? q.value(0).toString().toLower() : QStringLiteral("public");
    q.finish();
    std::lock_guard lock(mutex);
    if (schema != knownSchema || allowance.Relations.isEmpty()) {
        allowance = {};
        for (const TReadableTable& t : kReadable)
            allowance.Relations.insert(schema + QLatin1Char('.') + QString::fromLatin1(t.Name).toLower());
        allowance.Relations.insert(CallTable());
        allowance.Functions = PostgresFunctions();
        knownSchema = schema;
    }
    return allowance;
}

QString MapPostgresError(const QSqlError& e, const TTemporalScope& scope)
{
    const QString code = e.nativeErrorCode();
    if (code == QLatin1String("53400") || e.databaseText().contains(QLatin1String("temp_file_limit")))
        return TempSpaceError(scope);
    if (code == QLatin1String("54000"))
        return ValueSizeError(scope);
    if (code == QLatin1String("57014")) {
        if (scope.ClientGone && scope.ClientGone->load())
            return ClientGoneError;
        return TimeLimitError(scope);
    }
    const QString text = e.databaseText().trimmed();
    return QStringLiteral("Error en la consulta: %1").arg(text.isEmpty() ? e.text().trimmed() : text);
}

QString PostgresStatement(const QSqlDatabase& connection, const TTemporalScope& scope, const QString& sql)
{
    // Prepared statements outlive the rollback: PostgreSQL frees them only
    // outside an aborted transaction.
    QSqlQuery define(connection);
    QSqlQuery q(connection);
    q.setForwardOnly(true);
    const TPlanAllowance allowed = PostgresAllowance(connection);
    TTransaction trx(connection);
    ExecOn(connection, QStringLiteral("INSERT INTO %1 (pid, cod_empr, rmt_sesi) VALUES (pg_backend_pid(), ?, ?)")
                           .arg(CallTable()),
           {scope.Company, scope.Session});
    ExecOn(connection, QStringLiteral("SET LOCAL statement_timeout = %1").arg(scope.TimeLimitMs));
    BoundTempSpace(connection, scope.TempBytes);
    ExecOn(connection, QStringLiteral("SET LOCAL search_path = %1").arg(TemporalSchema));
    ExecOn(connection, QStringLiteral("SET LOCAL ROLE %1").arg(TemporalRole));
    // The text reaches the database only as a value. The role parses it into
    // a view and runs it, both inside functions it owns that are security
    // definers, where it can neither change its role back nor end the
    // transaction, whatever the text holds.
    ExecOn(connection, QStringLiteral("CREATE FUNCTION pg_temp.zentar_definir(consulta text) RETURNS void "
                                      "LANGUAGE plpgsql SECURITY DEFINER SET search_path = %1 "
                                      "AS $f$ BEGIN EXECUTE 'CREATE TEMP VIEW zentar_consulta AS ' || consulta; END $f$")
                           .arg(TemporalSchema));
    if (!define.prepare(QStringLiteral("SELECT pg_temp.zentar_definir(?)")))
        QueryError(define.lastError());
    define.bindValue(0, sql);
    if (!define.exec())
        throw Exception(MapPostgresError(define.lastError(), scope));
    // Before anything runs: what the plan scans and calls.
    {
        QSqlQuery plan(connection);
        plan.setForwardOnly(true);
        if (!plan.exec(QStringLiteral("EXPLAIN (VERBOSE, FORMAT JSON) SELECT * FROM pg_temp.zentar_consulta")))
            throw Exception(MapPostgresError(plan.lastError(), scope));
        QByteArray json;
        while (plan.next())
            json += plan.value(0).toString().toUtf8();
        CheckPostgresPlan(json, allowed);
    }
    ExecOn(connection, QStringLiteral("CREATE FUNCTION pg_temp.zentar_consulta() RETURNS SETOF pg_temp.zentar_consulta "
                                      "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = %1 "
                                      "AS 'SELECT * FROM pg_temp.zentar_consulta'")
                           .arg(TemporalSchema));
    ExecOn(connection, QStringLiteral("SET TRANSACTION READ ONLY"));
    const TCancelWhenGone cancel(connection, scope.ClientGone);
    // Each row is measured before it leaves the database.
    if (!q.exec(QStringLiteral("SELECT r.* FROM pg_temp.zentar_consulta() r WHERE %1(r::text, %2)")
                    .arg(RowCheck())
                    .arg(scope.ValueBytes)))
        throw Exception(MapPostgresError(q.lastError(), scope));
    try {
        return RunToPacket(q, scope); // the transaction rolls back: view, function and session row go
    } catch (const Exception&) {
        if (q.lastError().isValid())
            throw Exception(MapPostgresError(q.lastError(), scope));
        throw;
    }
}

// Whatever the statement left on the connection goes with it: session
// locks and settings.
void ResetPostgresConnection(const QSqlDatabase& connection)
{
    try {
        ExecOn(connection, QStringLiteral("SELECT pg_advisory_unlock_all()"));
        ExecOn(connection, QStringLiteral("RESET ALL"));
        ExecOn(connection, QStringLiteral("SET client_min_messages TO WARNING"));
    } catch (const Exception&) {
    }
}

QString PostgresPacket(TDatabase& db, const TTemporalScope& scope, const QString& sql)
{
    QSqlDatabase connection = db.Connection();
    QString xml;
    try {
        xml = PostgresStatement(connection, scope, sql);
    } catch (...) {
        ResetPostgresConnection(connection);
        throw;
    }
    ResetPostgresConnection(connection);
    return xml;
}

} // namespace

void CreateTemporalAccess(TDatabase& db)
{
    if (!db.IsPostgres())
        return;
    QSqlDatabase connection = db.Connection();
    TTransaction trx(connection);
    // Several servers may share one database and start together; roles are
    // shared by every database of the cluster.
    ExecOn(connection, QStringLiteral("SET LOCAL lock_timeout = '60s'"));
    ExecOn(connection, QStringLiteral("SELECT pg_advisory_xact_lock(470210003)"));
    ExecOn(connection, QStringLiteral("DO $$ BEGIN "
                                      "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN "
                                      "CREATE ROLE %1 NOLOGIN NOINHERIT; END IF; "
                                      "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$")
                           .arg(TemporalRole));
    ExecOn(connection, QStringLiteral("DO $$ BEGIN "
                                      "IF NOT pg_has_role(current_user, '%1', 'MEMBER') THEN "
                                      "EXECUTE format('GRANT %1 TO %I', current_user); END IF; "
                                      "EXCEPTION WHEN unique_violation THEN NULL; END $$")
                           .arg(TemporalRole));
    QSqlQuery current = ExecOn(connection, QStringLiteral("SELECT current_schema()"));
    const QString tables = current.next() ? current.value(0).toString() : QStringLiteral("public");
    current.finish();
    ExecOn(connection, QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(TemporalSchema));
    ExecOn(connection, QStringLiteral("REVOKE ALL ON SCHEMA %1 FROM PUBLIC").arg(TemporalSchema));
    ExecOn(connection, QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(TemporalSchema, TemporalRole));
    ExecOn(connection, QStringLiteral("DO $$ BEGIN EXECUTE format('GRANT TEMPORARY ON DATABASE %I TO %1', "
                                      "current_database()); END $$")
                           .arg(TemporalRole));
    ExecOn(connection, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (pid INTEGER NOT NULL PRIMARY KEY, "
                                      "cod_empr INTEGER NOT NULL, rmt_sesi INTEGER NOT NULL)")
                           .arg(CallTable()));
    ExecOn(connection, QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(CallTable()));
    // Measures each row of a statement before it leaves the database.
    ExecOn(connection, QStringLiteral("CREATE OR REPLACE FUNCTION %1(fila text, tope bigint) RETURNS boolean "
                                      "LANGUAGE plpgsql AS $f$ BEGIN "
                                      "IF octet_length(fila) > tope THEN "
                                      "RAISE EXCEPTION 'fila demasiado grande' USING ERRCODE = '54000'; END IF; "
                                      "RETURN true; END $f$")
                           .arg(RowCheck()));
    for (const TReadableTable& t : kReadable) {
        const QString view = TemporalSchema + '.' + QString::fromLatin1(t.Name).toLower();
        QString sql = QStringLiteral("CREATE OR REPLACE VIEW %1 WITH (security_barrier) AS SELECT * FROM %2.%3")
                          .arg(view, tables, QString::fromLatin1(t.Name).toLower());
        if (t.Filter)
            sql += QStringLiteral(" WHERE ") + Filter(t, CallValue("cod_empr"), CallValue("rmt_sesi"));
        ExecOn(connection, sql);
        ExecOn(connection, QStringLiteral("GRANT SELECT ON %1 TO %2").arg(view, TemporalRole));
    }
    trx.Commit();
}

QString TemporalPacket(TDatabase& db, const TTemporalScope& scope, const QString& sql)
{
    const QString statement = CheckReadOnlyStatement(sql);
    return db.IsPostgres() ? PostgresPacket(db, scope, statement) : SqlitePacket(db, scope, statement);
}

} // namespace zentar::appserver
