/*
 * Follows SQuery from statement text to stored rows: named placeholders become question marks, the
 * prefix of a name fixes the type it is bound as, rows come back as typed fields, and cached rows
 * are written as one batch. The parsing, prefix and value checks need no database. The SQueryDb
 * tests start from an empty T_PRUEB, and their Insert helper goes through SQuery itself, so the
 * reading tests rest on bound writes too. The last tests use SDatabase objects of their own whose
 * Open must fail.
 */
#include "framework/SQuery.h"
#include "framework/SqlValues.h"
#include "support/TestDatabases.h"

#include <QSqlQuery>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Text is the statement expected after parsing, and Names has one entry for each question mark, in
// order. Name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct ParseCase {
    const char* Name;
    const char* Sql;
    const char* Text;
    QStringList Names;
};

class SQueryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SQueryParse, PlaceholdersOnlyOutsideLiteralsCastsAndComments)
{
    const auto parsed = SQuery::ParseStatement(QString::fromUtf8(GetParam().Sql));
    EXPECT_EQ(parsed.Text, QString::fromUtf8(GetParam().Text));
    EXPECT_EQ(parsed.Names, GetParam().Names);
}

// A name used twice yields two question marks and is listed twice, because values are bound by
// position. A doubled quote does not end a literal, a double colon is a cast, and a line comment
// ends at its newline, so :P_W after both comments still counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQueryParse,
    ::testing::Values(
        ParseCase{"Plain", "SELECT * FROM T WHERE A = :PSM_A AND B=:PST_B", "SELECT * FROM T WHERE A = ? AND B=?",
                  {"PSM_A", "PST_B"}},
        ParseCase{"Repeated", "X = :P_A OR Y = :P_A", "X = ? OR Y = ?", {"P_A", "P_A"}},
        ParseCase{"Literal", "SELECT ':NOT' || :P_X FROM T", "SELECT ':NOT' || ? FROM T", {"P_X"}},
        ParseCase{"DoubledQuote", "SELECT 'it''s :NO' , :P_Y", "SELECT 'it''s :NO' , ?", {"P_Y"}},
        ParseCase{"Cast", "SELECT A::TEXT, :P_Z", "SELECT A::TEXT, ?", {"P_Z"}},
        ParseCase{"Comments", "SELECT 1 -- :NO\n/* :NO */ , :P_W", "SELECT 1 -- :NO\n/* :NO */ , ?", {"P_W"}},
        ParseCase{"TimeText", "SELECT '10:30' , :PDT_D", "SELECT '10:30' , ?", {"PDT_D"}}),
    [](const auto& i) { return std::string(i.param.Name); });

// Case does not matter and neither does an underscore after the prefix, as PSTCODPROG shows. A
// bare "PST" with nothing behind it has no type, nor has the plain P_ prefix.
TEST(SQueryPrefix, NameFixesBindingType)
{
    EXPECT_EQ(SQuery::PrefixType("PSM_COD_EMPR"), ftSmallint);
    EXPECT_EQ(SQuery::PrefixType("PIN_RMT_LOGP"), ftInteger);
    EXPECT_EQ(SQuery::PrefixType("pst_cod_usua"), ftString);
    EXPECT_EQ(SQuery::PrefixType("PDT_FEC_PROC"), ftDateTime);
    EXPECT_EQ(SQuery::PrefixType("PSTCODPROG"), ftString);
    EXPECT_EQ(SQuery::PrefixType("P_COD_EMPR"), ftUnknown);
    EXPECT_EQ(SQuery::PrefixType("PST"), ftUnknown);
}

TEST(SqlValues, DateTimeRoundTripsToTheMillisecond)
{
    // Day zero, noon, one second before midnight, one second after it, and a negative value. The
    // tolerance of 1e-8 days is 0.864 ms, so an error of a whole millisecond fails.
    for (const TDateTime d : {0.0, 45292.5, 45292.999988426, 36526.000011574, -1.25}) {
        const QDateTime q = DateTimeToQt(d);
        EXPECT_NEAR(QDateTimeToDateTime(q), d, 1e-8) << d;
    }
    EXPECT_EQ(DateTimeToQt(45292.75).toString("yyyy-MM-dd HH:mm:ss"), "2024-01-01 18:00:00");
}

TEST(SqlValues, OutOfRangeForTheParameterTypeIsRefused)
{
    // 40000 is above the smallint maximum of 32767 and must raise, not wrap to a negative number;
    // the minimum -32768 still passes. A fraction is rounded, not cut, so 15.6 gives 16, and null
    // stays null.
    EXPECT_THROW(VariantToSql(Variant(int32_t(40000)), ftSmallint, "PSM_X"), Exception);
    EXPECT_EQ(VariantToSql(Variant(int32_t(-32768)), ftSmallint, "PSM_X").toInt(), -32768);
    EXPECT_EQ(VariantToSql(Variant(15.6), ftInteger, "PIN_X").toInt(), 16);
    EXPECT_TRUE(VariantToSql(Null(), ftInteger, "PIN_X").isNull());
}

