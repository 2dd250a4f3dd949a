// The reference application server under many clients over gRPC on
// 127.0.0.1, on SQLite and on PostgreSQL (when ZENTAR_TEST_PG_* name a
// server):
// - logins per second with 1, 8 and 32 clients at once (connect,
//   ProgramLogin, "&Ping", close), beside the raw anchor: the same number
//   of threads only checking the password hash, which every login must do;
// - "Procesar" with 20 shares of one session at once over the company's
//   movements, beside the raw anchor: 20 threads reading the same slices of
//   the same statement through Qt SQL on connections of their own.
// Prints the medians of a few runs and their ratios to the anchors.
#include "AppService.h"
#include "PasswordHash.h"
#include "RemoteFunctions.h"
#include "ServerObject.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "remote/uTovParametros.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace zentar::appserver;

namespace {

const QString kPassword = QStringLiteral("Clave-De-Banco-De-Pruebas-31");
constexpr int kRuns = 3;

double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void InThreads(int n, const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&body, i] {
            TComInitializer com;
            body(i);
        });
    for (auto& t : threads)
        t.join();
}

void AdminExec(const TDatabaseConfig& admin, const QString& sql)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "login-bench-admin");
        db.setHostName(admin.Host);
        db.setPort(admin.Port);
        db.setUserName(admin.User);
        db.setPassword(admin.Password);
        db.setDatabaseName(admin.Name);
        if (db.open())
            QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase("login-bench-admin");
}

struct TBenchServer {
    QTemporaryDir Dir;
    std::optional<TDatabaseConfig> PgAdmin;
    QString PgDatabase;
    TServerRegistry Registry;
    std::unique_ptr<TAppService> Service;
    std::unique_ptr<GrpcAutomationServer> Grpc;
    QString Address;

    explicit TBenchServer(bool postgres)
    {
        TSettings s;
        s.SpoolDir = Dir.filePath("spool");
        s.DemoData = true;
        s.DemoPassword = kPassword;
        s.DemoPasswordIsDefault = false;
        if (postgres) {
            TDatabaseConfig c;
            c.Driver = TDbDriver::Postgres;
            c.Host = qEnvironmentVariable("ZENTAR_TEST_PG_HOST");
            c.Port = qEnvironmentVariableIntValue("ZENTAR_TEST_PG_PORT");
            c.User = qEnvironmentVariable("ZENTAR_TEST_PG_USER");
            c.Password = qEnvironmentVariable("ZENTAR_TEST_PG_PASSWORD");
            c.Name = qEnvironmentVariable("ZENTAR_TEST_PG_DB", "postgres");
            PgAdmin = c;
            PgDatabase = QStringLiteral("zentar_login_bench_%1").arg(QCoreApplication::applicationPid());
            AdminExec(c, "CREATE DATABASE " + PgDatabase);
            s.Database = c;
            s.Database.Name = PgDatabase;
        } else {
            s.Database.Driver = TDbDriver::Sqlite;
            s.Database.Path = Dir.filePath("appserver.db");
        }
        TDemoOptions demo;
        demo.LastYear = 2024;
        demo.LastMonth = 3;
        Service = std::make_unique<TAppService>(s, demo);
        Service->Register(Registry);
        Grpc = std::make_unique<GrpcAutomationServer>(Registry);
        Address = QStringLiteral("127.0.0.1:%1").arg(Grpc->Start("127.0.0.1:0"));
    }
    ~TBenchServer()
    {
        Grpc->Stop();
        Grpc.reset();
        Service.reset();
        if (PgAdmin)
            AdminExec(*PgAdmin, "DROP DATABASE IF EXISTS " + PgDatabase + " WITH (FORCE)");
    }
};

struct TClient {
    std::unique_ptr<TAutomationConnection> Connection;
    AutomationObjectPtr Server;
    int32_t Session = 0;

    TClient(TServerRegistry& registry, const QString& address)
        : Connection(std::make_unique<TAutomationConnection>(TConnectionSettings{}, registry))
    {
        Connection->Open(address, AutomationName);
        Server = Connection->AppServer();
    }
    bool Login()
    {
        QVector<Variant> args{ArrayOf({"ZENTAR", "DEMO", kPassword, "U", Variant(int32_t(1)), "ZNmIccrv", "127.0.0.1",
                                       "GRPC", "N"}),
                              ArrayOf({}), QString()};
        if (Server->Invoke("ProgramLogin", args).ToInt() != 0)
            return false;
        Session = args[1][0].ToInt();
        return true;
    }
    QVector<Variant> Generic(const QString& function, const QVector<Variant>& data, int& result)
    {
        QVector<Variant> request{function};
        request += data;
        QVector<Variant> args{ArrayOf(request), ArrayOf({})};
        result = Server->Invoke("Generic", args).ToInt();
        return Elements(args[1]);
    }
};

struct TFigure {
    double Ours = 0;
    double Anchor = 0;
};

// Logins per second for n clients, each logging in `each` times.
TFigure Logins(TBenchServer& server, int n, int each, std::atomic<int>& errors)
{
    const QString hash = HashPassword(kPassword);
    std::vector<double> ours, anchor;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(Seconds([&] {
            InThreads(n, [&](int) {
                for (int i = 0; i < each; ++i) {
                    try {
                        TClient c(server.Registry, server.Address);
                        int result = 0;
                        if (!c.Login() || VarToStr(c.Generic("&Ping", {}, result).value(0)) != PingText)
                            ++errors;
                        c.Connection->Close();
                    } catch (const Exception&) {
                        ++errors;
                    }
                }
            });
        }));
        anchor.push_back(Seconds([&] {
            InThreads(n, [&](int) {
                for (int i = 0; i < each; ++i)
                    if (!VerifyPassword(kPassword, hash))
                        ++errors;
            });
        }));
    }
    const double count = double(n) * each;
    return {count / Median(ours), count / Median(anchor)};
}

