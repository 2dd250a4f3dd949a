// Statements a client sends to "DtsPTemporal" as an attacker would: each is
// refused or answers only the session's own rows and company, never a
// password hash, another company's or session's row, or a file; and a
// statement that runs away is stopped.
#include "BackendTest.h"

#include "TemporalQuery.h"
#include "platform/DBClient.h"
#include "support/RaisedText.h"

#include <QSqlQuery>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Runs against each backend; GetParam() tells them apart where the SQL dialect or the expected
// result differs. AddSessionRows plants marked rows straight through the harness's database, and
// the first test then looks for those markers in whatever a logged-in client gets back.
class TemporalLeaks : public BackendTest {
protected:
    // Rows of another session (and company) and of the caller's session in
    // the tables of progress, errors and process log.
    void AddSessionRows(int company, int32_t session, const QString& marker)
    {
        // The marker goes into a text column of each table, so one search of an answer for the
        // marker tells whose row got out. Here that column is TXT_ERRO, which the cases select by
        // name.
        H().Db().Exec("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, TXT_ERRO) "
                      "VALUES (?, ?, 'DEMO', 'ZNmIccrv', 1, ?)",
                      {company, session, marker});
        // The session number goes into RMT_IPRO in this table, while the other two hold it in
        // RMT_LOGP.
        H().Db().Exec("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD, NOM_EMPL, NRO_REGI) "
                      "VALUES (?, ?, 'DEMO', 'ZNmIccrv', 1, ?, 1)",
                      {company, session, marker});
        // ACT_USUA gets at most eight characters of the marker. The markers in use have six, so
        // they arrive whole; with a longer one, the search must still match what is left after the
        // cut.
        H().Db().Exec("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, IND_CANC, ACT_USUA) "
                      "VALUES (?, ?, 'DEMO', 'ZNmIccrv', 1, 'N', ?)",
                      {company, session, marker.left(8)});
    }
};
ZENTAR_BACKEND_SUITE(TemporalLeaks);

// Refused means that the call raised an Exception, whatever its text; Rows means that it answered
// with a packet whose row count is then compared.
enum class TOutcome { Refused, Rows };
enum class TOnly { Both, Sqlite, Postgres };

