// The reference application server under many clients over gRPC on
// 127.0.0.1, on the tests' databases (SQLite, and PostgreSQL when
// ZENTAR_TEST_PG_* name a server; 840 movements of the company):
// - logins per second with 1, 8 and 32 clients at once (connect,
//   ProgramLogin, "&Ping", close), beside the raw anchor: the same number
//   of threads only checking the password hash, which every login must do;
// - "Procesar" with 20 shares of one session at once over the company's
//   movements, beside the raw anchor: 20 threads reading the same slices of
//   the same statement through Qt SQL on connections of their own.
// Prints the medians of a few runs and their ratios to the anchors.
#include "BenchUsage.h"
#include "PasswordHash.h"
#include "RemoteFunctions.h"
#include "ServerHarness.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Odd, so Median has a true middle: index 3 / 2 = 1 of the three sorted times.
constexpr int kRuns = 3;

// Wall time of run on the steady clock, which system clock changes don't move. With InThreads
// inside, starting and joining the threads counts too.
double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. v must not be empty, since v[0] would then be
// read out of range.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs body(0) to body(n - 1) at once and returns when all have ended, so the threads may hold
// body by reference; i is copied because the loop goes on changing it. An exception leaving body
// would end the process through std::terminate, which is why Logins catches and counts Exception
// inside its body.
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

// Two rates per second, not times: higher is faster, and Ours / Anchor above 1 means ahead of the
// anchor.
struct TFigure {
    double Ours = 0;
    double Anchor = 0;
};

// Logins per second for n clients, each logging in `each` times.
TFigure Logins(TServerHarness& server, int n, int each, std::atomic<int>& errors)
{
    // Hashed once outside the timed spans, so the anchor pays only for verifying.
    const QString hash = HashPassword(TestPassword);
    std::vector<double> ours, anchor;
    for (int run = 0; run < kRuns; ++run) {
        // Ours and the anchor take turns within a run, so a slow spell of the machine tends to
        // touch both.
        ours.push_back(Seconds([&] {
            InThreads(n, [&](int) {
                for (int i = 0; i < each; ++i) {
                    try {
                        // A new client per login; it is destroyed at the end of the try block, so
                        // that cost is timed too.
                        auto c = server.Connect(TTransport::Grpc);
                        // A session of 0 counts as a failed login, and the ping is then not sent.
                        // The ping's answer is expected in the reply's Error text.
                        if (c->Login() == 0 || c->Generic("&Ping").Error != PingText)
                            ++errors;
                    } catch (const Exception&) {
                        ++errors;
                    }
                }
            });
        }));
        anchor.push_back(Seconds([&] {
            InThreads(n, [&](int) {
                for (int i = 0; i < each; ++i)
                    if (!VerifyPassword(TestPassword, hash))
                        ++errors;
            });
        }));
    }
    // Failed attempts stay in the count. For 8 clients of 4 logins it is 32, so a median of 0.5 s
    // gives 64 per second.
    const double count = double(n) * each;
    return {count / Median(ours), count / Median(anchor)};
}

