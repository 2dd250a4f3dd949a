/*
 * Checks how TDtmGnLibre builds, stores and deletes error log messages. The first tests compare
 * the message and SQL texts alone; the next ones record into the in-memory list CdsRptErrores,
 * also from several threads. The database tests start a log with InicLog or InicLogCache, record
 * through GrabarLog and GrabarLogQ2, and read GN_DLOGE back: direct mode appends to one row per
 * thread, while cache mode holds one row per message until the fiftieth or AplicarLogCache. The
 * last groups follow the statements sent under the MSSQL driver name and the results that the fake
 * application server returns for deletes.
 */
#include "FakeAppServer.h"
#include "SqlServerStandIn.h"
#include "framework/SQuery.h"
#include "genlib/UGnLibre.h"
#include "platform/DBClient.h"
#include "support/TestDatabases.h"

#include <QRegularExpression>

#include <thread>
#include <vector>

namespace {

// Reads by row index up to RecordCount instead of stepping with Next; an empty dataset gives an
// empty list.
QStringList Rows(TDataSet& ds, const QString& field)
{
    QStringList out;
    for (int i = 0; i < ds.RecordCount(); ++i)
        out << ds.FieldByName(field)->ValueAt(i).ToString();
    return out;
}

// ---------------------------------------------------------------- texts

struct CodeCase {
    const char* Name;
    Variant Code;
    // UTF-8 text, converted with fromUtf8 before it is compared.
    const char* Expected;
};

class CodeText : public FixedFormatSettings, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeText, CodeStandsBetweenTheBoldTags)
{
    EXPECT_EQ(TDtmGnLibre::TextoConCodigo(GetParam().Code, "msg"), QString::fromUtf8(GetParam().Expected));
}

