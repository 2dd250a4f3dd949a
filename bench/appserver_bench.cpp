// "Procesar" of the reference application server over 100 000 movements,
// each workload beside its raw anchor (bench/sqlite_anchor.c: the same
// SELECT through the sqlite3 C API, each row formatted as its "|" line and
// written to its file, made durable the same way) in the same run, medians
// of --runs (default 5) taken in turns:
//   - one share, progress written once (progress buffer above the total);
//   - one share, progress per record (buffer 1, the client's default),
//     against the anchor plus one autocommitted UPDATE per record, and
//     against the same run with progress written once;
//   - direct-mode error log of one share, 1k to 10k messages, against one
//     inserted row per message;
//   - 20 shares together against one share over the same movements,
//     progress per record, at 100 000 and 1 000 000 movements, on SQLite and
//     on PostgreSQL, with the processor time of each;
//   - on PostgreSQL (when ZENTAR_TEST_PG_* name a server) one share, per
//     record against once; and one share and the movements' listing
//     ("DtsPNmIcCrv") read through libpq against the same read through Qt
//     SQL (a QVariant and, for a timestamp, a local-time QDateTime per cell).
// --shares: only the 20 shares against one. --pg-only skips SQLite; --pg-reads libpq|qt with it runs only that way,
// --runs times each (for counting system calls with strace).
#include "AppService.h"
#include "BenchUsage.h"
#include "MovementsQuery.h"
#include "PgCursor.h"
#include "ServerObject.h"
#include "VariantArrays.h"
#include "framework/SDatabase.h"
#include "framework/SqlValues.h"
#include "genlib/UGnLibre.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "remote/uTovParametros.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace zentar::appserver;

