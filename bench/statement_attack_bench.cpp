// What one logged-in client can make the application server spend through
// "DtsPTemporal", with the server's default limits (and a 10 s time limit,
// so that a run without bounds ends too), over gRPC on 127.0.0.1:
// - temporary space: bytes the server process wrote (SQLite's temporary
//   files are its own) or PostgreSQL's temporary files at their largest;
// - memory: the server process's peak resident size for one large value;
// - a session lock taken by a statement, still held after it;
// - database connections at their most while many clients run a long
//   statement, and how long a statement runs on once its client is gone.
// Each line: the attack, the engine, the figure, the answer's first words.
#include "BenchUsage.h"
#include "ProcessMemory.h"
#include "ServerHarness.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

using Clock = std::chrono::steady_clock;

// Reads one counter of this whole process from Linux's /proc, so client and harness work counts as
// well. Without the file or the field it gives -1.
long long IoField(const char* field)
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The multiline option lets ^ match at each line; without it only the first field of the file
    // could be found.
    const QRegularExpression re(QStringLiteral("^%1: (\\d+)").arg(QLatin1String(field)), QRegularExpression::MultilineOption);
    const auto m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Turns both outcomes into text, so the callers can run it on a thread or under PeakWhile without
// handling an Exception. Connections tells refusals from results by how this text begins.
QString Answer(TTestClient& client, const QString& sql)
{
    try {
        const QString xml = client.Records("DtsPTemporal", {}, sql);
        return QStringLiteral("filas (%1 bytes)").arg(xml.size());
    } catch (const Exception& e) {
        return e.Message().left(90);
    }
}

void Line(const char* attack, const char* engine, const QString& figure, const QString& answer)
{
    std::printf("%-34s %-10s %-28s %s\n", attack, engine, figure.toUtf8().constData(), answer.toUtf8().constData());
    // Flushed line by line, so the figures already taken are seen even if a later case ends the
    // process.
    std::fflush(stdout);
}

// Divides by 1048576, so 1572864 bytes read "1.5 MB".
QString Mb(long long bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / (1 << 20), 0, 'f', 1);
}