// Numbers are rounded to a whole code, so 15.6 becomes 16, and numeric text goes the same way, so
// 0042 loses its zeros and becomes 42. Text that is no number stays as given, and Null leaves
// nothing before the colon.
INSTANTIATE_TEST_SUITE_P(Cases, CodeText,
                         ::testing::Values(CodeCase{"Integer", Variant(int32_t(15)), "<b>15:</b>  msg"},
                                           CodeCase{"WholeFloat", Variant(15.0), "<b>15:</b>  msg"},
                                           CodeCase{"RoundedFloat", Variant(15.6), "<b>16:</b>  msg"},
                                           CodeCase{"NumericText", Variant(QString("0042")), "<b>42:</b>  msg"},
                                           CodeCase{"Text", Variant(QString("E-12")), "<b>E-12:</b>  msg"},
                                           CodeCase{"Null", Null(), "<b>:</b>  msg"}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST(LogStoreTexts, SqlServerAndOracleStatementsAsTheyStand)
{
    // The comparison is exact, so blanks and CR LF count. MSSQL casts the stored text to
    // NVARCHAR(MAX) and joins with +, while the other names get the || form.
    EXPECT_EQ(TDtmGnLibre::TextoActualizarLog("MSSQL"),
              " UPDATE GN_DLOGE SET \r\n"
              " TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO \r\n"
              " WHERE COD_EMPR = :PSM_COD_EMPR \r\n"
              "   AND RMT_LOGP = :PIN_RMT_LOGP \r\n"
              "   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) \r\n"
              "   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) \r\n"
              "   AND RMT_THRD = :PIN_RMT_THRD \r\n");
    // The statement builders compare the driver name as reported.
    for (const char* other : {"ORA", "PG", "SQLITE", "mssql"})
        EXPECT_TRUE(TDtmGnLibre::TextoActualizarLog(other).contains(
            "\r\n TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO \r\n"))
            << other;
    EXPECT_EQ(TDtmGnLibre::TextoInsertarLog("ORA"),
              " INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, \r\n"
              "                       COD_EMPR, RMT_LOGP, COD_USUA, \r\n"
              "                       COD_PROG, FEC_PROC, \r\n"
              "                       RMT_THRD, TXT_ERRO  \r\n"
              ", RMT_ERRO \r\n"
              ") \r\n"
              " VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, \r\n"
              "         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, \r\n"
              "         :PST_COD_PROG, :PDT_FEC_PROC, \r\n"
              "         :PIN_RMT_THRD, :PST_TXT_ERRO  \r\n"
              ", :PIN_RMT_ERRO \r\n"
              ") \r\n");
    // Lower-case ora is not taken as Oracle here, so it gets the insert without RMT_ERRO, just as
    // MSSQL and PG do.
    for (const char* other : {"MSSQL", "PG", "ora"}) {
        EXPECT_FALSE(TDtmGnLibre::TextoInsertarLog(other).contains("RMT_ERRO")) << other;
        // The ten names are three audit columns, five key and date columns, the thread and the
        // text; RMT_ERRO would be the eleventh.
        EXPECT_EQ(SQuery::ParseStatement(TDtmGnLibre::TextoInsertarLog(other)).Names.size(), 10) << other;
    }
}

TEST(LogStoreTexts, CleanUpStatementsAsTheyStand)
{
    // Detail and header deletes share one condition and differ only in the table. Both trim and
    // upper-case column and parameter alike, so blanks or case in the caller's values do not
    // change which rows match.
    EXPECT_EQ(TDtmGnLibre::TextoBorrarDetalleLog(),
              " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
              "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
              "UPPER(RTRIM(:PST_COD_PROG))) ");
    EXPECT_EQ(TDtmGnLibre::TextoBorrarLog(),
              " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
              "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
              "UPPER(RTRIM(:PST_COD_PROG))) ");
    // This delete goes by RMT_IPRO instead of RMT_LOGP and compares without RTRIM, so trailing
    // blanks are not evened out by the statement.
    EXPECT_EQ(TDtmGnLibre::TextoBorrarRegistroProc(),
              " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND      "
              "  (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");
}

TEST(LogStoreTexts, SessionSettingsByUpperCasedDriver)
{
    const QStringList mssql{"SET NOCOUNT OFF", "SET DATEFORMAT dmy"};
    EXPECT_EQ(TDtmGnLibre::SentenciasConexion("MSSQL"), mssql);
    // Unlike the statement builders, SentenciasConexion accepts the driver name in any case: mssql
    // and Ora work as well as their upper-case forms.
    EXPECT_EQ(TDtmGnLibre::SentenciasConexion("mssql"), mssql);
    EXPECT_EQ(TDtmGnLibre::SentenciasConexion("Ora"),
              QStringList{"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"});
    EXPECT_TRUE(TDtmGnLibre::SentenciasConexion("PG").isEmpty());
    EXPECT_TRUE(TDtmGnLibre::SentenciasConexion("SQLITE").isEmpty());
}

// ---------------------------------------------------------------- client side

class ClientLog : public FixedFormatSettings {
protected:
    TDtmGnLibre lib{nullptr};
};

TEST_F(ClientLog, DriverPrefixesAreRemovedInAnyCaseWhereverTheyStand)
{
    lib.InicLog();
    EXPECT_FALSE(lib.gBoIndErro);
    // The second text shows three steps at once: the bracketed names go from the middle and the
    // end, DBO. goes from before the table name, and the outer blanks are trimmed, leaving "error
    // en GN_DLOGE".
    lib.GrabarLogQ2Cli("[Microsoft][ODBC][SQL Server]Violación de llave");
    lib.GrabarLogQ2Cli("  error en [sql server native client 11.0]DBO.GN_DLOGE [firedac][phys]  ");
    lib.GrabarLogCli(Variant(int32_t(7)), "  [Microsoft]fallo  ");
    EXPECT_TRUE(lib.gBoIndErro);
    EXPECT_EQ(Rows(*lib.CdsRptErrores, "TXT_ERRO"),
              (QStringList{"Violación de llave", "error en GN_DLOGE", "<b>7:</b>  fallo"}));
}

TEST_F(ClientLog, LongMessagesAreCutAndANewLogEmptiesTheList)
{
    lib.InicLog();
    lib.GrabarLogCli(Variant(QString("X")), QString(2000, 'a'));
    lib.GrabarLogQ2Cli(QString(1500, 'b'));
    ASSERT_EQ(lib.CdsRptErrores->RecordCount(), 2);
    const QStringList rows = Rows(*lib.CdsRptErrores, "TXT_ERRO");
    // The limit covers the whole text including the code: the bold tags, X, the colon and two
    // blanks take 11 characters, which leaves room for 1013 of the 2000.
    EXPECT_EQ(rows[0], ("<b>X:</b>  " + QString(2000, 'a')).left(1024));
    EXPECT_EQ(rows[1], QString(1024, 'b'));
    // A new start has to clear both the list and the error flag, or a second run would report the
    // messages of the first.
    lib.InicLog();
    EXPECT_EQ(lib.CdsRptErrores->RecordCount(), 0);
    EXPECT_FALSE(lib.gBoIndErro);
}

TEST_F(ClientLog, WorkerThreadsRecordWithoutLosingMessages)
{
    lib.InicLog();
    // Makes 1200 messages in all, 75 of each kind per thread, so that both recording methods
    // compete for the same list.
    constexpr int threads = 8, each = 150;
    std::vector<std::thread> workers;
    // The thread number is captured by value because the loop goes on changing t while the workers
    // run.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < each; ++i) {
                if (i % 2)
                    lib.GrabarLogQ2Cli(QString("hilo %1 mensaje %2").arg(t).arg(i));
                else
                    lib.GrabarLogCli(Variant(int32_t(t)), QString("mensaje %1").arg(i));
            }
        });
    // The list may be read only after every worker has ended; the joins also make their writes
    // visible to this thread.
    for (auto& w : workers)
        w.join();
    const QStringList rows = Rows(*lib.CdsRptErrores, "TXT_ERRO");
    ASSERT_EQ(rows.size(), threads * each);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < each; ++i) {
            const QString expected = i % 2 ? QString("hilo %1 mensaje %2").arg(t).arg(i)
                                           : QString("<b>%1:</b>  mensaje %2").arg(t).arg(i);
            // Thread and message number together make each text unique, so a count of 0 means a
            // lost message and 2 a doubled one. The order is left open because the threads
            // interleave.
            EXPECT_EQ(rows.count(expected), 1) << expected.toStdString();
        }
}

