/*
 * Checks how one SDatabase shared by several threads hands out its connections. A thread works on
 * a connection of its own; when the thread ends, the connection waits and a later thread takes it
 * over, unless a transaction was left open, the idle limit is full, the database was closed or the
 * server ended it. The tests work in phases: threads mark their connections with a temporary table
 * and end, then new threads look for the mark. The threads of a phase are joined before the next
 * starts, so the connections are already waiting when the new threads come.
 */
#include "framework/SDatabase.h"
#include "framework/SQuery.h"
#include "support/TestDatabases.h"


#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs fn on threads of their own, all alive at once until each has run it;
// the failures' texts, empty when none.
std::string OnThreads(int count, const std::function<void(int)>& fn)
{
    // Holds back threads that are done until the others have run fn too. Without it the first of
    // six could end early and pass its connection to the second, and fewer than six connections
    // would ever exist at once.
    std::latch allRan(count);
    std::mutex m;
    std::string failures;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            try {
                fn(i);
            } catch (const Exception& e) {
                std::lock_guard lock(m);
                failures += e.Message().toStdString() + "\n";
            }
            // Stands after the catch so that a failed thread arrives as well; if one were missing,
            // the others would wait here forever.
            allRan.arrive_and_wait();
        });
    // The threads use the locals above by reference, so they must end before the function returns.
    // Joining also lets callers read plain variables such as a bool that fn wrote.
    for (auto& t : threads)
        t.join();
    return failures;
}

std::string OnNewThread(const std::function<void()>& fn)
{
    return OnThreads(1, [&](int) { fn(); });
}

// A temporary table lives in one connection only: seeing it tells that a
// thread got the connection of the thread that made it.
void MarkConnection(SDatabase& db) { db.ExecSQL("CREATE TEMP TABLE T_HILO (X INTEGER)"); }
// Tells by whether the query raises: on a connection without the mark the table does not exist.
// Call it outside a transaction, since on PostgreSQL a failing statement aborts the open one.
bool SeesMark(SDatabase& db)
{
    try {
        db.ExecSQL("SELECT COUNT(*) FROM T_HILO");
        return true;
    } catch (const Exception&) {
        return false;
    }
}

class SDatabaseThreads : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for
        // before the database is used.
        if (IsSkipped())
            return;
        DB->ExecSQL("CREATE TABLE T_PRUEB (X INTEGER)");
    }

    // The Qt connections of a database still open here: a connection waiting
    // for a thread, or one not closed, is among them.
    static int OpenConnectionsOf(const SDatabase* db)
    {
        // The name holds the object's address in hexadecimal, and the closing colon keeps 5a0 from
        // matching 5a01. Only the pointer's value is used, so it may belong to an object already
        // destroyed.
        const QString prefix = QStringLiteral("SDatabase:%1:").arg(quintptr(db), 0, 16);
        int open = 0;
        for (const QString& name : QSqlDatabase::connectionNames())
            open += name.startsWith(prefix) ? 1 : 0;
        return open;
    }
};

TEST_P(SDatabaseThreads, AnEndedThreadsConnectionServesTheNextThreadWithoutConnectingAgain)
{
    std::atomic<int> connects{0};
    // Set after SetUp has connected the main thread, so the one connect expected below is the
    // first thread's.
    DB->AfterConnect = [&](SDatabase*) { ++connects; };
    EXPECT_EQ(OnNewThread([&] { MarkConnection(*DB); }), "");
    bool seen = false;
    EXPECT_EQ(OnNewThread([&] {
                  seen = SeesMark(*DB);
                  DB->ExecSQL("INSERT INTO T_PRUEB (X) VALUES (1)");
              }),
              "");
    EXPECT_TRUE(seen);
    EXPECT_EQ(connects, 1);
    EXPECT_FALSE(SeesMark(*DB)); // the main thread keeps its own
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 1);
}

TEST_P(SDatabaseThreads, ThreadsAliveAtOnceNeverShareAConnection)
{
    // Two threads on one connection would show up here: the second CREATE would raise because the
    // table exists, and the text would not be empty.
    EXPECT_EQ(OnThreads(6, [&](int) { MarkConnection(*DB); }), "");
    // Each of six new threads takes one of the six waiting connections.
    std::atomic<int> seen{0};
    EXPECT_EQ(OnThreads(6,
                        [&](int) {
                            if (SeesMark(*DB))
                                ++seen;
                            DB->ExecSQL("DROP TABLE T_HILO");
                        }),
              "");
    EXPECT_EQ(seen, 6);
}