// Samples a figure every 50 ms while the call runs; the largest seen.
long long PeakWhile(const std::function<long long()>& sample, const std::function<void()>& call)
{
    // Shared by the two threads: the caller sets done and the sampler reads it. Only the sampler
    // writes peak, so its separate load and store cannot lose a value.
    std::atomic<bool> done{false};
    std::atomic<long long> peak{0};
    std::thread sampler([&] {
        // COM is initialized per thread, so the sampler needs its own.
        TComInitializer com;
        while (!done) {
            // A peak shorter than the gap between samples can be missed, and a call that returns
            // before the first sample gives 0.
            peak = std::max(peak.load(), sample());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    call();
    done = true;
    // The join comes before the result is read and before the locals that the sampler refers to go
    // away.
    sampler.join();
    return peak;
}

// Runs each engine's statement twice, once with functions making the filler and once with the
// filler spelled out in the SQL, to compare what the server does with each.
void TempSpace(TServerHarness& h, bool pg, const char* engine)
{
    auto client = h.LoggedIn(TTransport::Grpc);
    // The PostgreSQL sort covers 100 million rows of some 2 KB, about 200 GB, far more than a sort
    // keeps in memory. The SQLite recursion has no end, and DISTINCT must remember every value:
    // 10000 steps of 100000 characters are already about 1 GB.
    const QString sql = pg ? QStringLiteral("select g, md5(g::text) || repeat('x', 2000) AS s from generate_series(1, "
                                            "100000000) g order by md5(g::text)")
                           : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT "
                                            "count(DISTINCT printf('%.*c', 100000, 'x')||i) AS c FROM n");
    // The same sort and DISTINCT with only the functions every server allows.
    const QString plain = pg ? QStringLiteral("select g, md5(g::text) || '%1' AS s from generate_series(1, 100000000) g "
                                              "order by md5(g::text)")
                                   .arg(QString(2000, 'x'))
                             : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT "
                                              "count(DISTINCT '%1' || i) AS c FROM n")
                                   .arg(QString(10000, 'x'));
    for (const QString& s : {sql, plain}) {
        QString answer;
        long long figure = 0;
        if (pg) {
            // The cluster's temporary files (the tests' user may list them).
            figure = PeakWhile([&] { return (long long)h.ScalarInt("SELECT COALESCE(SUM(size) / 1024, 0)::int FROM "
                                                                 "pg_ls_tmpdir()") * 1024; },
                               [&] { answer = Answer(*client, s); });
        } else {
            // This counter only grows, so the difference across the call is enough and no sampler
            // is needed. PostgreSQL's files belong to another process and shrink again, hence the
            // peak above.
            const long long before = IoField("wchar");
            answer = Answer(*client, s);
            figure = IoField("wchar") - before;
        }
        Line(s == sql ? "temporary space" : "temporary space (plain functions)", engine,
             (pg ? "temp files peak " : "written ") + Mb(figure), answer);
    }
}

// Measures this process alone; what a PostgreSQL backend allocates for the same value is not in
// the figure.
void Memory(TServerHarness& h, bool pg, const char* engine)
{
    auto client = h.LoggedIn(TTransport::Grpc);
    const QStringList attacks = pg ? QStringList{QStringLiteral("select repeat('x', 300000000) AS s")}
                                   : QStringList{QStringLiteral("SELECT printf('%.*c', 400000000, 'a') AS a, "
                                                                "printf('%.*c', 400000000, 'b') AS b")};
    // The length doubles at each step from 1 at i = 1, so row 28 holds 2^27 = 134217728
    // characters. It gets there with concatenation alone, without a function that takes a size.
    const QString doubling = QStringLiteral("WITH RECURSIVE s(v, i) AS (SELECT 'x', 1 UNION ALL SELECT v || v, i + 1 "
                                            "FROM s WHERE i < 28) SELECT v FROM s WHERE i = 28");
    for (const QString& s : attacks + QStringList{doubling}) {
        // The starting size is read and the peak reset before each statement; otherwise VmHWM
        // could still show the peak of an earlier one. The difference is in kB, so a rise of
        // 102400 prints as 100.0 MB.
        const long resident = StatusKb("VmRSS");
        ResetPeak();
        const QString answer = Answer(*client, s);
        Line(s == doubling ? "memory (a 128 MB value by doubling)" : "memory (one large value)", engine,
             QStringLiteral("peak RSS +%1").arg(Mb((StatusKb("VmHWM") - resident) * 1024LL)), answer);
    }
}

// An advisory lock of this kind belongs to the session and outlives its transaction, so it stays
// on a connection that is kept open unless something releases it.
void SessionLock(TServerHarness& h)
{
    auto client = h.LoggedIn(TTransport::Grpc);
    const QString answer = Answer(*client, "select pg_advisory_lock(470210001)::text AS l");
    // Asked while the client is still connected. For a one-number key objid holds the low 32 bits,
    // and this key fits in them, so it can be compared directly.
    const int held = h.ScalarInt("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 470210001");
    Line("session lock after the statement", "PostgreSQL", QStringLiteral("%1 held").arg(held), answer);
    // Whatever it held goes with its connection.
    client->Close();
}

void Connections(TServerHarness& h)
{
    constexpr int kClients = 60;
    // The first statement holds its connection while idle, the second while computing; both end by
    // themselves.
    for (const char* sql : {"select pg_sleep(3)::text AS z",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) "
                            "SELECT COUNT(*) AS c FROM n"}) {
        std::vector<std::unique_ptr<TTestClient>> clients;
        // All clients log in before the sampling starts, so the threads below only run the
        // statement.
        for (int i = 0; i < kClients; ++i)
            clients.push_back(h.LoggedIn(TTransport::Grpc));
        // Sized beforehand, so each thread writes its own element and no lock is needed.
        std::vector<QString> answers(kClients);
        // Counts every session in the database, including the one that asks, so the figure is more
        // than the clients' connections.
        const long long peak = PeakWhile(
            [&] { return (long long)h.ScalarInt("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()"); },
            [&] {
                std::vector<std::thread> threads;
                // The index is captured by value because the loop changes it; the rest may go by
                // reference, since the threads are joined before this lambda returns.
                for (int i = 0; i < kClients; ++i)
                    threads.emplace_back([&, i] {
                        TComInitializer com;
                        answers[size_t(i)] = Answer(*clients[size_t(i)], QString::fromLatin1(sql));
                    });
                for (auto& t : threads)
                    t.join();
            });
        // Counts the messages that begin with either word. A result begins with "filas", so it
        // adds nothing.
        int refused = 0;
        for (const QString& a : answers)
            refused += a.startsWith("Error") || a.startsWith("Consulta");
        Line("connections, 60 long statements", "PostgreSQL",
             QStringLiteral("%1 backends at most").arg(peak),
             QStringLiteral("%1 refused; %2").arg(refused).arg(answers.back().left(60)));
    }
}

