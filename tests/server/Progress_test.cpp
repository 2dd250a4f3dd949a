// Progress of running shares: answered from memory by the server running
// them, written to the rows for servers sharing the database, and exactly
// the old rows at the end of a share whatever the progress buffer.
#include "BackendTest.h"

#include "ProgressBoard.h"
#include "platform/DBClient.h"

#include <QThread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

struct TSeen {
    double CodEmpl = 0;
    QString NomEmpl;
    int Total = 0;
    QString Description;
    int Done = 0;
    bool operator==(const TSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TSeen& s)
{
    return os << s.CodEmpl << " '" << s.NomEmpl.toStdString() << "' " << s.Total << " '"
              << s.Description.toStdString() << "' " << s.Done;
}

TSeen Poll(TTestClient& client, int32_t session)
{
    TClientDataSet ds;
    ds.SetXMLData(client.Records("DtsPGnRgpro", {{"PSM_COD_EMPR", Variant(int16_t(1))}, {"PIN_RMT_IPRO", Variant(session)}}));
    return {ds.FieldByName("COD_EMPL")->AsFloat(), ds.FieldByName("NOM_EMPL")->AsString(),
            ds.FieldByName("NUM_RGPR")->AsInteger(), ds.FieldByName("DES_RGPR")->AsString(),
            ds.FieldByName("NRO_REGI")->AsInteger()};
}

// Polls until the answer is the one expected (the row writer runs on its
// own clock); gives up after a generous while.
TSeen PollUntil(TTestClient& client, int32_t session, const TSeen& expected)
{
    TSeen seen;
    for (int i = 0; i < 1500; ++i) {
        seen = Poll(client, session);
        if (seen == expected)
            break;
        QThread::msleep(20);
    }
    return seen;
}

class Progress : public BackendTest {};
ZENTAR_BACKEND_SUITE(Progress);

TEST_P(Progress, RunningSharesAreAnsweredFromMemoryHereAndThroughTheirRowsElsewhere)
{
    // A second server on the same database.
    TAppService other(H().Ctx().Settings, TestDemoOptions());
    TServerRegistry registry;
    other.Register(registry);
    TTestClient remote(registry, QString());
    ASSERT_GT(remote.Login(QStringLiteral("DEMO"), TestPassword), 0);
    auto local = H().LoggedIn();

    TProgressBoard& board = H().Ctx().Progress;
    auto remoteShare = board.Start({1, remote.SessionId(), "DEMO", "ZNmIccrv", 1}, 500, "Generando (hilo 1)");
    auto localShare = board.Start({1, local->SessionId(), "DEMO", "ZNmIccrv", 2}, 300, "Generando (hilo 2)");
    const TSeen localSeen{2000040, QStringLiteral("Ana Pérez"), 300, "Generando (hilo 2)", 77};
    {
        const TProgressLock lock(H()); // the rows cannot be written meanwhile
        (*localShare)->Set(2000040, "  Ana ", "Pérez  ", 77);
        EXPECT_EQ(Poll(*local, local->SessionId()), localSeen) << "this server answers from memory";
        EXPECT_EQ(H().ScalarInt("SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?", {local->SessionId()}), 0);
    }
    // The other server sees what the row writer copied.
    (*remoteShare)->Set(1000007, "Luis", "Gómez Ruiz", 123);
    const TSeen remoteSeen{1000007, QStringLiteral("Luis Gómez Ruiz"), 500, "Generando (hilo 1)", 123};
    EXPECT_EQ(PollUntil(remote, remote.SessionId(), remoteSeen), remoteSeen);
    (*remoteShare)->Set(1000008, "Eva", "", 124);
    (*remoteShare)->SetDescription("Proceso cancelado");
    TProgressRowWriter writer(H().Db());
    (*remoteShare)->Finish(writer);
    remoteShare.reset();
    EXPECT_EQ(Poll(remote, remote.SessionId()), (TSeen{1000008, "Eva", 500, "Proceso cancelado", 124}))
        << "the last row is written when the share ends";

    // A row someone deleted is not brought back from memory.
    EXPECT_EQ(PollUntil(*local, local->SessionId(), localSeen), localSeen);
    H().Db().Exec("DELETE FROM GN_RGPRO WHERE RMT_IPRO = ?", {local->SessionId()});
    EXPECT_EQ(Poll(*local, local->SessionId()), (TSeen{0, "", 0, "", 0}));
}

// Whatever the progress buffer, a share's row ends with its last record.
TEST_P(Progress, TheLastRowOfAShareIsTheSameForEveryProgressBuffer)
{
    auto host = H().LoggedIn();
    const int count = 50;
    std::vector<TSeen> ends;
    for (const int buffer : {1, 7, 50, 1000}) {
        SCOPED_TRACE(buffer);
        auto worker = H().LoggedIn();
        const int thread = buffer == 1000 ? 4 : buffer % 10 + 1;
        const TReply r = worker->Generic("Procesar", ProcesarInput(Day(2024, 1, 1), Day(2024, 3, 31), thread,
                                                                  host->SessionId(), 11, 10 + count, false, buffer));
        ASSERT_EQ(Marker(r.Data, "<%REGPROC%>"), QString::number(count)) << r.Error.toStdString();
        QSqlQuery q = H().Db().Exec("SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI FROM GN_RGPRO WHERE "
                                    "RMT_IPRO = ? AND RMT_THRD = ?",
                                    {host->SessionId(), thread});
        ASSERT_TRUE(q.next());
        ends.push_back({q.value(0).toDouble(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
                        q.value(4).toInt()});
    }
    QSqlQuery last = H().Db().Exec("SELECT M.COD_TERC, T.NOM_TERC, T.APE_TERC FROM NM_NCMOV M LEFT JOIN GN_TERCE T ON "
                                   "T.COD_TERC = M.COD_TERC WHERE M.COD_EMPR = 1 ORDER BY M.FEC_PROC, M.COD_TERC, "
                                   "M.RMT_MOVI LIMIT 1 OFFSET ?",
                                   {10 + count - 1});
    ASSERT_TRUE(last.next());
    EXPECT_EQ(ends[0].CodEmpl, last.value(0).toDouble());
    EXPECT_EQ(ends[0].NomEmpl, Trim(Trim(last.value(1).toString()) + ' ' + Trim(last.value(2).toString())));
    EXPECT_EQ(ends[0].Done, count);
    for (size_t i = 1; i < ends.size(); ++i) {
        TSeen e = ends[i];
        e.Description = ends[0].Description; // names the thread
        EXPECT_EQ(e, ends[0]) << i;
    }
}

} // namespace