namespace {

constexpr int kEmployees = 4762; // × 3 months × 7 movements = 100 002
constexpr int kEmployeesLarge = 47620; // 1 000 020
const TDateTime kFrom = EncodeDate(2024, 1, 1);
const TDateTime kTo = EncodeDate(2024, 3, 31);

struct TBenchServer {
    QTemporaryDir Dir;
    QString DbPath;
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

std::unique_ptr<TBenchServer> MakeServer(bool postgres, int employees = kEmployees)
{
    auto s = std::make_unique<TBenchServer>();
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
        // Every share of a run at once: the default pool would hold four of
        // twenty back until others end.
        settings.Database.PoolSize = 24;
    } else {
        s->DbPath = s->Dir.filePath("bench.db");
        settings.Database.Path = s->DbPath;
    }
    TDemoOptions demo;
    demo.Companies = 1;
    demo.EmployeesPerCompany = employees;
    demo.LastYear = 2024;
    demo.LastMonth = 3;
    s->Service = std::make_unique<TAppService>(settings, demo);
    s->Service->Register(s->Registry);
    QSqlQuery q = s->Service->Context()->Db.Exec("SELECT COUNT(*) FROM NM_NCMOV");
    s->Total = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    // The filling's journal and dead tuples are not what is measured.
    s->Service->Context()->Db.Exec(postgres ? "VACUUM ANALYZE" : "PRAGMA wal_checkpoint(TRUNCATE)");
    return s;
}

QVector<Variant> Input(int thread, int32_t session, int lo, int hi, int buffer)
{
    TovParametros p(nullptr);
    p.SetParam("gDtFecInic", Variant::FromDate(kFrom))->SetParam("gDtFecFina", Variant::FromDate(kTo));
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

// Processor milliseconds (user and system, every thread) this process has used.
double ProcessorMsSoFar()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3
        + (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

// Milliseconds of "Procesar" over the whole range in the given shares (the
// logins before it not counted); with processorMs, the processor time of the
// same span.
double RunProcesar(TBenchServer& s, int shares, int buffer, double* processorMs = nullptr)
{
    TClient host(s.Registry);
    std::vector<std::unique_ptr<TClient>> workers;
    for (int i = 0; i < shares; ++i)
        workers.push_back(std::make_unique<TClient>(s.Registry));
    const int per = s.Total / shares;
    const double processorBefore = ProcessorMsSoFar();
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < shares; ++i) {
        const int lo = i * per + 1;
        const int hi = i == shares - 1 ? s.Total : lo + per - 1;
        threads.emplace_back([&, i, lo, hi] {
            TComInitializer threadCom;
            QVector<Variant> args{ArrayOf(Input(i + 1, host.Session, lo, hi, buffer)), ArrayOf({}), QString()};
            workers[size_t(i)]->App->Invoke("Procesar", args);
        });
    }
    for (auto& t : threads)
        t.join();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (processorMs)
        *processorMs = ProcessorMsSoFar() - processorBefore;
    return ms;
}

// Milliseconds of the listing of the whole range.
double RunListing(TBenchServer& s)
{
    TClient host(s.Registry);
    QVector<Variant> pairs{VarArrayOf({"P_FEC_INIC", Variant::FromDate(kFrom)}),
                           VarArrayOf({"P_FEC_FINA", Variant::FromDate(kTo)})};
    QVector<Variant> args{QStringLiteral("DtsPNmIcCrv"), ArrayOf(pairs), QString(), Variant(int32_t(0)), false};
    QElapsedTimer timer;
    timer.start();
    host.App->Invoke("AS_GetRecords", args);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The run read through libpq or through Qt SQL.
std::function<double()> Reading(TPgReads reads, std::function<double()> run)
{
    return [reads, run = std::move(run)] {
        SetPgReads(reads);
        const double ms = run();
        SetPgReads(TPgReads::Libpq);
        return ms;
    };
}

double RunAnchor(const QStringList& args)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/sqlite_anchor", args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "sqlite_anchor: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return QString::fromLatin1(p.readAllStandardOutput()).split(' ').value(0).toDouble();
}

double AnchorProcesar(TBenchServer& s, const QString& outDir, bool perRecord)
{
    return RunAnchor({"procesar", s.DbPath, outDir, SqlDateTimeText(kFrom), SqlDateTimeText(kTo), "1", "1",
                      QString::number(s.Total), perRecord ? "1" : "0", MovementsToProcessStatement()});
}

// Milliseconds of n direct-mode messages of one share through the general
// library, as the share records them.
double RunLog(TBenchServer& s, int n, int32_t session)
{
    TDtmGnLibre lib(nullptr);
    QElapsedTimer timer;
    timer.start();
    lib.InicLog("ZNmIccrv", 1, session, s.Service->Context()->LibraryDb.get(), "DEMO", kTo, QString(), 1);
    lib.SetLogDirectoEnLotes(true);
    for (int i = 1; i <= n; ++i)
        lib.GrabarLog(Variant(int32_t(i)),
                      QStringLiteral("La cuenta 510506 tiene las dos subcuentas asignadas (SUB_CUE1 '4', SUB_CUE2 '7'); "
                                     "el movimiento no se incluye en el ARCHIVO NOMINA (RMT_MOVI=%1;FEC_PROC=20240131;"
                                     "COD_TERC=1000001;COD_CUEN=510506)")
                          .arg(i));
    lib.AplicarLogDirecto();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    s.Service->Context()->Db.Exec("DELETE FROM GN_DLOGE WHERE RMT_LOGP = ?", {session});
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Row(const char* name, double ours, double anchor, const char* anchorName)
{
    std::printf("%-58s %10.1f %10.1f %7.2fx  (%s)\n", name, ours, anchor, anchor > 0 ? ours / anchor : 0.0,
                anchorName);
    std::fflush(stdout);
}

// One measurement after the disk has written what the previous one left
// dirty: otherwise a side's own file syncs pay for the other side's writes.
double Measured(const std::function<double()>& run)
{
    ::sync();
    return run();
}

// Medians of runs turns of ours then anchor, after one turn of each not
// counted.
std::pair<double, double> SideBySide(int runs, const std::function<double()>& ours,
                                     const std::function<double()>& anchor)
{
    Measured(ours);
    Measured(anchor);
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(Measured(ours));
        b.push_back(Measured(anchor));
    }
    return {Median(a), Median(b)};
}

// 20 shares together against one share over the same movements, progress
// per record, at both sizes; the ratio below 1 is the speed-up's inverse.
// Then the processor time of one more run of each: near equal, the 20
// shares do no more work than one, and the cores the machine leaves free
// bound the speed-up.
void SharesAgainstOne(bool postgres, int runs)
{
    for (const int employees : {kEmployees, kEmployeesLarge}) {
        const auto s = MakeServer(postgres, employees);
        if (!s)
            return;
        const auto times = SideBySide(
            runs, [&] { return RunProcesar(*s, 20, 1); }, [&] { return RunProcesar(*s, 1, 1); });
        char name[128];
        std::snprintf(name, sizeof name, "%s, %d movements: Procesar, 20 shares", postgres ? "PostgreSQL" : "SQLite",
                      s->Total);
        std::printf("%-58s %10.1f %10.1f %7.2fx  (1 share; %.1f times as fast)\n", name, times.first, times.second,
                    times.second > 0 ? times.first / times.second : 0.0,
                    times.first > 0 ? times.second / times.first : 0.0);
        double cpuTwenty = 0, cpuOne = 0;
        RunProcesar(*s, 20, 1, &cpuTwenty);
        RunProcesar(*s, 1, 1, &cpuOne);
        std::printf("%-58s %10.1f %10.1f %7.2fx  (1 share's processor ms, this process)\n",
                    "  processor time, 20 shares", cpuTwenty, cpuOne, cpuOne > 0 ? cpuTwenty / cpuOne : 0.0);
        std::fflush(stdout);
    }
}

// The PostgreSQL workloads; with reads "libpq" or "qt" only that way, runs
// times each, no medians.
int RunPostgres(int runs, const QByteArray& reads)
{
    auto pg = MakeServer(true);
    if (!pg) {
        std::printf("PostgreSQL: ZENTAR_TEST_PG_HOST is not set\n");
        return 0;
    }
    if (!reads.isEmpty()) {
        if (reads != "libpq" && reads != "qt") {
            std::fprintf(stderr, "--pg-reads: libpq o qt\n");
            return 2;
        }
        SetPgReads(reads == "qt" ? TPgReads::QtSql : TPgReads::Libpq);
        for (int i = 0; i < runs; ++i) {
            std::printf("PostgreSQL, %s, %d movements: Procesar %.1f ms", reads.constData(), pg->Total,
                        RunProcesar(*pg, 1, 1000000));
            std::printf(", progress per record %.1f ms", RunProcesar(*pg, 1, 1));
            std::printf(", listing %.1f ms\n", RunListing(*pg));
            std::fflush(stdout);
        }
        return 0;
    }
    std::printf("PostgreSQL, %d movements, medians of %d\n", pg->Total, runs);
    std::printf("%-58s %10s %10s %8s\n", "workload", "ours ms", "other ms", "ratio");
    const auto procesar = SideBySide(runs, Reading(TPgReads::Libpq, [&] { return RunProcesar(*pg, 1, 1000000); }),
                                     Reading(TPgReads::QtSql, [&] { return RunProcesar(*pg, 1, 1000000); }));
    Row("Procesar, 1 share, progress once, libpq vs Qt SQL reads", procesar.first, procesar.second,
        "ours, read through Qt SQL");
    const auto listing = SideBySide(runs, Reading(TPgReads::Libpq, [&] { return RunListing(*pg); }),
                                    Reading(TPgReads::QtSql, [&] { return RunListing(*pg); }));
    Row("DtsPNmIcCrv listing, libpq vs Qt SQL reads", listing.first, listing.second, "ours, read through Qt SQL");
    const auto pgRuns = SideBySide(
        runs, [&] { return RunProcesar(*pg, 1, 1); }, [&] { return RunProcesar(*pg, 1, 1000000); });
    Row("Procesar, 1 share, progress per record vs written once", pgRuns.first, pgRuns.second, "ours, progress once");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerBenchHelp(argc, argv,
                        "uso: appserver_bench [--runs N] [--shares] [--pg-only [--pg-reads libpq|qt]]\n"
                        "  \"Procesar\" sobre 100 000 movimientos junto al ancla sqlite3 (sqlite_anchor), y 20 hilos\n"
                        "  contra 1 sobre 100 000 y 1 000 000 movimientos, en SQLite y PostgreSQL;\n"
                        "  --runs N: medianas de N corridas (por omisión 5)\n"
                        "  --shares: solo 20 hilos contra 1 (con --pg-only, solo en PostgreSQL)\n"
                        "  --pg-only: solo PostgreSQL; --pg-reads libpq|qt: solo esa lectura, N veces\n"))
        return 0;
    QCoreApplication app(argc, argv);
    FormatSettings = TFormatSettings::Invariant();
    TComInitializer com;
    int runs = 5;
    bool pgOnly = false;
    bool sharesOnly = false;
    QByteArray pgReads;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[i + 1]));
        if (QByteArray(argv[i]) == "--pg-only")
            pgOnly = true;
        if (QByteArray(argv[i]) == "--shares")
            sharesOnly = true;
        if (QByteArray(argv[i]) == "--pg-reads" && i + 1 < argc)
            pgReads = argv[i + 1];
    }
    if (sharesOnly) {
        std::printf("medians of %d\n%-58s %10s %10s %8s\n", runs, "workload", "ours ms", "1 share ms", "ratio");
        if (!pgOnly)
            SharesAgainstOne(false, runs);
        SharesAgainstOne(true, runs);
        return 0;
    }
    if (pgOnly)
        return RunPostgres(runs, pgReads);

    auto sqlite = MakeServer(false);
    QTemporaryDir anchorDir;
    std::printf("SQLite, %d movements, medians of %d\n", sqlite->Total, runs);
    std::printf("%-58s %10s %10s %8s\n", "workload", "ours ms", "anchor ms", "ratio");
    char name[128];
    // BENCH_PROBE=N: only one share with progress buffer N, three times (for a profiler).
    if (const int probe = qEnvironmentVariableIntValue("BENCH_PROBE"); probe > 0) {
        for (int i = 0; i < 3; ++i)
            std::printf("progress buffer %d: %.1f ms\n", probe, RunProcesar(*sqlite, 1, probe));
        return 0;
    }

    const auto once = SideBySide(runs, [&] { return RunProcesar(*sqlite, 1, 1000000); },
                                 [&] { return AnchorProcesar(*sqlite, anchorDir.path(), false); });
    Row("Procesar, 1 share, progress written once", once.first, once.second, "raw SELECT + lines + files");
    const auto perRecord = SideBySide(runs, [&] { return RunProcesar(*sqlite, 1, 1); },
                                      [&] { return AnchorProcesar(*sqlite, anchorDir.path(), true); });
    Row("Procesar, 1 share, progress per record", perRecord.first, perRecord.second, "raw + UPDATE per record");
    Row("Procesar, 1 share, progress per record vs written once", perRecord.first, once.first,
        "ours, progress once");

    int32_t session = 900000000;
    for (const int n : {1000, 2000, 4000, 8000, 10000}) {
        const auto log = SideBySide(runs, [&] { return RunLog(*sqlite, n, ++session); },
                                    [&] { return RunAnchor({"log", sqlite->DbPath, QString::number(n)}); });
        std::snprintf(name, sizeof name, "direct-mode error log, 1 share, %d messages", n);
        Row(name, log.first, log.second, "one row per message");
    }

    sqlite.reset();
    SharesAgainstOne(false, runs);
    std::printf("\n");
    const int status = RunPostgres(runs, {});
    SharesAgainstOne(true, runs);
    return status;
}
