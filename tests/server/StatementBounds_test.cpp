// What one statement sent to "DtsPTemporal" may make the server spend:
// temporary space, memory for a value and for the result, statements at
// once. Each attack is refused with its own error at a small limit, and the
// server answers another client during and after it.
#include "BackendTest.h"

#include "StatementGate.h"
#include "platform/com/ComThread.h"
#include "support/Eventually.h"
#include "support/RaisedText.h"

#include <QFile>
#include <QRegularExpression>

#include <future>
#include <thread>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// A field of /proc/self/status or /proc/self/io, in bytes.
int64_t ProcField(const char* file, const char* field)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(f.readAll());
    const QRegularExpression re(QStringLiteral("^%1:\\s*(\\d+)( kB)?").arg(QLatin1String(field)),
                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toLongLong() * (m.captured(2).isEmpty() ? 1 : 1024);
}

// The process's peak resident size starts again from what it holds now.
void ResetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

class StatementBounds : public BackendTest {
protected:
    void TearDown() override
    {
        if (!H().Skipped())
            H().Ctx().Settings = FSaved;
    }
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped())
            return;
        FSaved = H().Ctx().Settings;
    }
    bool Pg() const { return GetParam() == TBackend::Postgres; }
    TSettings& Settings() { return H().Ctx().Settings; }

    // Runs the attack on its own client while another client is served; the
    // attack's error.
    std::string AttackWhileAnotherIsServed(const QString& sql)
    {
        auto attacker = H().LoggedIn();
        auto other = H().LoggedIn();
        std::future<QString> attack =
            std::async(std::launch::async, [&] {
                const TComInitializer com;
                return RaisedText([&] { attacker->Records("DtsPTemporal", {}, sql); });
            });
        // During: once the statement runs (or has already ended), another is served.
        EXPECT_TRUE(Eventually([&] {
            return H().Ctx().Statements.Running() > 0
                || attack.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        EXPECT_NO_THROW(other->Records("DtsPGnEmpre", {{"COD_EMPR", Variant(int16_t(1))}}));
        const QString error = attack.get();
        // After: the same client and the other are served again.
        EXPECT_NO_THROW(attacker->Records("DtsPTemporal", {}, "select * from gn_paise"));
        EXPECT_NO_THROW(other->Records("DtsPTemporal", {}, "select * from gn_paise"));
        return error.toStdString();
    }

private:
    TSettings FSaved;
};
ZENTAR_BACKEND_SUITE(StatementBounds);

TEST_P(StatementBounds, TheTemporarySpaceOfOneStatementIsCapped)
{
    Settings().StatementTempBytes = int64_t(1) << 20;
    const QString filler = QString(200, QLatin1Char('x'));
    // A DISTINCT over endless rows (SQLite), a sort of many rows (PostgreSQL).
    const QString sql = Pg() ? QStringLiteral("select g, md5(g::text) || '%1' AS s from generate_series(1, 100000000) g "
                                              "order by md5(g::text)")
                                   .arg(filler)
                             : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) "
                                              "SELECT count(DISTINCT '%1' || i) AS c FROM n")
                                   .arg(filler);
    const int64_t writtenBefore = ProcField("/proc/self/io", "wchar");
    EXPECT_EQ(AttackWhileAnotherIsServed(sql), "Error en la consulta: se superó el límite de espacio temporal de 1 MB");
    // SQLite writes its temporary files from this process: a little over the cap.
    if (!Pg()) {
        EXPECT_LT(ProcField("/proc/self/io", "wchar") - writtenBefore, int64_t(8) << 20);
    }
}

TEST_P(StatementBounds, AValueOrRowPastItsLimitIsRefusedBeforeTheServerHoldsIt)
{
    Settings().StatementValueBytes = int64_t(1) << 20;
    // Doubles a text until it is 2 MiB (PostgreSQL) or far beyond (SQLite).
    const QString sql = QStringLiteral("WITH RECURSIVE s(v, i) AS (SELECT 'x', 1 UNION ALL SELECT v || v, i + 1 "
                                       "FROM s WHERE i < %1) SELECT v FROM s")
                            .arg(Pg() ? 22 : 40);
    const int64_t resident = ProcField("/proc/self/status", "VmRSS");
    ResetPeakMemory();
    EXPECT_EQ(AttackWhileAnotherIsServed(sql), "Error en la consulta: un valor o una fila supera el límite de 1 MB");
    const int64_t peak = ProcField("/proc/self/status", "VmHWM");
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer keeps freed memory in quarantine
    if (resident > 0 && peak > 0) {
        EXPECT_LT(peak - resident, int64_t(64) << 20);
    }
#endif
}

TEST_P(StatementBounds, AResultPastItsLimitIsRefusedWhileItIsRead)
{
    Settings().StatementResultBytes = int64_t(1) << 20;
    const QString sql = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                                       "SELECT i, '%1' AS s FROM n")
                            .arg(QString(50, QLatin1Char('y')));
    EXPECT_EQ(AttackWhileAnotherIsServed(sql), "Error en la consulta: el resultado supera el límite de 1 MB");
    // Under the limit the same rows come back.
    EXPECT_NO_THROW(H().LoggedIn()->Records("DtsPTemporal", {}, QString(sql).replace("200000", "1000")));
}

