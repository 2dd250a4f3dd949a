#include "TemporalQuery.h"

#include "Packet.h"
#include "ReadOnlyStatement.h"
#include "SqlCursor.h"
#include "platform/SysUtils.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSet>

#include <sqlite3.h>

#include <chrono>
#include <cstring>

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

QString RunToPacket(QSqlQuery& q)
{
    TPacketBuilder packet(TPacketBuilder::FieldsOf(q.record()));
    packet.AddQueryRows(q);
    return packet.Xml();
}

// ---------------------------------------------------------------- SQLite

// Plain functions: no reads beyond their arguments, no large allocations.
constexpr const char* kSqliteFunctions[] = {
    "abs",      "avg",     "count",  "max",     "min",       "sum",       "total",   "coalesce", "ifnull",
    "iif",      "nullif",  "length", "lower",   "upper",     "trim",      "ltrim",   "rtrim",    "substr",
    "substring", "replace", "round",  "instr",   "date",      "time",      "datetime", "julianday", "strftime",
    "printf",   "format",  "typeof", "chr",     "char",      "unicode",   "hex",     "group_concat", "like",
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
    BindScopeFunctions(raw, &kNoScope);
    for (const TReadableTable& t : kReadable) {
        if (!t.Filter)
            continue;
        ExecOn(db, QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM main.%1 WHERE %2")
                       .arg(QLatin1String(t.Name),
                            Filter(t, QStringLiteral("zentar_empresa()"), QStringLiteral("zentar_sesion()"))));
    }
}

// Authorizer, handler and scope for one statement; all undone on leaving.
class TSqliteGuard {
public:
    TSqliteGuard(sqlite3* raw, const TTemporalScope& scope, const QSet<QByteArray>& tables) : FRaw(raw)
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
        sqlite3_progress_handler(FRaw, 0, nullptr, nullptr);
        sqlite3_set_authorizer(FRaw, nullptr, nullptr);
        try {
            BindScopeFunctions(FRaw, &kNoScope);
        } catch (const Exception&) {
        }
    }
    const TSqliteCall& Call() const { return FCall; }

private:
    sqlite3* FRaw;
    TSqliteCall FCall;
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
                throw Exception(QStringLiteral("Error en la consulta: se superó el límite de %1 segundos")
                                    .arg(scope.TimeLimitMs / 1000));
            if (scope.ClientGone && scope.ClientGone->load())
                throw Exception(QStringLiteral("Error en la consulta: el cliente se desconectó"));
            const QString text = q.lastError().databaseText();
            if (text.contains(QLatin1String("not authorized")) || text.contains(QLatin1String("prohibited")))
                throw Exception(QStringLiteral("Consulta no permitida: %1").arg(text));
            QueryError(q.lastError());
        };
        if (!q.prepare(sql) || !q.exec())
            fail();
        try {
            xml = RunToPacket(q);
        } catch (const Exception&) {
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

QString PostgresPacket(TDatabase& db, const TTemporalScope& scope, const QString& sql)
{
    QSqlDatabase connection = db.Connection();
    // Prepared statements outlive the rollback: PostgreSQL frees them only
    // outside an aborted transaction.
    QSqlQuery define(connection);
    QSqlQuery q(connection);
    q.setForwardOnly(true);
    TTransaction trx(connection);
    ExecOn(connection, QStringLiteral("INSERT INTO %1 (pid, cod_empr, rmt_sesi) VALUES (pg_backend_pid(), ?, ?)")
                           .arg(CallTable()),
           {scope.Company, scope.Session});
    ExecOn(connection, QStringLiteral("SET LOCAL statement_timeout = %1").arg(scope.TimeLimitMs));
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
        QueryError(define.lastError());
    ExecOn(connection, QStringLiteral("CREATE FUNCTION pg_temp.zentar_consulta() RETURNS SETOF pg_temp.zentar_consulta "
                                      "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = %1 "
                                      "AS 'SELECT * FROM pg_temp.zentar_consulta'")
                           .arg(TemporalSchema));
    ExecOn(connection, QStringLiteral("SET TRANSACTION READ ONLY"));
    if (!q.exec(QStringLiteral("SELECT * FROM pg_temp.zentar_consulta()")))
        QueryError(q.lastError());
    return RunToPacket(q); // the transaction rolls back: view, function and session row go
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
