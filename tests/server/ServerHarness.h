// A real application server for the tests: a fresh database (an SQLite file
// in a temporary folder, or a new database on the test PostgreSQL server),
// demo data with fixed dates, its own class registry, and clients reaching
// it in-process or over gRPC on 127.0.0.1.
#pragma once

#include "AppService.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <memory>
#include <optional>

namespace zentar::appserver::test {

enum class TBackend { Sqlite, Postgres };
enum class TTransport { InProcess, Grpc };
QString BackendName(TBackend b);
// Connection settings of the test PostgreSQL server, when the environment gives them.
std::optional<TDatabaseConfig> TestPostgres();

inline const QString TestPassword = QStringLiteral("Clave-De-Prueba-8472");
// Demo movements: months January to March 2024, 40 employees per company.
TDemoOptions TestDemoOptions();
// A database's settings as zentar-appserver's environment variables, with
// demo data on.
void PutDatabaseEnvironment(QProcessEnvironment& env, const TDatabaseConfig& db);

struct TReply {
    int Result = 0;
    QString Error;
    QVector<Variant> Data;
};

class TTestClient {
public:
    TTestClient(TServerRegistry& registry, const QString& address);
    ~TTestClient();

    AutomationObjectPtr Server() const { return FServer; }
    // ProgramLogin; the session number on success.
    int Login(const QString& user = QStringLiteral("DEMO"), const QString& password = TestPassword, int company = 1,
              QString* error = nullptr);
    int32_t SessionId() const { return FSessionId; }
    TReply Generic(const QString& function, const QVector<Variant>& data = {});
    // The same, data element 0's text going to text as it comes (*sent).
    TReply Generic(const QString& function, const QVector<Variant>& data, ITextSink& text, bool* sent);
    // AS_GetRecords; raises Exception with the server's text.
    QString Records(const QString& provider, const QVector<QPair<QString, Variant>>& params = {},
                    const QString& commandText = QString());
    // The same, the packet's text going to text as it comes.
    bool RecordsText(const QString& provider, const QVector<QPair<QString, Variant>>& params, ITextSink& text);
    TReply EjecutarSQL(const QVector<Variant>& input);
    void Close();

private:
    TReply CallGeneric(const QString& function, const QVector<Variant>& data, ITextSink* text, bool* sent);
    std::unique_ptr<TAutomationConnection> FConnection;
    AutomationObjectPtr FServer;
    int32_t FSessionId = 0;
};

// PostgreSQL: the server's user as documented for deployments, a role
// without superuser that may create roles and owns the database, with these
// settings of its own (ALTER ROLE … SET).
struct TPlainRole {
    QStringList Settings;
};

struct THarnessOptions {
    std::optional<TPlainRole> Role; // PostgreSQL only
    int PoolSize = 16;              // PostgreSQL connections of the server
};

class TServerHarness {
public:
    // GTest-skips (the caller checks Skipped()) when PostgreSQL is asked for
    // and the environment does not name a test server.
    explicit TServerHarness(TBackend backend, const THarnessOptions& options = {});
    ~TServerHarness();

    bool Skipped() const { return !FService; }
    TBackend Backend() const { return FBackend; }
    TServiceContext& Ctx() const { return *FService->Context(); }
    TDatabase& Db() const { return Ctx().Db; }
    QString SpoolDir() const { return Ctx().Settings.SpoolDir; }

    // Over gRPC the server is started on the first such client.
    std::unique_ptr<TTestClient> Connect(TTransport transport = TTransport::InProcess);
    std::unique_ptr<TTestClient> LoggedIn(TTransport transport = TTransport::InProcess);
    // The gRPC server, once a gRPC client has started it.
    GrpcAutomationServer* Grpc() const { return FGrpc.get(); }

    int ScalarInt(const QString& sql, const QVariantList& values = {}) const;
    // The harness's own classes (clients of other kinds create server objects from it).
    TServerRegistry& Registry() { return FRegistry; }

private:
    TBackend FBackend;
    QTemporaryDir FDir;
    QString FPgDatabase;
    QString FPgRole;
    std::optional<TDatabaseConfig> FPgAdmin;
    TServerRegistry FRegistry;
    std::unique_ptr<TAppService> FService;
    std::unique_ptr<GrpcAutomationServer> FGrpc;
};

// A new empty database for a service a test makes itself: an SQLite file in
// a temporary folder, or a database on the test PostgreSQL server dropped
// when this goes. Skipped() when PostgreSQL is asked for and not named.
class TScratchDatabase {
public:
    explicit TScratchDatabase(TBackend backend);
    ~TScratchDatabase();
    bool Skipped() const { return !FConfig; }
    const TDatabaseConfig& Config() const { return *FConfig; }
    QString Folder() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    std::optional<TDatabaseConfig> FConfig;
    std::optional<TDatabaseConfig> FAdmin;
};

// Holds a write lock on the progress table (on SQLite, on the whole
// database), so a share waits at its start and the progress writer waits
// too. The lock lives on a database object of its own, so on a connection
// the server does not use.
class TProgressLock {
public:
    explicit TProgressLock(const TServerHarness& h);
    ~TProgressLock() { Release(); }
    void Release();

private:
    std::unique_ptr<TDatabase> FDb;
};

// Packed parameters with the dates and the ten per-thread markers.
QVector<Variant> ProcesarInput(TDateTime fecInic, TDateTime fecFina, int threadId, int32_t sessionId, int lo, int hi,
                               bool debug = false, int progressBuffer = 1, bool logCache = false);
// The text after a marker in reply data, or nullopt.
std::optional<QString> Marker(const QVector<Variant>& data, const QString& marker);

} // namespace zentar::appserver::test