TEST_P(StatementBounds, PastTheServersStatementsAtOnceAnotherIsRefusedAndAGoneClientsStatementStops)
{
    Settings().StatementsAtOnce = 1;
    const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) AS c FROM n";
    auto running = H().LoggedIn();
    auto other = H().LoggedIn();
    std::future<QString> first = std::async(std::launch::async, [&] {
        const TComInitializer com;
        return RaisedText([&] { running->Records("DtsPTemporal", {}, endless); });
    });
    ASSERT_TRUE(Eventually([&] { return H().Ctx().Statements.Running() == 1; }));
    EXPECT_EQ(RaisedText([&] { other->Records("DtsPTemporal", {}, "select * from gn_paise"); }).toStdString(),
              "Error en la consulta: el servidor ya ejecuta 1 consultas a la vez; intente de nuevo en unos momentos");
    EXPECT_NO_THROW(other->Records("DtsPGnEmpre", {{"COD_EMPR", Variant(int16_t(1))}}));
    // The client goes away: its statement stops in the database at once.
    running->Close();
    EXPECT_EQ(first.get().toStdString(), "Error en la consulta: el cliente se desconectó");
    EXPECT_EQ(H().Ctx().Statements.Running(), 0);
    if (Pg()) {
        EXPECT_TRUE(Eventually([&] {
            return H().ScalarInt("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' "
                                 "AND query LIKE '%zentar_consulta()%' AND pid <> pg_backend_pid()")
                == 0;
        }));
    }
    EXPECT_NO_THROW(other->Records("DtsPTemporal", {}, "select * from gn_paise"));
}

TEST(StatementGate, OneSessionPastItsLimitIsRefusedWhileOthersRun)
{
    TStatementGate gate;
    const TStatementGate::TPass a = gate.Enter(7, 3, 1);
    EXPECT_EQ(RaisedText([&] { gate.Enter(7, 3, 1); }),
              "Error en la consulta: la sesión ya ejecuta 1 consulta(s) a la vez; espere a que termine");
    {
        const TStatementGate::TPass b = gate.Enter(8, 3, 1);
        const TStatementGate::TPass c = gate.Enter(9, 3, 1);
        EXPECT_EQ(gate.Running(), 3);
        EXPECT_EQ(RaisedText([&] { gate.Enter(10, 3, 1); }),
                  "Error en la consulta: el servidor ya ejecuta 3 consultas a la vez; intente de nuevo en unos momentos");
    }
    EXPECT_EQ(gate.Running(), 1);
    EXPECT_NO_THROW(gate.Enter(8, 3, 1));
    EXPECT_NO_THROW(gate.Enter(7, 3, 2));
}

} // namespace

namespace {

// The deployment's user: no superuser, so it may not set temp_file_limit
// itself. Without a limit from an administrator no statement runs; with one
// no looser than the server's, the attack stops at it.
TEST(StatementBoundsWithoutSuperuser, TheTemporarySpaceIsTheAdministratorsLimitOrNoStatementRuns)
{
    if (!TestPostgres())
        GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
    FormatSettings = TFormatSettings::Invariant();
    {
        TServerHarness h(TBackend::Postgres, {TPlainRole{}});
        const QString refused = RaisedText([&] { h.LoggedIn()->Records("DtsPTemporal", {}, "select * from gn_paise"); });
        EXPECT_TRUE(refused.startsWith("Consulta no permitida: la base de datos no limita el espacio temporal"))
            << refused.toStdString();
        EXPECT_TRUE(refused.contains("SET temp_file_limit = '262144kB'")) << refused.toStdString();
        EXPECT_EQ(h.ScalarInt("SELECT COUNT(*) FROM GN_PAISE"), 3) << "other providers still answer";
    }
    TServerHarness h(TBackend::Postgres, {TPlainRole{{"temp_file_limit = '1MB'"}}});
    h.Ctx().Settings.StatementTempBytes = int64_t(1) << 20;
    auto client = h.LoggedIn();
    EXPECT_NO_THROW(client->Records("DtsPTemporal", {}, "select * from gn_paise"));
    EXPECT_EQ(RaisedText([&] {
                  client->Records("DtsPTemporal", {},
                                  "select g, md5(g::text) AS s from generate_series(1, 100000000) g order by md5(g::text)");
              }).toStdString(),
              "Error en la consulta: se superó el límite de espacio temporal de 1 MB");
    // A looser limit of the database than the server's is no limit.
    h.Ctx().Settings.StatementTempBytes = int64_t(512) << 10;
    EXPECT_TRUE(RaisedText([&] { client->Records("DtsPTemporal", {}, "select * from gn_paise"); })
                    .startsWith("Consulta no permitida: la base de datos no limita"));
    EXPECT_EQ(h.ScalarInt("SELECT COUNT(*) FROM pg_roles WHERE rolname = current_user AND NOT rolsuper"), 1);
}

} // namespace
