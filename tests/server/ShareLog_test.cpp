// A share's direct-mode error row when the share is cancelled midway: the
// messages wait in a batch, and the row still ends with exactly those of
// the records the share processed, as an uncancelled share of those records
// leaves it.
#include "BackendTest.h"

#include "platform/com/ComThread.h"

#include <QSqlQuery>
#include <QThread>

#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

class ShareLog : public BackendTest {};
ZENTAR_BACKEND_SUITE(ShareLog);

QString ErrorRow(const TServerHarness& h, int32_t session, int thread)
{
    QSqlQuery q = h.Db().Exec("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ? AND RMT_THRD = ?", {session, thread});
    return q.next() ? q.value(0).toString() : QString();
}

TEST_P(ShareLog, ACancelledShareLeavesTheMessagesOfTheRecordsItProcessed)
{
    if (GetParam() != TBackend::Postgres)
        GTEST_SKIP() << "holding the share at a known record takes a table lock of PostgreSQL";
    auto worker = H().LoggedIn(TTransport::Grpc);
    const int32_t session = worker->SessionId();
    const auto state = H().Ctx().Sessions.State(session);

    // The share looks at the session's cancellation row after record 200;
    // that read waits while the table is locked.
    TDatabase locker(H().Db().Config());
    QSqlQuery lock(locker.Connection());
    ASSERT_TRUE(lock.exec("BEGIN"));
    ASSERT_TRUE(lock.exec("LOCK TABLE GN_SESIO IN ACCESS EXCLUSIVE MODE"));
    TReply cancelled;
    std::thread call([&] {
        TComInitializer com;
        cancelled = worker->Generic("Procesar", ProcesarInput(Day(2024, 1, 1), Day(2024, 3, 31), 1, 0, 1, 800));
    });
    TDatabase watcher(H().Db().Config());
    for (int i = 0; i < 1500; ++i) {
        QSqlQuery q = watcher.Exec("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = "
                                   "'gn_sesio'::regclass");
        if (q.next() && q.value(0).toInt() > 0)
            break;
        QThread::msleep(20);
    }
    state->Cancelled = true; // seen before the next record
    ASSERT_TRUE(lock.exec("ROLLBACK"));
    call.join();
    ASSERT_TRUE(Marker(cancelled.Data, "<%CANCELADO%>")) << cancelled.Error.toStdString();
    ASSERT_EQ(Marker(cancelled.Data, "<%REGPROC%>"), "201");
    state->Cancelled = false;

    // The same records in a share that is not cancelled.
    const TReply whole = worker->Generic("Procesar", ProcesarInput(Day(2024, 1, 1), Day(2024, 3, 31), 2, 0, 1, 201));
    ASSERT_EQ(Marker(whole.Data, "<%REGPROC%>"), "201") << whole.Error.toStdString();
    const QString expected = ErrorRow(H(), session, 2);
    ASSERT_EQ(expected.count("\r\n"), 1) << "two messages among the first 201 records";
    EXPECT_EQ(ErrorRow(H(), session, 1), expected);
}

} // namespace