TEST_P(SDatabaseThreads, AConnectionLeftInATransactionIsClosedNotHandedOn)
{
    // The second ending starts its transaction by plain SQL, without going through
    // StartTransaction.
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"our transaction", [&] { DB->StartTransaction(); }},
        {"a BEGIN of its own", [&] { DB->ExecSQL("BEGIN"); }},
    };
    for (const auto& [name, begin] : endings) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OnNewThread([&] {
                      MarkConnection(*DB);
                      begin();
                      DB->ExecSQL("INSERT INTO T_PRUEB (X) VALUES (1)");
                  }),
                  "");
        // Starts as the value the test refuses, so a thread that never assigns it cannot pass.
        bool seen = true;
        EXPECT_EQ(OnNewThread([&] { seen = SeesMark(*DB); }), "");
        EXPECT_FALSE(seen);
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 0); // rolled back, no lock left
        // A lock left by the ended thread would stop this write by the main thread. The DELETE
        // then empties the table for the next round's count of 0.
        DB->ExecSQL("INSERT INTO T_PRUEB (X) VALUES (2)");
        DB->ExecSQL("DELETE FROM T_PRUEB");
    }
}

TEST_P(SDatabaseThreads, AtMostTheLimitWaitAndNoneAfterClose)
{
    DB->SetIdleLimit(2);
    EXPECT_EQ(OnThreads(4, [&](int) { MarkConnection(*DB); }), "");
    std::atomic<int> seen{0};
    EXPECT_EQ(OnThreads(4,
                        [&](int) {
                            if (!SeesMark(*DB))
                                return;
                            // Of four connections two stayed waiting, so two threads find a mark
                            // and the other two connect anew.
                            ++seen;
                            // Without the DROP a waiting connection would keep its mark, and the
                            // CREATE of the next MarkConnection could fail on it.
                            DB->ExecSQL("DROP TABLE T_HILO");
                        }),
              "");
    EXPECT_EQ(seen, 2);

    EXPECT_EQ(OnNewThread([&] { MarkConnection(*DB); }), "");
    EXPECT_EQ(OpenConnectionsOf(DB.get()), 3); // the main thread's and two waiting
    DB->Close();
    EXPECT_EQ(OpenConnectionsOf(DB.get()), 0);
    DB->Open();
    bool seenAfterClose = true;
    EXPECT_EQ(OnNewThread([&] { seenAfterClose = SeesMark(*DB); }), "");
    EXPECT_FALSE(seenAfterClose);

    // With a limit of 0 no connection waits: the thread's own closes, leaving the main thread's as
    // the one counted.
    DB->SetIdleLimit(0);
    EXPECT_EQ(OnNewThread([&] { MarkConnection(*DB); }), "");
    EXPECT_EQ(OpenConnectionsOf(DB.get()), 1);
    EXPECT_EQ(OnNewThread([&] { seenAfterClose = SeesMark(*DB); }), "");
    EXPECT_FALSE(seenAfterClose);
}

TEST_P(SDatabaseThreads, AWaitingConnectionTheServerEndedIsReplaced)
{
    if (GetParam() != TTestEngine::Postgres)
        GTEST_SKIP() << "only a server ends connections";
    int pid = 0;
    EXPECT_EQ(OnNewThread([&] {
                  MarkConnection(*DB);
                  SQuery q;
                  q.SetDatabase(DB.get());
                  q.SetSQLText("SELECT pg_backend_pid()");
                  q.Open();
                  // The server process behind the marked connection, which the main thread ends
                  // from its own connection once this thread is gone.
                  pid = q.Fields()[0]->AsInteger();
              }),
              "");
    ASSERT_NE(pid, 0);
    // Returns once the server process has ended, its last words sent.
    EXPECT_TRUE(Scalar(QStringLiteral("SELECT pg_terminate_backend(%1, 60000)").arg(pid)).ToBool());
    bool seen = true;
    // The dead connection must not reach this thread: the INSERT has to work, and the missing mark
    // shows that the session is a new one.
    EXPECT_EQ(OnNewThread([&] {
                  seen = SeesMark(*DB);
                  DB->ExecSQL("INSERT INTO T_PRUEB (X) VALUES (1)");
              }),
              "");
    EXPECT_FALSE(seen);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 1);
}

TEST_P(SDatabaseThreads, ADatabaseDestroyedWhileConnectionsWaitClosesThem)
{
    EXPECT_EQ(OnThreads(3, [&](int) { MarkConnection(*DB); }), "");
    const SDatabase* gone = DB.get();
    // The main thread's connection and three waiting ones.
    EXPECT_EQ(OpenConnectionsOf(gone), 4);
    DB.reset();
    EXPECT_EQ(OpenConnectionsOf(gone), 0);
    // The new object may get the old one's address, and with it the same name prefix, so the mark
    // is looked for once more.
    DB = std::make_unique<SDatabase>();
    Fresh->Configure(*DB);
    DB->Open();
    bool seen = true;
    EXPECT_EQ(OnNewThread([&] { seen = SeesMark(*DB); }), "");
    EXPECT_FALSE(seen);
}

ZENTAR_BOTH_ENGINES(SDatabaseThreads);

} // namespace