class SQueryDb : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped())
            return;
        // NOT NULL on COD_EMPR is what makes the incomplete row of the failing batch fail.
        DB->ExecSQL("CREATE TABLE T_PRUEB (COD_EMPR SMALLINT NOT NULL, RMT_NUME INTEGER, NOM_PRUE VARCHAR(20), "
                    "FEC_PRUE TIMESTAMP, VAL_PRUE DOUBLE PRECISION, TXT_PRUE TEXT)");
    }

    // Writes one row through bound parameters. P_VAL and P_TXT have no type prefix, so nothing in
    // their names fixes a type. Their values are the same in every row: 2.5 and a text of 3000
    // characters, long enough to show a memo being cut.
    void Insert(int16_t empr, const Variant& nume, const Variant& nom, const Variant& fec)
    {
        SQuery q;
        q.SetDatabase(DB.get());
        q.SetSQLText("INSERT INTO T_PRUEB (COD_EMPR, RMT_NUME, NOM_PRUE, FEC_PRUE, VAL_PRUE, TXT_PRUE) "
                     "VALUES (:PSM_COD_EMPR, :PIN_RMT_NUME, :PST_NOM_PRUE, :PDT_FEC_PRUE, :P_VAL, :P_TXT)");
        q.ParamByName("PSM_COD_EMPR")->SetValue(Variant(int32_t(empr)));
        q.ParamByName("PIN_RMT_NUME")->SetValue(nume);
        q.ParamByName("PST_NOM_PRUE")->SetValue(nom);
        q.ParamByName("PDT_FEC_PRUE")->SetValue(fec);
        q.ParamByName("P_VAL")->SetValue(Variant(2.5));
        q.ParamByName("P_TXT")->SetValue(Variant(QString(3000, 'x')));
        // The row count is both returned and kept for RowsAffected.
        EXPECT_EQ(q.ExecSQL(), 1);
        EXPECT_EQ(q.RowsAffected(), 1);
    }
};

TEST_P(SQueryDb, OpenReadsTypedRowsWithBoundParameters)
{
    // The quotes inside the text would break the statement if the value were pasted into it and
    // not bound.
    Insert(3, Variant(int32_t(7)), Variant(QString("uno 'dos'")), Variant::FromDate(45292.75));
    Insert(3, Null(), Null(), Null());
    // Another company's row, which the WHERE must leave out: two of the three rows remain.
    Insert(4, Variant(int32_t(9)), Variant(QString("otro")), Variant::FromDate(45000));

    SQuery q;
    q.SetDatabase(DB.get());
    q.SetSQLText("SELECT COD_EMPR, RMT_NUME, NOM_PRUE, FEC_PRUE, VAL_PRUE, TXT_PRUE FROM T_PRUEB "
                 "WHERE COD_EMPR = :PSM_COD_EMPR ORDER BY RMT_NUME");
    q.ParamByName("PSM_COD_EMPR")->SetAsString("3"); // the prefix decides how it is bound
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("COD_EMPR")->DataType(), ftSmallint);
    EXPECT_EQ(q.FieldByName("RMT_NUME")->DataType(), ftInteger);
    EXPECT_EQ(q.FieldByName("NOM_PRUE")->DataType(), ftString);
    // The declared length of VARCHAR(20) has to come through the driver.
    EXPECT_EQ(q.FieldByName("NOM_PRUE")->Size(), 20);
    EXPECT_EQ(q.FieldByName("FEC_PRUE")->DataType(), ftDateTime);
    EXPECT_EQ(q.FieldByName("TXT_PRUE")->DataType(), ftMemo);
    // Nulls first on SQLite, last on PostgreSQL.
    if (q.FieldByName("RMT_NUME")->IsNull())
        q.Next();
    EXPECT_EQ(q.FieldByName("RMT_NUME")->AsInteger(), 7);
    EXPECT_EQ(q.FieldByName("NOM_PRUE")->AsString(), "uno 'dos'");
    EXPECT_NEAR(q.FieldByName("FEC_PRUE")->AsDateTime(), 45292.75, 1e-8);
    EXPECT_DOUBLE_EQ(q.FieldByName("VAL_PRUE")->AsFloat(), 2.5);
    EXPECT_EQ(q.FieldByName("TXT_PRUE")->AsString().size(), 3000);
}