TEST_F(ClientLog, TitleLinesNeedTheFileOpen)
{
    // The file has not been opened yet, and the title must raise an error instead of vanishing.
    EXPECT_THROW(lib.GrabarTitulo("x"), EInOutError);
    QTemporaryDir dir;
    lib.gTxArcErro.setFileName(dir.filePath("titulo.txt"));
    ASSERT_TRUE(lib.gTxArcErro.open(QIODevice::WriteOnly));
    lib.GrabarTitulo("Proceso");
    lib.GrabarTitulo("Año");
    lib.gTxArcErro.close();
    QFile f(dir.filePath("titulo.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each title ends in a blank and CR LF, and ñ is written as the single byte F1 instead of the
    // two bytes UTF-8 would use.
    EXPECT_EQ(f.readAll(), QByteArray("Proceso \r\nA\xF1o \r\n"));
    TDateTime fin = 0;
    lib.CerrarLog(0, fin);
    // A TDateTime counts days, so 1.0 / 86400 allows one second between the closing time and now.
    EXPECT_NEAR(fin, Now(), 1.0 / 86400);
}

// ---------------------------------------------------------------- database side

class LogStoreDb : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // After a skip lib stays null and no statement is sent, so this check has to come before
        // both steps below.
        if (IsSkipped())
            return;
        DB->ExecSQL("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('ZNMICCRV', 'Interfaz')");
        lib = std::make_unique<TDtmGnLibre>(nullptr);
    }
    // Both modes start with the same key, session 900 of company 2, so tests can switch mode or
    // thread without changing the values they look for.
    void Start(bool cache, int32_t thread = 1)
    {
        if (cache)
            lib->InicLogCache("znmiccrv", 2, 900, DB.get(), "ADMIN", 45292, "", thread);
        else
            lib->InicLog("znmiccrv", 2, 900, DB.get(), "ADMIN", 45292, "", thread);
    }
    QStringList Texts(const QString& where = "1 = 1")
    {
        SQuery q;
        q.SetDatabase(DB.get());
        // RMT_ERRO gives the rows in the order they were inserted. The condition is pasted into
        // the statement as it stands, so it must be valid SQL on both engines.
        q.SetSQLText("SELECT TXT_ERRO FROM GN_DLOGE WHERE " + where + " ORDER BY RMT_ERRO");
        q.Open();
        return Rows(q, "TXT_ERRO");
    }
    int Count(const QString& table) { return Scalar("SELECT COUNT(*) FROM " + table).ToInt(); }

    std::unique_ptr<TDtmGnLibre> lib;
};

