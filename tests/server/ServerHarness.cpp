/*
 * Sets up an application server inside the test process and lets tests call it the way real
 * clients do. TServerHarness builds settings, creates a PostgreSQL database where that backend is
 * chosen, then starts a TAppService that registers its classes in FRegistry; clients made by
 * Connect reach those classes in-process or through a gRPC server. TTestClient packs arguments
 * into Variant arrays, invokes a server method by name and reads the outputs back from the same
 * array. Databases and roles created here are dropped in the destructors, so clients should be
 * gone before their harness.
 */
#include "ServerHarness.h"

#include "ServerObject.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "remote/uTovParametros.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace zentar::appserver::test {

QString BackendName(TBackend b)
{
    return b == TBackend::Sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL");
}

// The host variable alone decides whether a test server exists. The others are not checked: an
// unset or non-numeric port reads as 0, an unset user or password as an empty string, and an unset
// database name becomes postgres.
std::optional<TDatabaseConfig> TestPostgres()
{
    const QByteArray host = qgetenv("ZENTAR_TEST_PG_HOST");
    if (host.isEmpty())
        return std::nullopt;
    TDatabaseConfig c;
    c.Driver = TDbDriver::Postgres;
    c.Host = QString::fromLocal8Bit(host);
    c.Port = qEnvironmentVariableIntValue("ZENTAR_TEST_PG_PORT");
    c.User = qEnvironmentVariable("ZENTAR_TEST_PG_USER");
    c.Password = qEnvironmentVariable("ZENTAR_TEST_PG_PASSWORD");
    c.Name = qEnvironmentVariable("ZENTAR_TEST_PG_DB", QStringLiteral("postgres"));
    return c;
}

void PutDatabaseEnvironment(QProcessEnvironment& env, const TDatabaseConfig& db)
{
    // Only the chosen driver's variables are written. Those of the other driver stay in env if the
    // caller already had them there.
    if (db.Driver == TDbDriver::Sqlite) {
        env.insert("ZENTAR_DB_DRIVER", "SQLITE");
        env.insert("ZENTAR_DB_PATH", db.Path);
    } else {
        env.insert("ZENTAR_DB_DRIVER", "PG");
        env.insert("ZENTAR_DB_HOST", db.Host);
        env.insert("ZENTAR_DB_PORT", QString::number(db.Port));
        env.insert("ZENTAR_DB_NAME", db.Name);
        env.insert("ZENTAR_DB_USER", db.User);
        env.insert("ZENTAR_DB_PASSWORD", db.Password);
    }
    env.insert("ZENTAR_DEMO_DATA", "1");
}

TDemoOptions TestDemoOptions()
{
    TDemoOptions o;
    o.EmployeesPerCompany = 40;
    o.LastYear = 2024;
    o.LastMonth = 3;
    o.BothSubAccountsEvery = 97;
    return o;
}