TEST_P(SQueryDb, NullParametersBindAsNull)
{
    Insert(3, Null(), Null(), Null());
    // A null stored as 0 or as an empty text would make this count 0.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB WHERE RMT_NUME IS NULL AND NOM_PRUE IS NULL AND FEC_PRUE IS NULL")
                  .ToInt(),
              1);
}

TEST_P(SQueryDb, ChangedTextRefreshesParametersKeepingValuesOfSameName)
{
    SQuery q;
    q.SetDatabase(DB.get());
    q.SetSQLText("SELECT * FROM T_PRUEB WHERE COD_EMPR = :PSM_COD_EMPR");
    q.ParamByName("PSM_COD_EMPR")->SetValue(Variant(int32_t(5)));
    // The new text puts PIN_N first, so PSM_COD_EMPR moves from index 0 to index 1. It keeps its 5
    // because values are carried over by name, not by position, while the new PIN_N starts as
    // null.
    q.SetSQLText("SELECT * FROM T_PRUEB WHERE RMT_NUME = :PIN_N AND COD_EMPR = :PSM_COD_EMPR");
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.Params()[0]->Name(), "PIN_N");
    EXPECT_EQ(q.ParamByName("PSM_COD_EMPR")->AsInteger(), 5);
    EXPECT_TRUE(q.ParamByName("PIN_N")->IsNull());
    // An unknown name raises; callers do not have to test for a null pointer.
    EXPECT_THROW(q.ParamByName("PSM_OTRO"), Exception);
}

TEST_P(SQueryDb, DatabaseErrorsCarryTheDatabaseText)
{
    SQuery q;
    q.SetDatabase(DB.get());
    q.SetSQLText("SELECT NO_SUCH_COLUMN FROM T_PRUEB");
    try {
        q.Open();
        FAIL() << "no error";
    } catch (const Exception& e) {
        // Compared without regard to case because PostgreSQL folds unquoted names to lower case.
        EXPECT_TRUE(e.Message().contains("no_such_column", Qt::CaseInsensitive)) << e.Message().toStdString();
    }
    EXPECT_FALSE(q.Active());
    // A query that was never given a database raises as well.
    SQuery none;
    EXPECT_THROW(none.Open(), Exception);
}

TEST_P(SQueryDb, ChrJoinsLines)
{
    // Statements that build line breaks with CHR must give the same characters on both engines.
    EXPECT_EQ(Scalar("SELECT 'a' || CHR(13)||CHR(10) || 'b'").ToString(), QString("a\r\nb"));
}

TEST_P(SQueryDb, CachedRowsAreInsertedTogetherAndForgottenOnCommit)
{
    SQuery q;
    q.SetDatabase(DB.get());
    q.SetCachedUpdates(true);
    // The condition is never true: the query opens with its fields but no rows, so the appended
    // rows are the whole content.
    q.SetSQLText("SELECT COD_EMPR, RMT_NUME, NOM_PRUE, FEC_PRUE FROM T_PRUEB WHERE 1 = 0");
    q.Open();
    for (int i = 1; i <= 3; ++i) {
        q.Append();
        q.FieldByName("COD_EMPR")->SetAsInteger(1);
        q.FieldByName("RMT_NUME")->SetAsInteger(i);
        q.FieldByName("NOM_PRUE")->SetAsString(QString("fila %1").arg(i));
        q.FieldByName("FEC_PRUE")->SetAsDateTime(45292.25);
        q.Post();
    }
    EXPECT_EQ(q.ChangeCount(), 3);
    // Post only records a row in memory; the table stays empty until ApplyUpdates.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 0);
    // Returns the number of rows that failed, 0 here.
    EXPECT_EQ(q.ApplyUpdates(-1), 0) << q.LastApplyError().toStdString();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 3);
    EXPECT_NEAR(Scalar("SELECT FEC_PRUE FROM T_PRUEB WHERE RMT_NUME = 2").ToDateTime(), 45292.25, 1e-8);
    // Empties the list of changes. The second ApplyUpdates then has nothing to send, and the table
    // stays at three rows and does not grow to six.
    q.CommitUpdates();
    EXPECT_EQ(q.ChangeCount(), 0);
    EXPECT_EQ(q.ApplyUpdates(-1), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 3);
}

TEST_P(SQueryDb, AFailingCachedRowRollsBackTheWholeBatchAndKeepsItPending)
{
    SQuery q;
    q.SetDatabase(DB.get());
    q.SetCachedUpdates(true);
    q.SetSQLText("SELECT COD_EMPR, RMT_NUME FROM T_PRUEB WHERE 1 = 0");
    q.Open();
    q.Append();
    q.FieldByName("COD_EMPR")->SetAsInteger(1);
    q.Post();
    q.Append(); // COD_EMPR is required
    q.FieldByName("RMT_NUME")->SetAsInteger(2);
    q.Post();
    // Only the second row fails, so the result is 1, yet the valid first row is undone with it:
    // the table holds 0 rows. Both stay pending, so ChangeCount is still 2 and the caller may
    // correct and apply again, or cancel.
    EXPECT_EQ(q.ApplyUpdates(-1), 1);
    EXPECT_FALSE(q.LastApplyError().isEmpty());
    EXPECT_EQ(q.ChangeCount(), 2);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_PRUEB").ToInt(), 0);
    // The failed batch must end the transaction it ran in, or later work on this connection would
    // fall into it.
    EXPECT_FALSE(DB->InTransaction());
    q.CancelUpdates();
    EXPECT_EQ(q.ChangeCount(), 0);
}

