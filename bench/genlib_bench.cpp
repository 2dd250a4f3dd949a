// The general library module against a real SQLite file and a real
// PostgreSQL server: process-log sessions of 10,000 GrabarLog messages,
// written directly (all under one thread id, whose row grows with every
// message, and a new thread id every 10 messages, the usual case) and
// cached (rows sent 50 at a time, the rest by AplicarLogCache), as messages
// per second; and GenerarRMT calls per second from 1 and 8 threads, each
// thread with its own module, failing the case if a number is handed out
// twice. PostgreSQL cases are registered only when ZENTAR_TEST_PG_* are set.
#include "framework/SDatabase.h"
#include "framework/SQuery.h"
#include "genlib/UGnLibre.h"
#include "support/TestDatabases.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kMessages = 10000;
constexpr SmallInt kCompany = 1;
constexpr int32_t kSession = 1;

// One database per engine for the whole run, with the library's tables, the
// program in the master and a numbered table for GenerarRMT (left empty, so
// the counter row alone decides the numbers).
class TBenchDatabase {
public:
    explicit TBenchDatabase(TTestEngine engine) : Fresh(engine)
    {
        SDatabase db;
        Fresh.Configure(db);
        db.Open();
        TFreshDatabase::CreateLibraryTables(db);
        db.ExecSQL(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('BENCH', 'Benchmark')"));
        db.ExecSQL(QStringLiteral("CREATE TABLE BENCH_RMT (COD_EMPR SMALLINT NOT NULL, RMT_NUME INTEGER NOT NULL)"));
    }
    TFreshDatabase Fresh;
};

int CountLogRows(SDatabase& db)
{
    SQuery q;
    q.SetDatabase(&db);
    q.SetSQLText(QStringLiteral("SELECT COUNT(*) AS N FROM GN_DLOGE"));
    q.Open();
    return q.FieldByName(QStringLiteral("N"))->AsInteger();
}

// Each iteration is one session on an empty GN_DLOGE. In direct mode
// perThreadId messages share a thread id and so one row.
void LogSession(benchmark::State& state, TBenchDatabase& bench, bool cache, int perThreadId)
{
    const int expectedRows = cache ? kMessages : (kMessages + perThreadId - 1) / perThreadId;
    try {
        SDatabase db;
        bench.Fresh.Configure(db);
        db.Open();
        TDtmGnLibre lib(nullptr);
        for (auto _ : state) {
            state.PauseTiming();
            db.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
            state.ResumeTiming();

            if (cache)
                lib.InicLogCache(QStringLiteral("BENCH"), kCompany, kSession, &db, QStringLiteral("ADMIN"), Now(),
                                 QString(), 1);
            else
                lib.InicLog(QStringLiteral("BENCH"), kCompany, kSession, &db, QStringLiteral("ADMIN"), Now(),
                            QString(), 1);
            for (int i = 0; i < kMessages; ++i) {
                lib.gInRmtThrd = 1 + i / perThreadId;
                lib.GrabarLog(Variant(int32_t(1000 + i % 97)),
                              QStringLiteral("Empleado %1: el concepto no tiene cuenta contable").arg(i));
            }
            if (cache)
                lib.AplicarLogCache();

            state.PauseTiming();
            const int rows = CountLogRows(db);
            state.ResumeTiming();
            if (rows != expectedRows) {
                state.SkipWithError(QStringLiteral("GN_DLOGE has %1 rows, expected %2")
                                        .arg(rows)
                                        .arg(expectedRows)
                                        .toUtf8()
                                        .constData());
                break;
            }
        }
    } catch (const Exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["messages_per_second"] =
        benchmark::Counter(double(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

// Every number one case handed out, over all its runs and threads.
struct TRmtLedger {
    std::mutex Mutex;
    std::unordered_set<int32_t> Seen;
};

// All threads ask for the same company and table, so they queue on one
// counter row; the company is the case's own, so cases do not share numbers.
void GenerarRMTCalls(benchmark::State& state, TBenchDatabase& bench, SmallInt company, TRmtLedger& ledger)
{
    std::vector<int32_t> mine;
    try {
        TDtmGnLibre lib(nullptr);
        bench.Fresh.Configure(*lib.DBGnLibre);
        lib.DBGnLibre->Open(); // this thread's connection, before the clock starts
        const Variant request =
            VarArrayOf({Variant(int32_t(company)), QStringLiteral("BENCH_RMT"), QStringLiteral("RMT_NUME")});
        for (auto _ : state) {
            try {
                mine.push_back(lib.GenerarRMT(request));
            } catch (const Exception& e) {
                state.SkipWithError(e.what());
                break;
            }
        }
    } catch (const Exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    // Whichever thread records a number second sees the repeat.
    int repeated = 0;
    {
        std::lock_guard<std::mutex> lock(ledger.Mutex);
        for (int32_t n : mine)
            if (!ledger.Seen.insert(n).second)
                ++repeated;
    }
    if (repeated > 0) {
        state.SkipWithError(QStringLiteral("GenerarRMT handed out %1 numbers twice").arg(repeated).toUtf8().constData());
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["calls_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void RegisterEngine(TTestEngine engine, TBenchDatabase& bench, std::vector<std::unique_ptr<TRmtLedger>>& ledgers)
{
    const QString e = TestEngineName(engine);
    auto name = [&](const char* what) { return (QStringLiteral("%1/").arg(QLatin1String(what)) + e).toStdString(); };

    for (int perThreadId : {kMessages, 10})
        benchmark::RegisterBenchmark(
            (name("GrabarLogDirect") + "/per_thread_id:" + std::to_string(perThreadId)).c_str(),
            [&bench, perThreadId](benchmark::State& s) { LogSession(s, bench, false, perThreadId); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    benchmark::RegisterBenchmark(name("GrabarLogCache").c_str(),
                                 [&bench](benchmark::State& s) { LogSession(s, bench, true, kMessages); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);

    for (int threads : {1, 8}) {
        ledgers.push_back(std::make_unique<TRmtLedger>());
        TRmtLedger& ledger = *ledgers.back();
        const SmallInt company = SmallInt(100 + ledgers.size());
        benchmark::RegisterBenchmark(name("GenerarRMT").c_str(),
                                     [&bench, &ledger, company](benchmark::State& s) {
                                         GenerarRMTCalls(s, bench, company, ledger);
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->MinTime(2.0)
            ->Threads(threads);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FormatSettings = TFormatSettings::Invariant();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The databases outlive every case and go before the application does.
    std::vector<std::unique_ptr<TBenchDatabase>> databases;
    std::vector<std::unique_ptr<TRmtLedger>> ledgers;
    try {
        for (TTestEngine engine : {TTestEngine::SQLite, TTestEngine::Postgres}) {
            if (engine == TTestEngine::Postgres && !PostgresConfigured())
                continue;
            databases.push_back(std::make_unique<TBenchDatabase>(engine));
            RegisterEngine(engine, *databases.back(), ledgers);
        }
    } catch (const Exception& e) {
        fprintf(stderr, "genlib_bench: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