TEST_P(LogStoreDb, StartTakesTheProgramAsTheMasterHoldsIt)
{
    lib->gStCodUsua = "PREVIO";
    Start(false, 4);
    // The start was given znmiccrv; the upper-case form comes from the GN_PROGR row, so the lookup
    // ignores case and keeps the stored spelling.
    EXPECT_EQ(lib->gStCodProg, "ZNMICCRV");
    EXPECT_EQ(lib->gStCodUsua, "PREVIO"); // a user already set stays
    EXPECT_EQ(lib->gSmCodigoEmpresa, 2);
    EXPECT_EQ(lib->gInRmtLogP, 900);
    EXPECT_EQ(lib->gInRmtThrd, 4);
    EXPECT_DOUBLE_EQ(lib->gDtFecProc, 45292);
    // The lookup query has to be closed again once the code has been read.
    EXPECT_FALSE(lib->QryGnProgr->Active());
    EXPECT_FALSE(lib->gBoCacheLogErrores);
}

TEST_P(LogStoreDb, ProgramMissingFromTheMasterLeavesAnEmptyCode)
{
    lib->InicLog("   ", 2, 900, DB.get(), "ADMIN", 45292, "", 1); // the test program's name is not in the master
    EXPECT_EQ(lib->gStCodProg, "");
    lib->GrabarLogQ2("sin programa");
    // The message is still stored when the program is unknown; its row carries an empty code
    // instead of being refused.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_PROG = ''").ToInt(), 1);
}

TEST_P(LogStoreDb, DirectModeKeepsOneRowPerThreadWithMessagesJoinedByLineBreaks)
{
    Start(false, 1);
    lib->GrabarLog(Variant(int32_t(15)), "[Microsoft]primero");
    lib->GrabarLogQ2("segundo");
    EXPECT_TRUE(lib->gBoIndErro);
    // The thread is read from this field for each message, so changing it is enough to move on to
    // another row without a new start.
    lib->gInRmtThrd = 2;
    lib->GrabarLogQ2("otro hilo");
    // The first two messages share thread 1 and are joined by CR LF, with the driver prefix gone
    // and the code only before the first. Thread 2 gets its own row.
    EXPECT_EQ(Texts(), (QStringList{"<b>15:</b>  primero\r\nsegundo", "otro hilo"}));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = 2 AND RMT_LOGP = 900 AND COD_USUA = 'ADMIN' "
                     "AND COD_PROG = 'ZNMICCRV' AND ACT_ESTA = 'A' AND ACT_USUA = 'ADMIN'")
                  .ToInt(),
              2);
    EXPECT_NEAR(Scalar("SELECT FEC_PROC FROM GN_DLOGE WHERE RMT_THRD = 2").ToDateTime(), 45292, 1e-9);
}