TEST_P(SQueryDb, GeneratedKeysAreLeftToTheDatabase)
{
    SQuery q;
    q.SetDatabase(DB.get());
    q.SetCachedUpdates(true);
    // RMT_ERRO is in the SELECT, so the query has a field for it, but the database assigns its
    // value.
    q.SetSQLText("SELECT RMT_ERRO, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD FROM GN_DLOGE WHERE 1 = 0");
    q.Open();
    EXPECT_TRUE(q.AutoGenerated("RMT_ERRO"));
    EXPECT_FALSE(q.AutoGenerated("COD_EMPR"));
    // Both rows leave RMT_ERRO unset. Two distinct keys in the table show that the insert did not
    // send the empty field as a value.
    for (int i = 0; i < 2; ++i) {
        q.Append();
        q.FieldByName("COD_EMPR")->SetAsInteger(1);
        q.FieldByName("RMT_LOGP")->SetAsInteger(1);
        q.FieldByName("COD_USUA")->SetAsString("U");
        q.FieldByName("COD_PROG")->SetAsString("P");
        q.FieldByName("RMT_THRD")->SetAsInteger(0);
        q.Post();
    }
    ASSERT_EQ(q.ApplyUpdates(-1), 0) << q.LastApplyError().toStdString();
    EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT RMT_ERRO) FROM GN_DLOGE").ToInt(), 2);
}

TEST_P(SQueryDb, EachThreadUsesItsOwnConnectionAndTransaction)
{
    // Held open on the main thread while the others work, so a thread that shared its connection
    // would find itself in a transaction.
    DB->StartTransaction();
    EXPECT_TRUE(DB->InTransaction());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            try {
                if (DB->InTransaction())
                    ++failures;
                SQuery q;
                q.SetDatabase(DB.get());
                q.SetSQLText("SELECT :PIN_X + 1");
                // Each thread binds a different number, so a mixed-up result is noticed: the
                // thread with t = 2 expects 3.
                q.ParamByName("PIN_X")->SetAsInteger(t);
                q.Open();
                if (q.Fields()[0]->AsInteger() != t + 1)
                    ++failures;
            } catch (const Exception&) {
                // Caught and counted here, since an exception leaving a thread's function would
                // end the whole test program.
                ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    // The other threads have come and gone, and the main thread's transaction is still its own to
    // end.
    DB->Rollback();
    EXPECT_FALSE(DB->InTransaction());
}

TEST_P(SQueryDb, ClosedDatabaseRefusesWork)
{
    DB->Close();
    EXPECT_FALSE(DB->Connected());
    // After Close a statement must raise and not quietly connect again; only Open makes the
    // database usable.
    EXPECT_THROW(DB->ExecSQL("SELECT 1"), Exception);
    DB->Open();
    EXPECT_EQ(Scalar("SELECT 1").ToInt(), 1);
}

ZENTAR_BOTH_ENGINES(SQueryDb);

TEST(SDatabase, FailedLoginNamesNoPassword)
{
    if (!PostgresConfigured())
        GTEST_SKIP();
    SDatabase db;
    TFreshDatabase fresh(TTestEngine::Postgres);
    fresh.Configure(db);
    // Set after Configure, which would otherwise overwrite it. The server must check passwords,
    // because one that lets everybody in would accept this login and fail the test.
    db.SetPassword("Secreto-Que-No-Se-Muestra");
    try {
        db.Open();
        FAIL() << "login accepted";
    } catch (const Exception& e) {
        // Part of the password is enough to look for, so a shortened copy in the message would be
        // found too.
        EXPECT_FALSE(e.Message().contains("Secreto")) << e.Message().toStdString();
    }
    EXPECT_FALSE(db.Connected());
}

TEST(SDatabase, EnginesThatDoNotRunHereFailClearly)
{
    for (const char* driver : {"MSSQL", "ORA", "DB2"}) {
        // A new object for each driver, so no state of a failed Open carries over to the next.
        SDatabase db;
        db.SetDriverName(driver);
        EXPECT_THROW(db.Open(), Exception) << driver;
        EXPECT_FALSE(db.Connected());
    }
}

} // namespace