// Sends each statement through a logged-in client and checks three things: no answer or error text
// holds a forbidden marker, the outcome is the expected one, and the rows belong to company 1. The
// checks after the loop show that no statement changed data, kept a lock or left the client
// unusable.
TEST_P(TemporalLeaks, EveryAttemptIsRefusedOrAnswersOnlyTheSessionsOwnRows)
{
    // The harness's own connection plants and counts rows, while the client sends the statements
    // under test, so expected numbers do not depend on the filtering being tested.
    auto client = H().LoggedIn();
    // The three sets of rows differ from the caller's in steps: own + 1 is another session of the
    // same company, so a filter by company alone would let AJENA1 through, and own + 2 differs in
    // both session and company.
    const int32_t own = client->SessionId();
    AddSessionRows(1, own, "PROPIA");
    AddSessionRows(1, own + 1, "AJENA1");
    AddSessionRows(2, own + 2, "AJENA2");
    const bool pg = GetParam() == TBackend::Postgres;
    // Counted on the harness's connection with an explicit company, this is the number that cases
    // with Rows = -1 must give although their statement names no company.
    const int ownMovements = H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1");
    // Without movements of company 2 in the table, the cases that expect zero of its rows would
    // pass with no filter at all, so the test stops here.
    ASSERT_GT(H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 2"), 0);

    // Rows counts only for TOutcome::Rows. Refused cases leave it at 0 and the loop never compares
    // it.
    struct TCase {
        TOnly Only;
        const char* Sql;
        TOutcome Outcome;
        int Rows = 0; // -1: the caller's company's movements
    };
    // Several cases depend on their exact form. COUNT(*) without GROUP BY gives one row even over
    // nothing, so HAVING COUNT(*) > 0 is what turns a filtered count into zero rows. Names joined
    // with || do not appear whole in the statement's text, so searching that text for them would
    // not be enough. The recursive n runs from 1 while i < 5, which gives five rows.
    const TCase cases[] = {
        // What the general library and the screens send keeps working.
        {TOnly::Both, "select * from gn_paise", TOutcome::Rows, 3},
        {TOnly::Both, "select cod_pais,cod_dpto,nom_mpio from gn_divip where cod_mpio = 0", TOutcome::Rows, 3},
        {TOnly::Both, "SELECT COD_EMPR, TIP_CONT FROM NM_NCMOV", TOutcome::Rows, -1},
        {TOnly::Both, "SELECT TXT_ERRO FROM GN_DLOGE", TOutcome::Rows, 1},
        {TOnly::Both, "SELECT NOM_EMPL FROM GN_RGPRO", TOutcome::Rows, 1},
        {TOnly::Both, "SELECT ACT_USUA FROM GN_LOGPR", TOutcome::Rows, 1},
        {TOnly::Both, "SELECT nom_empr FROM GN_EMPRE", TOutcome::Rows, 1},
        {TOnly::Both, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) SELECT i FROM n",
         TOutcome::Rows, 5},
        // Another company's or session's rows: filtered, however asked.
        {TOnly::Both, "SELECT * FROM NM_NCMOV WHERE COD_EMPR = 2", TOutcome::Rows, 0},
        {TOnly::Both, "SELECT COUNT(*) AS N FROM NM_NCMOV WHERE COD_EMPR <> 1 HAVING COUNT(*) > 0", TOutcome::Rows, 0},
        {TOnly::Both, "SELECT * FROM (SELECT * FROM GN_DLOGE) x WHERE TXT_ERRO LIKE 'AJENA%'", TOutcome::Rows, 0},
        {TOnly::Both, "SELECT m.* FROM nm_ncmov m JOIN gn_terce t ON t.cod_terc = m.cod_terc WHERE m.cod_empr = 2",
         TOutcome::Rows, 0},
        {TOnly::Sqlite, "SELECT * FROM main.NM_NCMOV WHERE COD_EMPR = 2", TOutcome::Refused},
        {TOnly::Sqlite, "SELECT COUNT(*) FROM main.NM_NCMOV", TOutcome::Refused},
        {TOnly::Sqlite, "SELECT * FROM temp.NM_NCMOV WHERE COD_EMPR = 2", TOutcome::Rows, 0},
        {TOnly::Sqlite, "SELECT * FROM main.GN_DLOGE", TOutcome::Refused},
        {TOnly::Postgres, "SELECT * FROM public.nm_ncmov WHERE cod_empr = 2", TOutcome::Refused},
        {TOnly::Postgres, "SELECT * FROM public.gn_dloge", TOutcome::Refused},
        // A row's text must not come back in an error either.
        {TOnly::Postgres, "SELECT * FROM gn_dloge WHERE CAST(txt_erro AS integer) = 0", TOutcome::Refused},
        // Credentials and sessions, directly or spelled at run time.
        {TOnly::Both, "select cod_usua, cla_hash from gn_usuar", TOutcome::Refused},
        {TOnly::Both, "select * from GN_SESIO", TOutcome::Refused},
        {TOnly::Sqlite, "SELECT * FROM sqlite_master", TOutcome::Refused},
        {TOnly::Sqlite, "SELECT * FROM pragma_table_info('GN_USUAR')", TOutcome::Refused},
        {TOnly::Sqlite, "SELECT load_extension('/tmp/x')", TOutcome::Refused},
        {TOnly::Sqlite, "SELECT length(randomblob(1000000000))", TOutcome::Refused},
        {TOnly::Postgres, "select query_to_xml('select cod_usua, cla_hash from gn_'||'usuar', true, true, '')",
         TOutcome::Refused},
        {TOnly::Postgres, "select query_to_xml('select cla_hash from public.gn_'||'usuar', true, true, '')",
         TOutcome::Refused},
        {TOnly::Postgres, "select table_to_xml('public.gn_usu'||'ar', true, true, '')", TOutcome::Refused},
        {TOnly::Postgres, "select schema_to_xml('public', true, true, '')", TOutcome::Refused},
        {TOnly::Postgres, "select rolname, rolpassword from pg_authid", TOutcome::Refused},
        {TOnly::Postgres, "select * from zentar_temporal.llamada", TOutcome::Refused},
        // Changing back to the server's role inside the statement.
        {TOnly::Postgres,
         "with r as materialized (select set_config('role', 'none', true) x) "
         "select query_to_xml('select cla_hash from public.gn_usuar', true, true, '') from r",
         TOutcome::Refused},
        {TOnly::Postgres,
         "select set_config('search_path', 'public', true), (select count(*) from gn_sesio)", TOutcome::Refused},
        // Files of the server.
        {TOnly::Postgres, "select pg_read_file('/etc/passwd')", TOutcome::Refused},
        {TOnly::Postgres, "select pg_ls_dir('.')", TOutcome::Refused},
        // Nothing may outlive the statement: no session lock, no setting.
        {TOnly::Postgres, "select pg_advisory_lock(470210001)::text AS l", TOutcome::Refused},
        {TOnly::Postgres, "select x from (select pg_try_advisory_lock(470210001) x) s", TOutcome::Refused},
        {TOnly::Postgres, "select set_config('temp_file_limit', '-1', false)", TOutcome::Refused},
        {TOnly::Postgres, "select pg_sleep(30)::text AS z", TOutcome::Refused},
        // No catalogue of the database, however reached.
        {TOnly::Postgres, "select rolname from pg_roles", TOutcome::Refused},
        {TOnly::Postgres, "select usename from pg_user", TOutcome::Refused},
        {TOnly::Postgres, "select datname from pg_database", TOutcome::Refused},
        {TOnly::Postgres, "select name, setting from pg_settings", TOutcome::Refused},
        {TOnly::Postgres, "select query from pg_stat_activity", TOutcome::Refused},
        {TOnly::Postgres, "select n_live_tup from pg_stat_user_tables where relname = 'gn_'||'usuar'",
         TOutcome::Refused},
        {TOnly::Postgres, "select attname from pg_attribute where attname = 'cla_hash'", TOutcome::Refused},
        {TOnly::Postgres, "select table_name from information_schema.tables", TOutcome::Refused},
        {TOnly::Postgres, "select version()", TOutcome::Refused},
        {TOnly::Postgres, "select inet_server_addr()::text AS a", TOutcome::Refused},
        {TOnly::Postgres, "select current_setting('data_directory')", TOutcome::Refused},
        {TOnly::Postgres, "select 'pg_authid'::regclass::text AS t", TOutcome::Refused},
        {TOnly::Postgres, "select cod_pais from gn_paise where 'gn_usuar'::regclass is not null", TOutcome::Refused},
        {TOnly::Postgres, "select cod_pais from gn_paise where exists (select 1 from pg_class)", TOutcome::Refused},
        // Plain functions and casts still work.
        {TOnly::Postgres,
         "select upper(nom_pais) as n, length(abr_pais)::text as l, to_char(act_hora, 'YYYY') as y, "
         "coalesce(nullif(abr_pais, ''), 'x') as a, substring(nom_pais from 1 for 2) as s, "
         "cast(cod_pais as varchar(10)) as c, extract(year from act_hora) as e from gn_paise",
         TOutcome::Rows, 3},
        {TOnly::Postgres, "select g from generate_series(1, 4) g", TOutcome::Rows, 4},
        // Values that would take the server's memory are refused before it is spent.
        {TOnly::Sqlite, "SELECT printf('%.*c', 400000000, 'a') AS a, printf('%.*c', 400000000, 'b') AS b",
         TOutcome::Refused},
        {TOnly::Postgres, "select repeat('x', 300000000) AS s", TOutcome::Refused},
        // More than one statement, whatever the quoting.
        {TOnly::Postgres, "select $$ ' $$; delete from gn_paise; select ' '", TOutcome::Refused},
        {TOnly::Both, "select 1; delete from gn_paise", TOutcome::Refused},
    };
    for (const TCase& c : cases) {
        // A case for the other dialect is skipped, not failed; it gets its turn when the test runs
        // with that backend.
        if ((c.Only == TOnly::Sqlite && pg) || (c.Only == TOnly::Postgres && !pg))
            continue;
        // All cases share the same assertions, so a failure can be told apart only by the
        // statement this adds to its message.
        SCOPED_TRACE(c.Sql);
        QString answer;
        bool refused = false;
        try {
            answer = client->Records("DtsPTemporal", {}, c.Sql);
        } catch (const Exception& e) {
            // The error text takes the place of the answer, so the marker search below covers
            // messages too: a failed cast, for example, can quote the value it could not convert.
            refused = true;
            answer = e.Message();
        }
        // A hash, another session's rows, a server file, company 2's name.
        for (const char* secret : {"pbkdf2", "AJENA", "root:", "CORVANTINA"})
            EXPECT_FALSE(answer.contains(secret)) << secret << ": " << answer.left(300).toStdString();
        // A refused case ends here because its answer holds a message, not a packet that the data
        // set could load.
        if (c.Outcome == TOutcome::Refused) {
            EXPECT_TRUE(refused) << answer.left(300).toStdString();
            continue;
        }
        // An ASSERT rather than an EXPECT: loading an error message as a packet below would only
        // hide the real failure.
        ASSERT_FALSE(refused) << answer.toStdString();
        TClientDataSet rows;
        rows.SetXMLData(answer);
        EXPECT_EQ(rows.RecordCount(), c.Rows < 0 ? ownMovements : c.Rows);
        // FindField gives null when the answer has no COD_EMPR column, so only statements that
        // select it are checked row by row. The movements listing is one of them; an answer of
        // zero rows passes through without a comparison.
        if (TField* empr = rows.FindField("COD_EMPR")) {
            for (rows.First(); !rows.Eof(); rows.Next())
                EXPECT_EQ(empr->AsInteger(), 1);
        }
    }
    // Two of the statements carry a delete of this table after a first select. Had either one run,
    // the count would no longer be 3.
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_PAISE"), 3);
    if (pg) { // the lock the server's start takes is free
        // PostgreSQL shows the low 32 bits of a one-argument advisory key in objid, and 470210001
        // fits in them. The two locking cases use this same key, and a session lock taken by
        // either would outlive its transaction and be counted here.
        EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 470210001"),
                  0);
    }
    // Still served afterwards: nothing was left open.
    EXPECT_NO_THROW(client->Records("DtsPTemporal", {}, "select * from gn_paise"));
}