TEST_P(LogStoreDb, InsertCutsTheTextButTheUpdateAppendsItWhole)
{
    Start(false);
    lib->GrabarLog(Variant(int32_t(1)), QString(1500, 'a'));
    lib->GrabarLog(Variant(int32_t(2)), QString(1500, 'b'));
    // The code and its tags take 11 of the 1024 characters, so 1013 of the 1500 remain.
    const QString first = ("<b>1:</b>  " + QString(1500, 'a')).left(1024);
    // The second message is appended to the existing row at its full 11 + 1500 characters. The row
    // therefore ends at 2537 characters, more than the 1024 allowed for the first one.
    EXPECT_EQ(Texts(), QStringList{first + "\r\n<b>2:</b>  " + QString(1500, 'b')});

    lib->gInRmtThrd = 9;
    lib->GrabarLogQ2(QString(1500, 'c')); // without a code nothing is cut
    EXPECT_EQ(Texts("RMT_THRD = 9"), QStringList{QString(1500, 'c')});
}

TEST_P(LogStoreDb, KeyMatchesIgnoreCaseAndTrailingBlanks)
{
    Start(false);
    lib->GrabarLogQ2("uno");
    // The second message uses the same user in other case and with blanks behind it. It must find
    // the first row and extend it; a stricter match would leave two rows.
    lib->gStCodUsua = "admin  ";
    lib->GrabarLogQ2("dos");
    EXPECT_EQ(Texts(), QStringList{"uno\r\ndos"});
}

TEST_P(LogStoreDb, CacheModeWritesEveryFiftiethRowAsABatch)
{
    Start(true);
    EXPECT_TRUE(lib->gBoCacheLogErrores);
    for (int i = 1; i <= 49; ++i)
        lib->GrabarLog(Variant(int32_t(i)), QString("m%1").arg(i));
    // Cached rows stay in memory: the table is still empty while ChangeCount shows 49 pending. The
    // next message is the fiftieth and sends them all, which takes the count back to 0.
    EXPECT_EQ(Count("GN_DLOGE"), 0);
    EXPECT_EQ(lib->QryInsGnDlogeCache->ChangeCount(), 49);
    lib->GrabarLogQ2("m50");
    EXPECT_EQ(Count("GN_DLOGE"), 50);
    EXPECT_EQ(lib->QryInsGnDlogeCache->ChangeCount(), 0);
    // Message 51 starts a new batch and would stay in memory without AplicarLogCache. Its text is
    // 1500 characters long and, having no code, is stored whole.
    lib->GrabarLogQ2(QString(1500, 'z'));
    lib->AplicarLogCache();
    const QStringList texts = Texts();
    ASSERT_EQ(texts.size(), 51);
    EXPECT_EQ(texts[0], "<b>1:</b>  m1");
    EXPECT_EQ(texts[49], "m50");
    EXPECT_EQ(texts[50], QString(1500, 'z'));
    lib->AplicarLogCache(); // nothing pending: nothing written twice
    EXPECT_EQ(Count("GN_DLOGE"), 51);
}

TEST_P(LogStoreDb, DirectFailuresCarryTheGrabarLogPrefix)
{
    Start(false);
    lib->GrabarLogQ2("antes");
    // The first message was written, so only the second meets the missing table. Its error must
    // carry the prefix and still name the table the engine complained about.
    DB->ExecSQL("DROP TABLE GN_DLOGE");
    try {
        lib->GrabarLogQ2("después");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Error GrabarLog: ")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("GN_DLOGE", Qt::CaseInsensitive)) << e.Message().toStdString();
    }
}

TEST_P(LogStoreDb, ACachedBatchThatFailsStaysWholeAndRaises)
{
    Start(true);
    for (int i = 0; i < 3; ++i)
        lib->GrabarLogQ2("x");
    // The table is renamed, not dropped, so that it can come back and the same pending rows can be
    // applied again.
    DB->ExecSQL("ALTER TABLE GN_DLOGE RENAME TO GN_DLOGX");
    EXPECT_THROW(lib->AplicarLogCache(), Exception);
    // A failed apply must leave all three changes pending; marking them as done would lose them,
    // and the retry below would write fewer than three rows.
    EXPECT_EQ(lib->QryInsGnDlogeCache->ChangeCount(), 3);
    DB->ExecSQL("ALTER TABLE GN_DLOGX RENAME TO GN_DLOGE");
    lib->AplicarLogCache();
    EXPECT_EQ(Count("GN_DLOGE"), 3);
}

