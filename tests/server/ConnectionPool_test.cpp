// The server's PostgreSQL connections are a bounded pool: a call waits for
// a free one no longer than its deadline, many clients with long statements
// hold no more than the pool, and the server keeps answering others.
#include "ServerHarness.h"

#include "Database.h"
#include "platform/com/CallDeadline.h"
#include "platform/com/ComThread.h"
#include "support/Eventually.h"
#include "support/RaisedText.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

#include <future>
#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Puts the connection pool under load twice: once through leases on a bare TDatabase with a single
// connection, once through a whole server with a pool of four and twelve clients. Both tests
// depend on their order: first the connection or the statements must be known to be taken, then
// the behaviour under load is checked, and only then is the load let go so that the worker threads
// can finish.
TEST(ConnectionPool, ACallWaitsForAFreeConnectionUntilItsDeadline)
{
    std::optional<TDatabaseConfig> config = TestPostgres();
    if (!config)
        GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    // One connection makes the holder's lease the whole pool, so the next lease has to wait.
    config->PoolSize = 1;
    TDatabase db(*config);

    std::promise<void> taken, release;
    std::thread holder([&] {
        const TDatabase::TLease lease(db);
        ExecOn(db.Connection(), "SELECT 1");
        taken.set_value();
        release.get_future().wait();
    });
    // Without this wait the main thread could reach the pool first, and the count and the refusal
    // below would depend on timing.
    taken.get_future().wait();
    EXPECT_EQ(db.PoolInUse(), 1);
    {
        // The holder is released only further down, so this lease can end in no other way than by
        // its 100 ms deadline.
        const TCallDeadlineScope deadline(TCallClock::now() + std::chrono::milliseconds(100));
        EXPECT_EQ(RaisedText([&] { const TDatabase::TLease lease(db); }).toStdString(),
                  "No hay conexión libre con la base de datos: las 1 del servidor siguen ocupadas; intente de nuevo");
    }
    // A call that may wait gets the connection once it is free.
    std::future<int> waiting = std::async(std::launch::async, [&] {
        const TCallDeadlineScope deadline(TCallClock::now() + std::chrono::minutes(1));
        const TDatabase::TLease lease(db);
        QSqlQuery q = ExecOn(db.Connection(), "SELECT 7");
        return q.next() ? q.value(0).toInt() : 0;
    });
    // A timeout means the call is still blocked after 50 ms. Its own deadline is a minute, which
    // leaves ample time to get the connection once the holder lets go.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    holder.join();
    EXPECT_EQ(waiting.get(), 7);
    EXPECT_EQ(db.PoolMade(), 1) << "the same connection, passed on";
    EXPECT_EQ(db.PoolInUse(), 0);
}

TEST(ConnectionPool, ManyClientsWithLongStatementsHoldNoMoreThanThePoolAndOthersAreServed)
{
    if (!TestPostgres())
        GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    FormatSettings = TFormatSettings::Invariant();
    constexpr int kPool = 4;
    TServerHarness h(TBackend::Postgres, {std::nullopt, kPool});
    // Two statements at once is below the pool of four, so the endless queries cannot take every
    // connection and logins still find one.
    h.Ctx().Settings.StatementsAtOnce = 2;
    // The recursion has no stopping condition, so a statement that gets in keeps running until the
    // test closes its client.
    const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) AS c FROM n";

    constexpr int kClients = 12;
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(h.LoggedIn(TTransport::Grpc));
    std::vector<std::future<QString>> calls;
    // The index is captured by value because the loop moves on before the new thread reads it.
    for (int i = 0; i < kClients; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            const TComInitializer com;
            return RaisedText([&] { clients[size_t(i)]->Records("DtsPTemporal", {}, endless); });
        }));
    ASSERT_TRUE(Eventually([&] { return h.Ctx().Statements.Running() == 2; }));
    // The query leaves out the connection it runs on, so the check adds 1 for it. With a pool of 4
    // the limit is 2 * 4 + 1 = 9.
    const auto serverConnections = [&] {
        return h.ScalarInt("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                           "AND pid <> pg_backend_pid()");
    };
    // Each pooled connection pairs with one for long reads; one more holds
    // the instance lock.
    EXPECT_LE(serverConnections() + 1, 2 * kPool + 1);
    EXPECT_LE(h.Db().PoolMade(), kPool);
    // Another client logs in and is served meanwhile.
    auto other = h.LoggedIn(TTransport::Grpc);
    EXPECT_EQ(other->Generic("&Ping").Error, "Servidor de aplicaciones activo");
    EXPECT_NO_THROW(other->Records("DtsPGnEmpre", {{"COD_EMPR", Variant(int16_t(1))}}));

    // Closing the clients ends the two running statements. The futures below would otherwise keep
    // get() waiting.
    for (auto& c : clients)
        c->Close();
    int refused = 0, stopped = 0;
    for (auto& call : calls) {
        const QString error = call.get();
        // Each comparison adds 0 or 1, so of the 12 calls 10 must count as refused and 2 as
        // stopped.
        refused += error.startsWith("Error en la consulta: el servidor ya ejecuta 2 consultas");
        stopped += error == "Error en la consulta: el cliente se desconectó";
    }
    EXPECT_EQ(refused, kClients - 2);
    EXPECT_EQ(stopped, 2);
    EXPECT_TRUE(Eventually([&] {
        return h.ScalarInt("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' "
                           "AND query LIKE '%zentar_consulta()%' AND pid <> pg_backend_pid()")
            == 0;
    }));
    EXPECT_NO_THROW(other->Records("DtsPTemporal", {}, "select * from gn_paise"));
    EXPECT_LE(h.Db().PoolMade(), kPool);
}

} // namespace