// Records per second with 20 shares at once over the company's movements.
TFigure Shares(TServerHarness& server, bool postgres, std::atomic<int>& errors)
{
    constexpr int kShares = 20;
    const TDatabaseConfig config = server.Db().Config();
    const QString where = "WHERE M.COD_EMPR = 1 AND M.FEC_PROC >= '2024-01-01' AND M.FEC_PROC <= '2024-03-31 23:59:59'";
    const int total = [&] {
        return server.ScalarInt("SELECT COUNT(*) FROM NM_NCMOV M " + where);
    }();
    // Rounded up so that 20 slices cover every row: 840 rows give 42 each; 850 give 43, and the
    // last share gets 818 to 850, 33 rows.
    const int per = (total + kShares - 1) / kShares;
    // The shares all carry this client's session id, while each calls through its own logged-in
    // client. These logins come before the timing.
    auto host = server.LoggedIn(TTransport::Grpc);
    std::vector<std::unique_ptr<TTestClient>> workers;
    for (int i = 0; i < kShares; ++i)
        workers.push_back(server.LoggedIn(TTransport::Grpc));
    std::vector<double> ours, anchor;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(Seconds([&] {
            InThreads(kShares, [&](int i) {
                const int lo = i * per + 1;
                const int hi = std::min(total, lo + per - 1);
                const TReply reply = workers[size_t(i)]->Generic(
                    "Procesar", ProcesarInput(EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 31), i + 1, host->SessionId(), lo, hi));
                // The reply must report exactly the slice's row count, both ends included; a share
                // that processed fewer or more is an error.
                if (Marker(reply.Data, "<%REGPROC%>") != QString::number(hi - lo + 1))
                    ++errors;
            });
        }));
        anchor.push_back(Seconds([&] {
            InThreads(kShares, [&](int i) {
                // Qt connections are registered by name and belong to the thread that opened them,
                // hence one name per share.
                const QString name = QStringLiteral("login-bench-anchor-%1").arg(i);
                {
                    // The inner block destroys the query and this handle before removeDatabase,
                    // which needs the connection to be out of use.
                    QSqlDatabase raw = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", name);
                    raw.setDatabaseName(postgres ? config.Name : config.Path);
                    raw.setHostName(config.Host);
                    raw.setPort(config.Port);
                    raw.setUserName(config.User);
                    raw.setPassword(config.Password);
                    raw.open();
                    QSqlQuery q(raw);
                    q.setForwardOnly(true);
                    // The offset is lo - 1: share index 1 with 42 per slice skips 42 rows and
                    // reads 43 to 84. The ordering is what lets separate queries cut the same list
                    // into slices.
                    q.exec(QStringLiteral("SELECT M.TIP_CONT, M.FEC_PROC, M.CCO_RELA, M.OBS_ERVA, M.COD_CUEN, M.COD_CLAV, "
                                          "M.COD_TERC, M.VAL_TRAN, M.SUB_CUE1, M.RMT_MOVI, M.SUB_CUE2, T.NOM_TERC, "
                                          "T.APE_TERC FROM NM_NCMOV M LEFT JOIN GN_TERCE T ON T.COD_TERC = M.COD_TERC ")
                           + where + QStringLiteral(" ORDER BY M.FEC_PROC, M.COD_TERC, M.RMT_MOVI LIMIT %1 OFFSET %2")
                                         .arg(per)
                                         .arg(i * per));
                    // Adding up text lengths makes all 13 selected columns be fetched and
                    // converted; a sum of 0 means nothing was read, as after a failed open or
                    // query.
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
    if (AnswerBenchHelp(argc, argv,
                        "uso: appserver_login_bench\n"
                        "  inicios de sesión por segundo con 1, 8 y 32 clientes y \"Procesar\" con 20 partes,\n"
                        "  en SQLite y, si ZENTAR_TEST_PG_* nombran un servidor, en PostgreSQL\n"))
        return 0;
    QCoreApplication app(argc, argv);
    TComInitializer com;
    FormatSettings = TFormatSettings::Invariant();
    // Shared by the threads of all workloads, hence atomic; a single failure turns the exit status
    // to 1.
    std::atomic<int> errors{0};
    std::vector<bool> backends{false};
    if (!qEnvironmentVariableIsEmpty("ZENTAR_TEST_PG_HOST"))
        backends.push_back(true);
    for (const bool postgres : backends) {
        const char* name = postgres ? "PostgreSQL" : "SQLite";
        TServerHarness server(postgres ? TBackend::Postgres : TBackend::Sqlite);
        // Clients and logins per client: 8, 32 and 64 logins in a run.
        for (const auto& [clients, each] : {std::pair{1, 8}, std::pair{8, 4}, std::pair{32, 2}}) {
            const QByteArray label = QStringLiteral("logins, %1 clients").arg(clients).toUtf8();
            Report(label.constData(), name, Logins(server, clients, each, errors), "logins");
        }
        Report("Procesar, 20 shares", name, Shares(server, postgres, errors), "records");
    }
    std::printf("errors: %d\n", errors.load());
    return errors.load() == 0 ? 0 : 1;
}