TEST_P(LogStoreDb, DirectModeNeedsTheParameterisedStart)
{
    lib->InicLog();
    // The plain start does not tell the log which database to use, so each child query is given
    // one by hand. The error expected below then does not come from a query without a connection.
    for (SQuery* q : lib->findChildren<SQuery*>())
        q->SetDatabase(DB.get());
    try {
        lib->GrabarLogQ2("x");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Error GrabarLog: ")) << e.Message().toStdString();
    }
}

TEST_P(LogStoreDb, CleanUpDeletesOnlyTheSessionsRowsThroughTheServer)
{
    auto state = std::make_shared<TFakeServerState>();
    // The fake server runs its deletes on the test database, so their effect can be checked in the
    // tables as well as in the recorded calls.
    state->Db = DB.get();
    auto cnx = ConnectFakeServer(state);
    Start(false);
    lib->GrabarLogQ2("mía");
    // Only the session number changes, which puts a second row in GN_DLOGE that matches the first
    // on every other key column; the clean-up must leave it alone.
    lib->gInRmtLogP = 901;
    lib->GrabarLogQ2("otra sesión");
    DB->ExecSQL("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD) VALUES (2, 900, 'ADMIN', "
                "'ZNMICCRV', 1)");
    DB->ExecSQL("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD) VALUES (2, 900, 'ADMIN', "
                "'ZNMICCRV', 1)");

    // User and program are passed in lower case with blanks around them, yet the server must
    // receive ADMIN and ZNMICCRV, as checked below.
    lib->LimpiarLogErrores(cnx.get(), 2, 900, " admin ", "znmiccrv ");
    EXPECT_EQ(Texts(), QStringList{"otra sesión"});
    EXPECT_EQ(Count("GN_LOGPR"), 0);
    // Details go first and the header second, one server call for each delete.
    ASSERT_EQ(state->EjecutarSQLCalls.size(), 2);
    const QVector<Variant>& first = state->EjecutarSQLCalls[0];
    // The statement comes first, followed by its four parameters in the order company, session,
    // user, program.
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[0].ToString(), TDtmGnLibre::TextoBorrarDetalleLog());
    // The variant types are checked as well as the values: the company travels as a small integer
    // and the session as a full one.
    EXPECT_EQ(VarType(first[1]), varSmallint);
    EXPECT_EQ(VarType(first[2]), varInteger);
    EXPECT_EQ(first[3].ToString(), "ADMIN");
    EXPECT_EQ(first[4].ToString(), "ZNMICCRV");
    EXPECT_EQ(state->EjecutarSQLCalls[1][0].ToString(), TDtmGnLibre::TextoBorrarLog());

    lib->LimpiarRegistroProc(cnx.get(), 2, 900, "ADMIN", "ZNMICCRV");
    EXPECT_EQ(Count("GN_RGPRO"), 0);
    ASSERT_EQ(state->EjecutarSQLCalls.size(), 3);
    EXPECT_EQ(state->EjecutarSQLCalls[2][0].ToString(),
              " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND      "
              "  (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");
}

// Runs each LogStoreDb test on both engines, so the statements used in them must be understood by
// both.
ZENTAR_BOTH_ENGINES(LogStoreDb);

// ---------------------------------------------------------------- SQL Server's session settings

