/*
 * Gives a test its own empty database, on SQLite as a file or on PostgreSQL as a database created
 * on the configured server. TFreshDatabase makes it, Configure points an SDatabase at it,
 * CreateLibraryTables adds the tables and the destructor drops the PostgreSQL one. The server's
 * address and login come from environment variables, so PostgresConfigured has to be checked
 * before asking for that engine.
 */
#include "support/TestDatabases.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <atomic>

namespace {

QString Env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// Runs statements on a short-lived administrative connection to the server.
void AdminExec(const QString& sql)
{
    // Qt keeps connections by name, and adding a name again replaces the earlier one. The atomic
    // counter gives each call its own, also across threads.
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("test-admin-%1").arg(++serial);
    {
        // The inner block destroys the query and the database handle before removeDatabase, which
        // Qt requires to be called with no open use of the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(Env("ZENTAR_TEST_PG_HOST"));
        db.setPort(Env("ZENTAR_TEST_PG_PORT").toInt());
        db.setUserName(Env("ZENTAR_TEST_PG_USER"));
        db.setPassword(Env("ZENTAR_TEST_PG_PASSWORD"));
        // Connects to an existing database, since PostgreSQL can neither create the one being
        // connected to nor drop the one in use by the session.
        db.setDatabaseName(Env("ZENTAR_TEST_PG_DB"));
        if (!db.open())
            throw Exception(SDatabase::ErrorText(db.lastError()));
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw Exception(SDatabase::ErrorText(q.lastError()));
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

QString TestEngineName(TTestEngine engine)
{
    return engine == TTestEngine::SQLite ? QStringLiteral("SQLite") : QStringLiteral("Postgres");
}

bool PostgresConfigured()
{
    for (const char* v : {"ZENTAR_TEST_PG_HOST", "ZENTAR_TEST_PG_PORT", "ZENTAR_TEST_PG_USER",
                          "ZENTAR_TEST_PG_PASSWORD", "ZENTAR_TEST_PG_DB"})
        if (qgetenv(v).isEmpty())
            return false;
    return true;
}

TFreshDatabase::TFreshDatabase(TTestEngine engine) : FEngine(engine)
{
    if (engine == TTestEngine::SQLite) {
        FDatabaseName = FDir.filePath(QStringLiteral("test.db"));
        return;
    }
    // Process id plus 64 random bits in hexadecimal, such as zt_4321_9f3c07, keeps parallel test
    // processes apart. Lower-case letters, digits and underscores let the name stand unquoted in
    // the SQL.
    FDatabaseName = QStringLiteral("zt_%1_%2")
                        .arg(QCoreApplication::applicationPid())
                        .arg(QRandomGenerator::global()->generate64(), 0, 16);
    AdminExec(QStringLiteral("CREATE DATABASE %1").arg(FDatabaseName));
}

TFreshDatabase::~TFreshDatabase()
{
    if (FEngine == TTestEngine::Postgres) {
        // An exception leaving a destructor would end the program, so a failed drop is ignored and
        // the database stays on the server.
        try {
            // FORCE ends sessions still connected to the database, which would otherwise make the
            // drop fail. It needs PostgreSQL 13 or later.
            AdminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FDatabaseName));
        } catch (const Exception&) {
        }
    }
}

void TFreshDatabase::Configure(SDatabase& db) const
{
    // Sets the properties and leaves opening to the caller. SQLite needs just the driver and the
    // file path.
    if (FEngine == TTestEngine::SQLite) {
        db.SetDriverName(QStringLiteral("SQLITE"));
        db.SetDataBaseName(FDatabaseName);
        return;
    }
    db.SetDriverName(QStringLiteral("PG"));
    db.SetServer(Env("ZENTAR_TEST_PG_HOST"));
    db.SetPort(Env("ZENTAR_TEST_PG_PORT").toInt());
    db.SetUserName(Env("ZENTAR_TEST_PG_USER"));
    db.SetPassword(Env("ZENTAR_TEST_PG_PASSWORD"));
    db.SetDataBaseName(FDatabaseName);
}

void TFreshDatabase::CreateLibraryTables(SDatabase& db)
{
    // Has no comma at either end, so each statement that splices it in supplies its own
    // separators.
    const QString audit = QStringLiteral("ACT_USUA VARCHAR(8), ACT_HORA TIMESTAMP, ACT_ESTA VARCHAR(1)");
    // The engines spell a self-numbering key differently. SQLite accepts AUTOINCREMENT only on a
    // column declared exactly INTEGER PRIMARY KEY.
    const QString autoinc = db.IsPostgres() ? QStringLiteral("SERIAL PRIMARY KEY")
                                            : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QStringList statements = {
        QStringLiteral("CREATE TABLE GN_PROGR (COD_PROG VARCHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(80), ")
            + audit + ")",
        QStringLiteral("CREATE TABLE GN_DLOGE (RMT_ERRO %1, ").arg(autoinc) + audit
            + QStringLiteral(", COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL, "
                             "COD_PROG VARCHAR(8) NOT NULL, FEC_PROC TIMESTAMP, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT)"),
        QStringLiteral("CREATE TABLE GN_LOGPR (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, "
                       "COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, ")
            + audit + QStringLiteral(", PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD))"),
        QStringLiteral("CREATE TABLE GN_RGPRO (COD_EMPR SMALLINT NOT NULL, RMT_IPRO INTEGER NOT NULL, "
                       "COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, ")
            + audit + QStringLiteral(", PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD))"),
        QStringLiteral("CREATE TABLE GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL, "
                       "RMT_MAXI INTEGER, PRIMARY KEY (COD_EMPR, NOM_TABL))"),
        QStringLiteral("CREATE TABLE GN_DLOGF (") + audit
            + QStringLiteral(", COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER, COD_USUA VARCHAR(8), COD_PROG VARCHAR(8), "
                             "FEC_PROC TIMESTAMP, RMT_FLAG INTEGER NOT NULL, TXT_FLAG VARCHAR(1000), "
                             "PRIMARY KEY (COD_EMPR, RMT_FLAG))"),
        QStringLiteral("CREATE TABLE GN_PAISE (cod_pais SMALLINT NOT NULL PRIMARY KEY, nom_pais VARCHAR(40), "
                       "abr_pais VARCHAR(8), ind_pais INTEGER, cod_mone SMALLINT, act_usua VARCHAR(8), "
                       "act_hora TIMESTAMP, act_esta VARCHAR(1))"),
        QStringLiteral("CREATE TABLE GN_DIVIP (cod_pais SMALLINT NOT NULL, cod_dpto SMALLINT NOT NULL, "
                       "cod_mpio SMALLINT NOT NULL, cod_loca SMALLINT NOT NULL, nom_mpio VARCHAR(30), act_usua VARCHAR(8), "
                       "act_hora TIMESTAMP, act_esta VARCHAR(1), PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca))"),
    };
    // Plain CREATE TABLE, without IF NOT EXISTS: a second run on the same database fails at the
    // first table.
    for (const QString& s : statements)
        db.ExecSQL(s);
}

#include "framework/SQuery.h"

Variant DatabaseTest::Scalar(const QString& sql)
{
    SQuery q;
    // The query borrows the fixture's database, which has to be set up before this is called.
    q.SetDatabase(DB.get());
    q.SetSQLText(sql);
    q.Open();
    // No row gives Unassigned; otherwise the first column of the first row is returned and further
    // rows or columns are ignored.
    if (q.IsEmpty())
        return Unassigned();
    return q.Fields()[0]->Value();
}
