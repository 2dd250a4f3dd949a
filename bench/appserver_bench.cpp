// "Procesar" of the reference application server over 100 000 movements,
// split into 1, 4 and 20 shares running together, on SQLite and on
// PostgreSQL (when ZENTAR_TEST_PG_* name a server). Two progress buffers: 1
// (the client's default, a progress-row update per record) and 100 000 (one
// update at the end); their difference is the progress-row cost per record.
#include "AppService.h"
#include "ServerObject.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "remote/uTovParametros.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <thread>

using namespace zentar::appserver;

namespace {

constexpr int kEmployees = 4762; // × 3 months × 7 movements = 100 002

struct TBenchServer {
    QTemporaryDir Dir;
    QString PgDatabase;
    TDatabaseConfig PgAdmin;
    TServerRegistry Registry;
    std::unique_ptr<TAppService> Service;
    int Total = 0;
    ~TBenchServer();
};

void AdminExec(const TDatabaseConfig& admin, const QString& sql)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "bench-admin");
        db.setHostName(admin.Host);
        db.setPort(admin.Port);
        db.setUserName(admin.User);
        db.setPassword(admin.Password);
        db.setDatabaseName(admin.Name);
        if (db.open())
            QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase("bench-admin");
}

TBenchServer::~TBenchServer()
{
    Service.reset();
    if (!PgDatabase.isEmpty())
        AdminExec(PgAdmin, "DROP DATABASE IF EXISTS " + PgDatabase + " WITH (FORCE)");
}

// Built once per engine: filling 100 000 movements is not what is measured.
// Released by main while Qt is still up.
std::map<bool, std::unique_ptr<TBenchServer>>& Servers()
{
    static std::map<bool, std::unique_ptr<TBenchServer>> servers;
    return servers;
}

TBenchServer* Server(bool postgres)
{
    auto& s = Servers()[postgres];
    if (s)
        return s->Service ? s.get() : nullptr;
    s = std::make_unique<TBenchServer>();
    TSettings settings;
    settings.SpoolDir = s->Dir.filePath("spool");
    settings.DemoPassword = "bench";
    settings.DemoPasswordIsDefault = false;
    if (postgres) {
        if (qEnvironmentVariableIsEmpty("ZENTAR_TEST_PG_HOST"))
            return nullptr;
        TDatabaseConfig& c = s->PgAdmin;
        c.Driver = TDbDriver::Postgres;
        c.Host = qEnvironmentVariable("ZENTAR_TEST_PG_HOST");
        c.Port = qEnvironmentVariableIntValue("ZENTAR_TEST_PG_PORT");
        c.User = qEnvironmentVariable("ZENTAR_TEST_PG_USER");
        c.Password = qEnvironmentVariable("ZENTAR_TEST_PG_PASSWORD");
        c.Name = qEnvironmentVariable("ZENTAR_TEST_PG_DB", "postgres");
        s->PgDatabase = QStringLiteral("zentar_bench_%1").arg(QCoreApplication::applicationPid());
        AdminExec(c, "CREATE DATABASE " + s->PgDatabase);
        settings.Database = c;
        settings.Database.Name = s->PgDatabase;
    } else {
        settings.Database.Path = s->Dir.filePath("bench.db");
    }
    TDemoOptions demo;
    demo.Companies = 1;
    demo.EmployeesPerCompany = kEmployees;
    demo.LastYear = 2024;
    demo.LastMonth = 3;
    s->Service = std::make_unique<TAppService>(settings, demo);
    s->Service->Register(s->Registry);
    QSqlQuery q = s->Service->Context()->Db.Exec("SELECT COUNT(*) FROM NM_NCMOV");
    s->Total = q.next() ? q.value(0).toInt() : 0;
    return s.get();
}

QVector<Variant> Input(int thread, int32_t session, int lo, int hi, int buffer)
{
    TovParametros p(nullptr);
    p.SetParam("gDtFecInic", Variant::FromDate(EncodeDate(2024, 1, 1)))
        ->SetParam("gDtFecFina", Variant::FromDate(EncodeDate(2024, 3, 31)));
    Variant packed;
    p.AssignToVarArray(packed);
    QVector<Variant> in = Elements(packed);
    in << QStringLiteral("<%__THREADID%>%1").arg(thread) << QStringLiteral("<%__SESSIONID%>%1").arg(session)
       << QStringLiteral("<%__IDXMINIMO%>%1").arg(lo) << QStringLiteral("<%__IDXMAXIMO%>%1").arg(hi)
       << QString("<%__DEBUGMODE%>0") << QString("<%__SQL%>") << QString("<%__TRX%>0")
       << QStringLiteral("<%__PROGRESSBUFFER%>%1").arg(buffer) << QString("<%__LOGCACHE%>0")
       << QString("<%__XMLDADA%>");
    return in;
}

struct TClient {
    TAutomationConnection Connection;
    AutomationObjectPtr App;
    int32_t Session = 0;

    explicit TClient(TServerRegistry& registry) : Connection(TConnectionSettings{}, registry)
    {
        Connection.Open(QString(), AutomationName);
        App = Connection.AppServer();
        QVector<Variant> args{ArrayOf({"Z", "DEMO", "bench", "U", Variant(int32_t(1)), "ZNmIccrv", "", "GRPC", "N"}),
                              ArrayOf({}), QString()};
        if (App->Invoke("ProgramLogin", args).ToInt() != 0)
            throw Exception(VarToStr(args[2]));
        Session = args[1][0].ToInt();
    }
};

void BM_Procesar(benchmark::State& state, bool postgres)
{
    TComInitializer com;
    TBenchServer* server = Server(postgres);
    if (!server) {
        state.SkipWithError("ZENTAR_TEST_PG_HOST is not set");
        return;
    }
    const int shares = int(state.range(0));
    const int buffer = int(state.range(1));
    TClient host(server->Registry);
    std::vector<std::unique_ptr<TClient>> workers;
    for (int i = 0; i < shares; ++i)
        workers.push_back(std::make_unique<TClient>(server->Registry));
    const int per = server->Total / shares;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < shares; ++i) {
            const int lo = i * per + 1;
            const int hi = i == shares - 1 ? server->Total : lo + per - 1;
            threads.emplace_back([&, i, lo, hi] {
                TComInitializer threadCom;
                QVector<Variant> args{ArrayOf(Input(i + 1, host.Session, lo, hi, buffer)), ArrayOf({}), QString()};
                workers[size_t(i)]->App->Invoke("Procesar", args);
            });
        }
        for (auto& t : threads)
            t.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * server->Total);
    state.counters["records"] = server->Total;
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int shares : {1, 4, 20})
        for (int buffer : {1, 100000})
            b->Args({shares, buffer});
    b->ArgNames({"shares", "progress_buffer"})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Procesar, SQLite, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Procesar, PostgreSQL, true)->Apply(Args);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FormatSettings = TFormatSettings::Invariant();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Servers().clear();
    return 0;
}