class LogStoreSqlServer : public FixedFormatSettings {
protected:
    void SetUp() override
    {
        FixedFormatSettings::SetUp();
        fresh.Configure(db);
        // The tables live in SQLite, but the connection reports itself as MSSQL, which sends the
        // log down its SQL Server path. The name is set before Open so that the connection opens
        // under it.
        db.SetDriverName("MSSQL");
        db.Open();
        TFreshDatabase::CreateLibraryTables(db);
        db.ExecSQL("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('ZNMICCRV', 'Interfaz')");
    }
    void Start(bool cache)
    {
        if (cache)
            lib.InicLogCache("znmiccrv", 2, 900, &db, "ADMIN", 45292, "", 1);
        else
            lib.InicLog("znmiccrv", 2, 900, &db, "ADMIN", 45292, "", 1);
        // Forgets the statements of the start itself, so that Sent shows only what the messages
        // cause.
        standIn.Clear();
    }
    // The statements sent since the last look: session settings whole, the
    // others as their verb and table.
    QStringList Sent()
    {
        static const QRegularExpression table("\\b(?:FROM|INTO|UPDATE)\\s+(\\w+)",
                                              QRegularExpression::CaseInsensitiveOption);
        QStringList out;
        for (const QString& sql : standIn.Statements()) {
            // Line breaks and repeated blanks become single blanks, so the verb is everything
            // before the first one and the log's indented statements compare easily.
            const QString s = sql.simplified();
            const QRegularExpressionMatch m = table.match(s);
            // An insert into GN_DLOGE becomes "INSERT GN_DLOGE". Session settings are kept whole,
            // as is a statement in which no table is found.
            out << (s.startsWith("SET ") || !m.hasMatch() ? s : s.section(' ', 0, 0) + ' ' + m.captured(1).toUpper());
        }
        standIn.Clear();
        return out;
    }

    // Members are destroyed in reverse order: lib goes first, then the connection, and only then
    // the database files and the recorder that they rely on.
    TSqlServerStandIn standIn;
    TFreshDatabase fresh{TTestEngine::SQLite};
    SDatabase db;
    TDtmGnLibre lib{nullptr};
};

TEST_F(LogStoreSqlServer, EveryMessageEndsWithNoCountOnInDirectAndCacheMode)
{
    const QString on = "SET NOCOUNT ON";
    Start(false);
    lib.GrabarLogQ2("directo");
    // The first direct message looks for its row, finds none and inserts it, with NOCOUNT off
    // during the work and on again at the end.
    EXPECT_EQ(Sent().join(" | ").toStdString(), "SET NOCOUNT OFF | SELECT GN_DLOGE | INSERT GN_DLOGE | SET NOCOUNT ON");

    Start(true);
    lib.GrabarLog(Variant(int32_t(1)), "en caché");
    EXPECT_EQ(Sent().join(" | ").toStdString(), "SELECT GN_DLOGE | SET NOCOUNT ON"); // the cache opens empty
    // Messages 2 to 49 only add to memory, so each of the 48 sends nothing but the closing
    // setting.
    for (int i = 2; i <= 49; ++i)
        lib.GrabarLogQ2("en caché");
    EXPECT_EQ(Sent().join(" | ").toStdString(), QStringList(48, on).join(" | ").toStdString());
    lib.GrabarLogQ2("el quincuagésimo");
    const QStringList batch = Sent();
    // The fiftieth message sends one insert per cached row, but the setting is restored once,
    // after the last insert.
    EXPECT_EQ(batch.count("INSERT GN_DLOGE"), 50);
    EXPECT_EQ(batch.count(on), 1);
    EXPECT_EQ(batch.last().toStdString(), on.toStdString()) << batch.join(" | ").toStdString();
    EXPECT_EQ(lib.QryInsGnDlogeCache->ChangeCount(), 0);
}