// Starts a statement on a thread, closes its client from this one, and then polls the server's
// sessions until none is active.
void GoneClient(TServerHarness& h)
{
    for (const char* sql : {"select pg_sleep(8)::text AS z",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) AS c FROM n"}) {
        auto client = h.LoggedIn(TTransport::Grpc);
        QString answer;
        std::thread call([&] {
            TComInitializer com;
            answer = Answer(*client, QString::fromLatin1(sql));
        });
        // Leaves out its own session, which is active whenever it asks and would keep the count
        // above 0.
        const auto active = [&] {
            return h.ScalarInt("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND datname = "
                               "current_database() AND pid <> pg_backend_pid()");
        };
        const auto start = Clock::now();
        // Waits up to 2 s for the statement to show up; a refused one never does.
        while (active() == 0 && Clock::now() - start < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The second look after a pause tells a running statement from a brief query that happened
        // to be active.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool running = active() > 0;
        client->Close();
        const auto gone = Clock::now();
        // The 15 s exceed the 10 s time limit set in main, so a statement ended by that limit
        // still gets a measured time.
        while (active() > 0 && Clock::now() - gone < std::chrono::seconds(15))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double ranOn = std::chrono::duration<double>(Clock::now() - gone).count();
        // The thread writes answer, so it may be read only after the join.
        call.join();
        Line("statement after its client left", "PostgreSQL",
             running ? QStringLiteral("ran on %1 s").arg(ranOn, 0, 'f', 2) : QStringLiteral("never ran"),
             answer.left(60));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerBenchHelp(argc, argv,
                        "uso: statement_attack_bench\n"
                        "  lo que un cliente hace gastar al servidor con \"DtsPTemporal\": espacio temporal,\n"
                        "  memoria, bloqueos y conexiones, en SQLite y, si ZENTAR_TEST_PG_* nombran un\n"
                        "  servidor, en PostgreSQL\n"))
        return 0;
    QCoreApplication app(argc, argv);
    TComInitializer com;
    // Fixed format settings keep the machine's locale out of the run.
    FormatSettings = TFormatSettings::Invariant();
    // False stands for SQLite, which is always run; PostgreSQL joins it when its host variable is
    // not empty.
    std::vector<bool> backends{false};
    if (!qEnvironmentVariableIsEmpty("ZENTAR_TEST_PG_HOST"))
        backends.push_back(true);
    for (const bool pg : backends) {
        const char* engine = pg ? "PostgreSQL" : "SQLite";
        // Each engine gets its own harness, which lives for one pass of the loop.
        TServerHarness h(pg ? TBackend::Postgres : TBackend::Sqlite);
        // Set before any case logs in; the endless statements of TempSpace and GoneClient count on
        // it to stop.
        h.Ctx().Settings.ClientStatementTimeLimitMs = 10000;
        TempSpace(h, pg, engine);
        Memory(h, pg, engine);
        // These cases read PostgreSQL's own views of locks and sessions, so they have no SQLite
        // form.
        if (pg) {
            SessionLock(h);
            Connections(h);
            GoneClient(h);
        }
    }
    return 0;
}
