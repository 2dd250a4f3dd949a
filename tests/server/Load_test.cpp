// Many clients at once over gRPC: logins while shares write their progress,
// error and log rows, on both databases.
#include "BackendTest.h"

#include "RemoteFunctions.h"
#include "platform/com/ComThread.h"

#include <QStringList>

#include <mutex>
#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Starts 64 threads that each go through two rounds of connecting, logging in, pinging and running
// one Procesar share, then checks the row counts left in the database. Apart from the harness
// behind H(), the threads write to one shared list of errors. Workers add text to that list, and
// the main thread makes the assertions once they have all been joined.
class Load : public BackendTest {};
ZENTAR_BACKEND_SUITE(Load);

TEST_P(Load, SixtyFourClientsLogInPingAndRunSharesWithoutAnyError)
{
    constexpr int kClients = 64;
    constexpr int kRounds = 2;
    constexpr int kRecords = 200;
    H().Connect(TTransport::Grpc); // starts the gRPC server before the threads race for it
    // This baseline lets the last checks count just the sessions opened here, whatever rows the
    // table already holds.
    const int sessionsBefore = H().ScalarInt("SELECT COUNT(*) FROM GN_SESIO");

    std::mutex mutex;
    QStringList errors;
    const auto fail = [&](int client, int round, const QString& what) {
        std::lock_guard lock(mutex);
        errors << QStringLiteral("client %1 round %2: %3").arg(client).arg(round).arg(what);
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            // COM is set up per thread, and this object is declared before the loop so that it
            // outlives each client made inside it.
            TComInitializer com;
            for (int round = 0; round < kRounds; ++round) {
                // An Exception leaving a thread's function would end the whole test program, so it
                // becomes an entry in the list and the next round goes on.
                try {
                    auto client = H().Connect(TTransport::Grpc);
                    QString error;
                    const int32_t session = client->Login(QStringLiteral("DEMO"), TestPassword, 1 + c % 2, &error);
                    // Session 0 means the login failed; the share needs a session number, so the
                    // rest of the round is skipped.
                    if (session == 0) {
                        fail(c, round, QStringLiteral("login: ") + error);
                        continue;
                    }
                    const TReply ping = client->Generic(QStringLiteral("&Ping"));
                    if (ping.Error != PingText)
                        fail(c, round, QStringLiteral("ping: ") + ping.Error);
                    // Progress rows every record, errors in cache mode on odd clients.
                    const TReply share = client->Generic(
                        QStringLiteral("Procesar"), ProcesarInput(Day(2024, 1, 1), Day(2024, 3, 31), 1 + round, session,
                                                                  1, kRecords, false, 1, c % 2 == 1));
                    // A share with ERR movements answers 1 with its own text; anything else is a failure.
                    if (Marker(share.Data, QStringLiteral("<%REGPROC%>")) != QString::number(kRecords))
                        fail(c, round, QStringLiteral("Procesar: %1 %2").arg(share.Result).arg(share.Error));
                    else if (share.Result != 0 && !share.Error.startsWith(QStringLiteral("Proceso terminado con")))
                        fail(c, round, QStringLiteral("Procesar: ") + share.Error);
                } catch (const Exception& e) {
                    fail(c, round, e.Message());
                }
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE(errors.isEmpty()) << errors.size() << " errors, first: " << errors.value(0).toStdString();
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_SESIO") - sessionsBefore, kClients * kRounds);
    // One row per share: 64 clients times 2 rounds make 128. There is no baseline here, so no
    // earlier row may hold 200 in NRO_REGI.
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_LOGPR WHERE NRO_REGI = ?", {kRecords}), kClients * kRounds);
}

} // namespace