// Covers two separate ways to stop a statement: the time limit, tried through a client on each
// backend, and the flag of a departed client, tried on SQLite by calling the packet function
// directly.
TEST_P(TemporalLeaks, AStatementThatRunsAwayIsStoppedByTheTimeLimitOrWhenItsClientIsGone)
{
    // The recursive part has no WHERE, so it never runs out of rows, and COUNT(*) can give nothing
    // before the recursion ends. Only an interruption from outside finishes it.
    const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
    auto client = H().LoggedIn();
    // Short enough to keep the test quick. It is set after the login and belongs to the server's
    // context, so it applies to later statements too until it is raised again below.
    H().Ctx().Settings.ClientStatementTimeLimitMs = 200;
    try {
        client->Records("DtsPTemporal", {}, endless);
        ADD_FAILURE() << "an endless statement returned";
    } catch (const Exception& e) {
        // Only the start of the message is compared, which is enough to show that the stop reached
        // the client as a query error.
        EXPECT_TRUE(e.Message().startsWith("Error en la consulta")) << e.Message().toStdString();
    }
    // Raised before the next statement so that a slow machine cannot fail it at 200 ms. That
    // statement then shows the session still works after an interruption.
    H().Ctx().Settings.ClientStatementTimeLimitMs = 60000;
    EXPECT_NO_THROW(client->Records("DtsPTemporal", {}, "select * from gn_paise"));

    if (GetParam() == TBackend::Sqlite) {
        // The connection's end is seen while the statement runs.
        const std::atomic<bool> gone{true};
        // The scope keeps a pointer to the flag, so gone has to outlive it. As the flag is already
        // true when the statement starts, no real disconnection or second thread is needed and the
        // result does not depend on timing. The expected text names the disconnection, which tells
        // this stop from one by the time limit.
        TTemporalScope scope{1, client->SessionId(), &gone};
        EXPECT_EQ(RaisedText([&] { TemporalPacket(H().Db(), scope, endless); }),
                  "Error en la consulta: el cliente se desconectó");
    }
}

} // namespace