namespace {

// Runs admin statements on the PostgreSQL server's maintenance database.
void AdminExec(const TDatabaseConfig& admin, const QString& sql)
{
    const QString name = QStringLiteral("zentar-test-admin");
    {
        // The inner block makes db and q go out of scope before removeDatabase, because Qt
        // complains about a connection still in use while a QSqlDatabase or QSqlQuery refers to
        // it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(admin.Host);
        db.setPort(admin.Port);
        db.setUserName(admin.User);
        db.setPassword(admin.Password);
        db.setDatabaseName(admin.Name);
        if (!db.open())
            throw Exception(QStringLiteral("PostgreSQL de prueba: %1").arg(db.lastError().text()));
        // No transaction is opened around the statement, since PostgreSQL refuses CREATE DATABASE
        // and DROP DATABASE inside a transaction block.
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw Exception(QStringLiteral("PostgreSQL de prueba: %1").arg(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

TScratchDatabase::TScratchDatabase(TBackend backend)
{
    if (backend == TBackend::Sqlite) {
        TDatabaseConfig c;
        c.Driver = TDbDriver::Sqlite;
        c.Path = FDir.filePath(QStringLiteral("appserver.db"));
        FConfig = c;
        return;
    }
    FAdmin = TestPostgres();
    if (!FAdmin)
        return;
    TDatabaseConfig c = *FAdmin;
    // The process id and a random number below 1000000 keep parallel test runs apart: process 4711
    // drawing 12345678 gets zentar_scratch_4711_345678. Lower-case letters, digits and underscores
    // need no quoting in the SQL.
    c.Name = QStringLiteral("zentar_scratch_%1_%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::global()->generate() % 1000000);
    AdminExec(*FAdmin, QStringLiteral("CREATE DATABASE %1").arg(c.Name));
    // Set only once the database exists. If AdminExec throws, the constructor fails and the
    // destructor does not run, so there is nothing to drop.
    FConfig = c;
}

TScratchDatabase::~TScratchDatabase()
{
    // Both are set only after a PostgreSQL database was created. The SQLite file goes with the
    // temporary folder.
    if (!FAdmin || !FConfig)
        return;
    try {
        // FORCE ends sessions still connected to the database, which would otherwise make the drop
        // fail. An Exception is swallowed because one leaving a destructor would terminate the
        // test program.
        AdminExec(*FAdmin, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FConfig->Name));
    } catch (const Exception&) {
    }
}

// With no PostgreSQL test server named, this returns before FService is made. Skipped() is then
// true, and Ctx(), Db() and SpoolDir() must not be called, as they dereference FService. Role and
// PoolSize are ignored on SQLite.
TServerHarness::TServerHarness(TBackend backend, const THarnessOptions& options) : FBackend(backend)
{
    TSettings settings;
    settings.SpoolDir = FDir.filePath(QStringLiteral("spool"));
    settings.DemoData = true;
    settings.DemoPassword = TestPassword;
    settings.DemoPasswordIsDefault = false;
    // Failed logins in the tests slow the next ones only a little.
    settings.LoginThrottle.FirstDelayMs = 1;
    settings.LoginThrottle.MaxDelayMs = 4;
    if (backend == TBackend::Sqlite) {
        settings.Database.Driver = TDbDriver::Sqlite;
        settings.Database.Path = FDir.filePath(QStringLiteral("appserver.db"));
    } else {
        FPgAdmin = TestPostgres();
        if (!FPgAdmin)
            return;
        FPgDatabase = QStringLiteral("zentar_srv_%1_%2")
                          .arg(QCoreApplication::applicationPid())
                          .arg(QRandomGenerator::global()->generate() % 1000000);
        settings.Database = *FPgAdmin;
        settings.Database.Name = FPgDatabase;
        settings.Database.PoolSize = options.PoolSize;
        if (const auto& role = options.Role) {
            // The order matters: the role must exist before it can be altered or named as the
            // database's owner, and ALTER ROLE settings apply only to sessions begun afterwards,
            // so they are in place before the service connects.
            FPgRole = FPgDatabase + QStringLiteral("_user");
            // Holds only letters, a hyphen and digits, so it can stand between quotes in the SQL
            // without escaping.
            const QString password = QStringLiteral("Plain-%1").arg(QRandomGenerator::global()->generate());
            AdminExec(*FPgAdmin, QStringLiteral("CREATE ROLE %1 LOGIN NOSUPERUSER CREATEROLE PASSWORD '%2'")
                                     .arg(FPgRole, password));
            for (const QString& setting : role->Settings)
                AdminExec(*FPgAdmin, QStringLiteral("ALTER ROLE %1 SET %2").arg(FPgRole, setting));
            AdminExec(*FPgAdmin, QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(FPgDatabase, FPgRole));
            settings.Database.User = FPgRole;
            settings.Database.Password = password;
        } else {
            AdminExec(*FPgAdmin, QStringLiteral("CREATE DATABASE %1").arg(FPgDatabase));
        }
    }
    // Built last, when the database and the login in settings are ready for it.
    FService = std::make_unique<TAppService>(settings, TestDemoOptions());
    FService->Register(FRegistry);
}

// Takes things down in reverse order of use: the gRPC server, the service, the database, then the
// role.
TServerHarness::~TServerHarness()
{
    if (FGrpc)
        FGrpc->Stop();
    // Reset by hand because members are destroyed only after this body, and the service must let
    // go of its database before the drop below.
    FService.reset();
    if (!FPgDatabase.isEmpty()) {
        try {
            AdminExec(*FPgAdmin, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FPgDatabase));
            // PostgreSQL will not drop a role that still owns a database, so this follows the drop
            // above. If that one throws, the role is left too.
            if (!FPgRole.isEmpty())
                AdminExec(*FPgAdmin, QStringLiteral("DROP ROLE IF EXISTS %1").arg(FPgRole));
        } catch (const Exception&) {
        }
    }
}

std::unique_ptr<TTestClient> TServerHarness::Connect(TTransport transport)
{
    if (transport == TTransport::InProcess)
        return std::make_unique<TTestClient>(FRegistry, QString());
    if (!FGrpc) {
        // Port 0 lets the system pick a free port, which Port() reports afterwards, so test
        // programs running side by side do not clash. Later gRPC clients share this server.
        FGrpc = std::make_unique<GrpcAutomationServer>(FRegistry, GrpcServerSettings(Ctx().Settings));
        FGrpc->Start(QStringLiteral("127.0.0.1:0"));
    }
    return std::make_unique<TTestClient>(FRegistry, QStringLiteral("127.0.0.1:%1").arg(FGrpc->Port()));
}

std::unique_ptr<TTestClient> TServerHarness::LoggedIn(TTransport transport)
{
    auto client = Connect(transport);
    QString error;
    // The harness gave the demo data this same TestPassword. A failed login throws, so callers
    // never get a client without a session.
    if (client->Login(QStringLiteral("DEMO"), TestPassword, 1, &error) == 0)
        throw Exception(QStringLiteral("login failed: %1").arg(error));
    return client;
}

// Returns the first column of the first row, or -1 when there is no row. A NULL or non-numeric
// value gives 0, so a query that can yield -1 itself is ambiguous.
int TServerHarness::ScalarInt(const QString& sql, const QVariantList& values) const
{
    QSqlQuery q = Db().Exec(sql, values);
    return q.next() ? q.value(0).toInt() : -1;
}

TTestClient::TTestClient(TServerRegistry& registry, const QString& address)
    : FConnection(std::make_unique<TAutomationConnection>(TConnectionSettings{}, registry))
{
    CoInitialize();
    FConnection->Open(address, AutomationName);
    FServer = FConnection->AppServer();
}

TTestClient::~TTestClient()
{
    Close();
}

// The destructor calls this again after an explicit Close, so closing the connection twice has to
// be harmless.
void TTestClient::Close()
{
    if (FConnection)
        FConnection->Close();
}

// The server fills args in place: args[1] receives the output array and args[2] the error text. A
// result of 0 means success, and the session number is then the first output element. On failure
// this returns 0 and leaves FSessionId as it was, while *error is overwritten in both cases.
int TTestClient::Login(const QString& user, const QString& password, int company, QString* error)
{
    QVector<Variant> args{ArrayOf({QStringLiteral("ZENTAR"), user, password, QStringLiteral("U"),
                                   Variant(int32_t(company)), QStringLiteral("ZNmIccrv"), QStringLiteral("10.0.0.7"),
                                   QStringLiteral("GRPC"), QStringLiteral("N")}),
                          ArrayOf({}), QString()};
    const int result = FServer->Invoke(QStringLiteral("ProgramLogin"), args).ToInt();
    if (error)
        *error = VarToStr(args[2]);
    if (result != 0)
        return 0;
    FSessionId = args[1][0].ToInt();
    return FSessionId;
}

TReply TTestClient::Generic(const QString& function, const QVector<Variant>& data)
{
    return CallGeneric(function, data, nullptr, nullptr);
}

TReply TTestClient::Generic(const QString& function, const QVector<Variant>& data, ITextSink& text, bool* sent)
{
    return CallGeneric(function, data, &text, sent);
}

// Puts the function name ahead of the data, so X with {a, b} is sent as [X, a, b]. The reply array
// has the error text first: [e, d0, d1] becomes Error e and Data {d0, d1}. With a null text the
// call is a plain Invoke and sent is ignored.
TReply TTestClient::CallGeneric(const QString& function, const QVector<Variant>& data, ITextSink* text, bool* sent)
{
    QVector<Variant> request{function};
    request += data;
    QVector<Variant> args{ArrayOf(request), ArrayOf({})};
    TReply r;
    if (text) {
        Variant result;
        // The place {1, 1} is element 1 of args[1], the one right after the error text, which is
        // data element 0 for the caller.
        const bool wasSent = FServer->InvokeText(QStringLiteral("Generic"), args, *text, TTextPlace{1, 1}, &result);
        if (sent)
            *sent = wasSent;
        r.Result = result.ToInt();
    } else {
        r.Result = FServer->Invoke(QStringLiteral("Generic"), args).ToInt();
    }
    const QVector<Variant> reply = Elements(args[1]);
    // An empty reply leaves Error and Data empty, so Result alone tells the outcome.
    if (!reply.isEmpty()) {
        r.Error = VarToStr(reply[0]);
        r.Data = reply.mid(1);
    }
    return r;
}

namespace {

// Turns the parameters into an array of two-element arrays in the order given: A=1, B=2 becomes
// [[A, 1], [B, 2]]. Shared so that Records and RecordsText send the same argument layout.
QVector<Variant> RecordsArgs(const QString& provider, const QVector<QPair<QString, Variant>>& params,
                             const QString& commandText)
{
    QVector<Variant> pairs;
    for (const auto& [name, value] : params)
        pairs << VarArrayOf({name, value});
    return {provider, ArrayOf(pairs), commandText, Variant(int32_t(0)), false};
}

} // namespace

QString TTestClient::Records(const QString& provider, const QVector<QPair<QString, Variant>>& params,
                             const QString& commandText)
{
    QVector<Variant> args = RecordsArgs(provider, params, commandText);
    return FServer->Invoke(QStringLiteral("AS_GetRecords"), args).ToString();
}

bool TTestClient::RecordsText(const QString& provider, const QVector<QPair<QString, Variant>>& params,
                              ITextSink& text)
{
    QVector<Variant> args = RecordsArgs(provider, params, QString());
    // No place is given, unlike in CallGeneric: the text wanted here is the call's own return
    // value, the one Records reads with ToString.
    return FServer->InvokeText(QStringLiteral("AS_GetRecords"), args, text);
}

TReply TTestClient::EjecutarSQL(const QVector<Variant>& input)
{
    QVector<Variant> args{ArrayOf(input), Variant(), QString()};
    TReply r;
    r.Result = FServer->Invoke(QStringLiteral("EjecutarSQL"), args).ToInt();
    r.Error = VarToStr(args[2]);
    // The output value is stored whole as the single element of Data, even when the call failed.
    r.Data << args[1];
    return r;
}

TProgressLock::TProgressLock(const TServerHarness& h) : FDb(std::make_unique<TDatabase>(h.Db().Config()))
{
    QSqlQuery q(FDb->Connection());
    if (h.Db().Config().Driver == TDbDriver::Sqlite) {
        // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first
        // write and block nobody.
        EXPECT_TRUE(q.exec("BEGIN IMMEDIATE"));
    } else {
        EXPECT_TRUE(q.exec("BEGIN"));
        // This mode blocks writers and SELECT FOR UPDATE, while plain SELECTs still read the
        // table. It lasts until the transaction ends, hence the BEGIN before it. A failed EXPECT
        // marks the test as failed but does not stop it, so the test may go on without the lock.
        EXPECT_TRUE(q.exec("LOCK TABLE GN_RGPRO IN EXCLUSIVE MODE"));
    }
}

// May be called early to let the waiting work continue; the destructor's later call then finds FDb
// null and does nothing. The rollback loses nothing, as the transaction wrote no data.
void TProgressLock::Release()
{
    if (!FDb)
        return;
    QSqlQuery(FDb->Connection()).exec("ROLLBACK");
    FDb.reset();
}

QVector<Variant> ProcesarInput(TDateTime fecInic, TDateTime fecFina, int threadId, int32_t sessionId, int lo, int hi,
                               bool debug, int progressBuffer, bool logCache)
{
    TovParametros params(nullptr);
    params.SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(fecInic))
        ->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(fecFina));
    Variant packed;
    params.AssignToVarArray(packed);
    // Unpacked so that the markers are appended at the same level as the packed parameters instead
    // of after one nested array.
    QVector<Variant> input = Elements(packed);
    // Each marker is one string with its value directly behind the tag: lo 1 and hi 40 give
    // <%__IDXMINIMO%>1 and <%__IDXMAXIMO%>40. Booleans are written as 1 or 0.
    input << QStringLiteral("<%__THREADID%>%1").arg(threadId) << QStringLiteral("<%__SESSIONID%>%1").arg(sessionId)
          << QStringLiteral("<%__IDXMINIMO%>%1").arg(lo) << QStringLiteral("<%__IDXMAXIMO%>%1").arg(hi)
          << QStringLiteral("<%__DEBUGMODE%>%1").arg(debug ? 1 : 0)
          << QStringLiteral("<%__SQL%>SELECT * FROM NM_NCMOV") << QStringLiteral("<%__TRX%>0")
          << QStringLiteral("<%__PROGRESSBUFFER%>%1").arg(progressBuffer) << QStringLiteral("<%__LOGCACHE%>%1").arg(logCache ? 1 : 0)
          << QStringLiteral("<%__XMLDADA%>");
    return input;
}

// Returning nullopt keeps a marker that was not found apart from one found with empty text.
std::optional<QString> Marker(const QVector<Variant>& data, const QString& marker)
{
    QString value;
    if (!FindMarker(data, marker, value))
        return std::nullopt;
    return value;
}

} // namespace zentar::appserver::test