// Whatever happened before, the setting is restored; the failure itself
// comes through unchanged.
TEST_F(LogStoreSqlServer, AFailingBatchStillEndsWithNoCountOn)
{
    Start(true);
    for (int i = 1; i <= 49; ++i)
        lib.GrabarLogQ2("x");
    db.ExecSQL("ALTER TABLE GN_DLOGE RENAME TO GN_DLOGX");
    // Throws away the statements up to here, including the rename, so that the check below sees
    // only what the failing message sent.
    Sent();
    try {
        lib.GrabarLogQ2("x");
        FAIL() << "no error";
    } catch (const Exception& e) {
        // In cache mode the error arrives without the prefix that direct mode adds.
        EXPECT_FALSE(e.Message().startsWith("Error GrabarLog: ")) << e.Message().toStdString();
    }
    const QStringList sent = Sent();
    // Calling last on an empty list is not allowed, so the test stops here if nothing was sent.
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().toStdString(), "SET NOCOUNT ON") << sent.join(" | ").toStdString();
    // The message that triggered the batch is kept with the 49 before it, so nothing recorded is
    // lost by the failure.
    EXPECT_EQ(lib.QryInsGnDlogeCache->ChangeCount(), 50);
}

struct CleanupCase {
    const char* Name;
    Variant Result;
    // True when the clean-up is expected to raise for this result.
    bool Fails;
};

class CleanupResult : public FixedFormatSettings, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(CleanupResult, OnlyResultOneIsAFailure)
{
    auto state = std::make_shared<TFakeServerState>();
    // No database is set here: the fake server answers with the forced result, so only the
    // handling of that value is tested.
    state->ResultadoForzado = true;
    state->Resultado = GetParam().Result;
    state->Error = "sin permiso";
    auto cnx = ConnectFakeServer(state);
    TDtmGnLibre lib(nullptr);
    struct Op {
        std::function<void()> Run;
        const char* Prefix;
        // The log clean-up makes two calls when all goes well but must stop after a failing first
        // one, so 1 holds for both operations.
        int CallsOnFailure;
    };
    const Op ops[] = {
        {[&] { lib.LimpiarLogErrores(cnx.get(), 1, 2, "u", "p"); }, "Error al Borrar el Detalle del Log de Errores: ", 1},
        {[&] { lib.LimpiarRegistroProc(cnx.get(), 1, 2, "u", "p"); }, "Error al Borrar el Registro del Proceso: ", 1}};
    for (const Op& op : ops) {
        // Both operations share the same state, so the calls of the first must not count for the
        // second.
        state->EjecutarSQLCalls.clear();
        if (GetParam().Fails) {
            try {
                op.Run();
                FAIL() << "no error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QString(op.Prefix) + "sin permiso");
            }
            EXPECT_EQ(state->EjecutarSQLCalls.size(), op.CallsOnFailure);
        } else {
            EXPECT_NO_THROW(op.Run());
        }
    }
}

// A result of 2 or an empty one passes as success; only the value 1 raises, with the server's
// error text after the prefix.
INSTANTIATE_TEST_SUITE_P(Cases, CleanupResult,
                         ::testing::Values(CleanupCase{"One", Variant(int32_t(1)), true},
                                           CleanupCase{"Zero", Variant(int32_t(0)), false},
                                           CleanupCase{"Two", Variant(int32_t(2)), false},
                                           CleanupCase{"Empty", Unassigned(), false}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST(CleanupResultSecond, TheHeaderDeleteFailsWithItsOwnText)
{
    auto state = std::make_shared<TFakeServerState>();
    TFreshDatabase fresh(TTestEngine::SQLite);
    SDatabase db;
    fresh.Configure(db);
    db.Open();
    // Only the four columns used by the delete's condition are needed, which lets the first delete
    // succeed on an empty table.
    db.ExecSQL("CREATE TABLE GN_DLOGE (COD_EMPR SMALLINT, RMT_LOGP INTEGER, COD_USUA VARCHAR(8), COD_PROG VARCHAR(8))");
    state->Db = &db; // GN_LOGPR is missing: the second delete fails
    auto cnx = ConnectFakeServer(state);
    TDtmGnLibre lib(nullptr);
    try {
        lib.LimpiarLogErrores(cnx.get(), 1, 2, "u", "p");
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The prefix tells the two deletes apart: the detail delete speaks of "el Detalle del
        // Log", this one of "el Log".
        EXPECT_TRUE(e.Message().startsWith("Error al Borrar el Log de Errores: ")) << e.Message().toStdString();
    }
}

} // namespace