QVector<Variant> ShareInput(int thread, int32_t session, int lo, int hi)
{
    TovParametros params(nullptr);
    params.SetParam("gDtFecInic", Variant::FromDate(EncodeDate(2024, 1, 1)))
        ->SetParam("gDtFecFina", Variant::FromDate(EncodeDate(2024, 3, 31)));
    Variant packed;
    params.AssignToVarArray(packed);
    QVector<Variant> input = Elements(packed);
    input << QStringLiteral("<%__THREADID%>%1").arg(thread) << QStringLiteral("<%__SESSIONID%>%1").arg(session)
          << QStringLiteral("<%__IDXMINIMO%>%1").arg(lo) << QStringLiteral("<%__IDXMAXIMO%>%1").arg(hi)
          << "<%__DEBUGMODE%>0" << "<%__SQL%>" << "<%__TRX%>0" << "<%__PROGRESSBUFFER%>1" << "<%__LOGCACHE%>0"
          << "<%__XMLDADA%>";
    return input;
}

// Records per second with 20 shares at once over the company's movements.
TFigure Shares(TBenchServer& server, bool postgres, std::atomic<int>& errors)
{
    constexpr int kShares = 20;
    const TDatabaseConfig config = server.Service->Context()->Db.Config();
    const QString where = "WHERE M.COD_EMPR = 1 AND M.FEC_PROC >= '2024-01-01' AND M.FEC_PROC <= '2024-03-31 23:59:59'";
    const int total = [&] {
        QSqlQuery q = server.Service->Context()->Db.Exec("SELECT COUNT(*) FROM NM_NCMOV M " + where);
        return q.next() ? q.value(0).toInt() : 0;
    }();
    const int per = (total + kShares - 1) / kShares;
    TClient host(server.Registry, server.Address);
    host.Login();
    std::vector<std::unique_ptr<TClient>> workers;
    for (int i = 0; i < kShares; ++i) {
        workers.push_back(std::make_unique<TClient>(server.Registry, server.Address));
        workers.back()->Login();
    }
    std::vector<double> ours, anchor;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(Seconds([&] {
            InThreads(kShares, [&](int i) {
                const int lo = i * per + 1;
                const int hi = std::min(total, lo + per - 1);
                int result = 0;
                const QVector<Variant> reply =
                    workers[size_t(i)]->Generic("Procesar", ShareInput(i + 1, host.Session, lo, hi), result);
                QString done;
                if (!FindMarker(reply, "<%REGPROC%>", done) || done.toInt() != hi - lo + 1)
                    ++errors;
            });
        }));
        anchor.push_back(Seconds([&] {
            InThreads(kShares, [&](int i) {
                const QString name = QStringLiteral("login-bench-anchor-%1").arg(i);
                {
                    QSqlDatabase raw = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", name);
                    raw.setDatabaseName(postgres ? config.Name : config.Path);
                    raw.setHostName(config.Host);
                    raw.setPort(config.Port);
                    raw.setUserName(config.User);
                    raw.setPassword(config.Password);
                    raw.open();
                    QSqlQuery q(raw);
                    q.setForwardOnly(true);
                    q.exec(QStringLiteral("SELECT M.TIP_CONT, M.FEC_PROC, M.CCO_RELA, M.OBS_ERVA, M.COD_CUEN, M.COD_CLAV, "
                                          "M.COD_TERC, M.VAL_TRAN, M.SUB_CUE1, M.RMT_MOVI, M.SUB_CUE2, T.NOM_TERC, "
                                          "T.APE_TERC FROM NM_NCMOV M LEFT JOIN GN_TERCE T ON T.COD_TERC = M.COD_TERC ")
                           + where + QStringLiteral(" ORDER BY M.FEC_PROC, M.COD_TERC, M.RMT_MOVI LIMIT %1 OFFSET %2")
                                         .arg(per)
                                         .arg(i * per));
                    double sum = 0;
                    while (q.next())
                        for (int c = 0; c < 13; ++c)
                            sum += q.value(c).toString().size();
                    if (sum <= 0)
                        ++errors;
                }
                QSqlDatabase::removeDatabase(name);
            });
        }));
    }
    return {total / Median(ours), total / Median(anchor)};
}

void Report(const char* what, const char* db, const TFigure& f, const char* unit)
{
    std::printf("%-34s %-10s %10.1f %s/s   anchor %10.1f %s/s   ratio %.3f\n", what, db, f.Ours, unit, f.Anchor, unit,
                f.Ours / f.Anchor);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TComInitializer com;
    FormatSettings = TFormatSettings::Invariant();
    std::atomic<int> errors{0};
    std::vector<bool> backends{false};
    if (!qEnvironmentVariableIsEmpty("ZENTAR_TEST_PG_HOST"))
        backends.push_back(true);
    for (const bool postgres : backends) {
        const char* name = postgres ? "PostgreSQL" : "SQLite";
        TBenchServer server(postgres);
        for (const auto& [clients, each] : {std::pair{1, 8}, std::pair{8, 4}, std::pair{32, 2}}) {
            const QByteArray label = QStringLiteral("logins, %1 clients").arg(clients).toUtf8();
            Report(label.constData(), name, Logins(server, clients, each, errors), "logins");
        }
        Report("Procesar, 20 shares", name, Shares(server, postgres, errors), "records");
    }
    std::printf("errors: %d\n", errors.load());
    return errors.load() == 0 ? 0 : 1;
}
