/*
 * Exercises the query, text, catalogue, look-up and settings helpers of TDtmGnLibre. The
 * re-running tests work on a small table on both engines, while the catalogue tests go through the
 * in-process fake server, whose shared state shows how many requests were made and what was sent.
 * The text and look-up tests need no database, and the settings tests write their own Textos.ini
 * below a temporary ZENTAR_HOME. The fixtures build their module as a member, so each test starts
 * with a fresh one and nothing loaded.
 */
#include "FakeAppServer.h"
#include "framework/SClientDataSet.h"
#include "framework/SQuery.h"
#include "genlib/UGnLibre.h"
#include "platform/DBClient.h"
#include "platform/DataSetModel.h"
#include "support/TestDatabases.h"

#include <QApplication>
#include <QDir>
#include <QTableView>

namespace {

// ---------------------------------------------------------------- re-running queries

class ReQueryDb : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip raised in the base's SetUp ends that function alone, so the derived one has to
        // look for it before it uses DB.
        if (IsSkipped())
            return;
        DB->ExecSQL("CREATE TABLE T_CONSU (COD_EMPR SMALLINT, NOM_CONS VARCHAR(10))");
        DB->ExecSQL("INSERT INTO T_CONSU VALUES (1, 'a')");
        DB->ExecSQL("INSERT INTO T_CONSU VALUES (1, 'b')");
        DB->ExecSQL("INSERT INTO T_CONSU VALUES (2, 'c')");
        // The name matters: the message about an unassigned parameter quotes it.
        q.SetName("QryConsu");
        q.SetDatabase(DB.get());
        q.SetSQLText("SELECT NOM_CONS FROM T_CONSU WHERE COD_EMPR = :PSM_COD_EMPR AND NOM_CONS >= :PST_DESDE "
                     "ORDER BY NOM_CONS");
        // Counts real openings, which is how the tests tell a reopened query from one that was
        // merely moved to its first record.
        q.AfterOpen = [this](TDataSet*) { ++opens; };
    }
    SQuery q;
    int opens = 0;
    TDtmGnLibre lib{nullptr};
};

TEST_P(ReQueryDb, SameValuesOnAnOpenQueryOnlyMoveToTheFirstRecord)
{
    lib.ReConsultar(&q, {Variant(int32_t(1)), Variant(QString("a"))});
    ASSERT_EQ(opens, 1);
    EXPECT_EQ(q.RecordCount(), 2);
    // Leaves the first record, so that RecNo 1 after the next call proves a move.
    q.Last();
    // The company is now a 16-bit 1 where it was a 32-bit 1 before. The comparison goes by value,
    // so this still counts as the same and opens stays at 1.
    lib.ReConsultar(&q, {Variant(int16_t(1)), Variant(QString("a"))});
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(q.RecNo(), 1);
    // The last argument forces a reopening although the values are unchanged, for callers who need
    // fresh rows.
    lib.ReConsultar(&q, {Variant(int32_t(1)), Variant(QString("a"))}, true);
    EXPECT_EQ(opens, 2);
    // Changing one value is enough to reopen. Company 2 has the single row 'c', so the new rows
    // are recognisable.
    lib.ReConsultar(&q, {Variant(int32_t(2)), Variant(QString("a"))});
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(q.FieldByName("NOM_CONS")->AsString(), "c");
    // A null value fails the same-values test and keeps the earlier value.
    lib.ReConsultar(&q, {Null(), Variant(QString("a"))});
    EXPECT_EQ(opens, 4);
    EXPECT_EQ(q.FieldByName("NOM_CONS")->AsString(), "c");
}

TEST_P(ReQueryDb, AParameterNeverAssignedIsNamedByPositionAndQuery)
{
    try {
        // The null is the second value and nothing was assigned before, so there is no earlier
        // value to keep. The message counts from 1 and says parameter 2.
        lib.ReConsultar(&q, {Variant(int32_t(1)), Null()});
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "No se ha asignado el parámetro 2 de la consulta QryConsu");
    }
    EXPECT_FALSE(q.Active());
    // The check comes before the opening: the query was not opened at all.
    EXPECT_EQ(opens, 0);
    // Three values for two parameters are refused; a surplus is not silently dropped.
    EXPECT_THROW(lib.ReConsultar(&q, {Variant(int32_t(1)), Variant(QString("a")), Variant(int32_t(3))}), Exception);
}

TEST_P(ReQueryDb, OrderingIsReplacedOrRemoved)
{
    q.SetSQLText("SELECT NOM_CONS, COD_EMPR FROM T_CONSU\nORDER BY NOM_CONS");
    lib.VerOrden(&q, "cod_empr DESC, T_CONSU.NOM_CONS asc");
    // The old clause is cut at the words ORDER BY and the new one added after a blank, so the line
    // break before it stays. The string list ends each line with CR LF. Company 2 sorts first in
    // descending order, hence 'c' as the first record.
    EXPECT_EQ(q.SQL().Text(), "SELECT NOM_CONS, COD_EMPR FROM T_CONSU\r\n ORDER BY cod_empr DESC, T_CONSU.NOM_CONS asc\r\n");
    ASSERT_TRUE(q.Active());
    EXPECT_EQ(q.FieldByName("NOM_CONS")->AsString(), "c");
    lib.VerOrden(&q, "  "); // the text before ORDER BY stays as written, its blank included
    EXPECT_EQ(q.SQL().Text(), "SELECT NOM_CONS, COD_EMPR FROM T_CONSU\r\n \r\n");
    EXPECT_TRUE(q.Active());
}

TEST_P(ReQueryDb, AnOrderingThatIsNotAColumnListIsRefusedWithTheQueryClosed)
{
    q.SetSQLText("SELECT NOM_CONS FROM T_CONSU ORDER BY NOM_CONS");
    // Opened beforehand, so that the closed state checked below can come only from VerOrden.
    q.Open();
    const QString before = q.SQL().Text();
    EXPECT_THROW(lib.VerOrden(&q, "NOM_CONS; DROP TABLE T_CONSU"), Exception);
    EXPECT_FALSE(q.Active());
    // The refused ordering leaves the SQL as it was, so the query can be opened again with its
    // former order.
    EXPECT_EQ(q.SQL().Text(), before);
    // Three rows are what SetUp inserted: the second statement in the ordering was not run.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_CONSU").ToInt(), 3);
}

ZENTAR_BOTH_ENGINES(ReQueryDb);

TEST(ReQueryTypes, ValuesAreAssignedByTheDeclaredTypeElseByTheirOwnKind)
{
    TFreshDatabase fresh(TTestEngine::SQLite);
    SDatabase db;
    fresh.Configure(db);
    db.Open();
    SQuery q;
    q.SetDatabase(&db);
    // Three groups of parameters. The first four have a prefix that tells the type, P_F to P_H get
    // a declared type below, and P_I to P_L have neither and depend on the kind of value passed.
    q.SetSQLText("SELECT :PSM_A, :PIN_B, :PST_C, :PDT_D, :P_F, :P_G, :P_H, :P_I, :P_J, :P_K, :P_L");
    q.ParamByName("P_F")->SetDataType(ftFloat);
    q.ParamByName("P_G")->SetDataType(ftDate);
    q.ParamByName("P_H")->SetDataType(ftWord);
    TDtmGnLibre lib(nullptr);
    // The values are given in other kinds than their targets where a conversion is to be seen: the
    // text "7" becomes a smallint, 7.0 an integer, 15 the text "15", and 3 the double 3.0.
    lib.ReConsultar(&q, {Variant(QString("7")), Variant(7.0), Variant(int32_t(15)), Variant::FromDate(45292.5),
                         Variant(int32_t(3)), Variant::FromDate(45292.75), Variant(2.0), Variant(int16_t(4)),
                         Variant(uint8_t(5)), Variant::FromDate(45000.25), Variant(int64_t(1) << 40)});
    struct Expect {
        const char* Name;
        TVarType Type;
        Variant Value;
    };
    // The ftDate parameter loses its time, 45292.75 becoming 45292, while the PDT_ one keeps the
    // half day of 45292.5. Without a type, a 16-bit number stays smallint, a byte widens to
    // integer, a date keeps its fraction, and 2 to the 40th stays 64-bit because it does not fit
    // in 32.
    const Expect expected[] = {{"PSM_A", varSmallint, Variant(int16_t(7))},
                               {"PIN_B", varInteger, Variant(int32_t(7))},
                               {"PST_C", varOleStr, Variant(QString("15"))},
                               {"PDT_D", varDate, Variant::FromDate(45292.5)},
                               {"P_F", varDouble, Variant(3.0)},
                               {"P_G", varDate, Variant::FromDate(45292)},
                               {"P_H", varInteger, Variant(int32_t(2))},
                               {"P_I", varSmallint, Variant(int16_t(4))},
                               {"P_J", varInteger, Variant(int32_t(5))},
                               {"P_K", varDate, Variant::FromDate(45000.25)},
                               {"P_L", varInt64, Variant(int64_t(1) << 40)}};
    for (const Expect& e : expected) {
        const Variant& v = q.ParamByName(e.Name)->Value();
        // The type is checked apart from the value, so a right number in a wrong type is reported
        // as such.
        EXPECT_EQ(VarType(v), e.Type) << e.Name;
        EXPECT_TRUE(v == e.Value) << e.Name << " " << VarDebugText(v).toStdString();
    }
}

// ---------------------------------------------------------------- texts

struct WhereCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, as GoogleTest requires, and must be unique in the list.
    const char* Name;
    const char* Command;
    const char* Where;
};

class WhereClause : public ::testing::TestWithParam<WhereCase> {};

TEST_P(WhereClause, FromWhereToJustBeforeTheGroupingOrOrdering)
{
    TClientDataSet ds;
    ds.SetCommandText(QString::fromUtf8(GetParam().Command));
    TDtmGnLibre lib(nullptr);
    EXPECT_EQ(lib.SentenciaWhere(&ds), QString::fromUtf8(GetParam().Where));
}

// The result runs from WHERE to the cut, less the one character before the cut. That is the
// closing line break when nothing follows, as in "where a = 1\n", or the blank before GROUP or
// ORDER. With both clauses the cut is at ORDER BY, so the grouping stays in. Keywords match in any
// letter case, and the text comes back as it was written.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhereClause,
    ::testing::Values(WhereCase{"NoWhere", "select * from t\r\n", ""},
                      WhereCase{"LastCharacterDropped", "select * from t where a = 1\n", "where a = 1"},
                      WhereCase{"GroupBy", "select a from t Where a > 1 group by a\n", "Where a > 1"},
                      WhereCase{"OrderWins", "select a from t where a > 1 GROUP BY a ORDER BY a",
                                "where a > 1 GROUP BY a"},
                      WhereCase{"OrderBy", "select a from t where b = 'x' order by a", "where b = 'x'"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(OrderList, OnlyColumnsCommasAndDirections)
{
    // A column may carry one qualifier and one direction, in any letter case and with blanks
    // around the commas.
    for (const char* ok : {"A", "a desc", "T.A ASC, B", " COD_EMPR , NOM_CONS DESC ", "_x1"})
        EXPECT_TRUE(TDtmGnLibre::OrdenValido(ok)) << ok;
    // Among the refusals are a column number, a trailing comma, a second direction and a second
    // qualifier. DESCX fails because a direction must be a whole word, and an empty text is not a
    // list at all.
    for (const char* bad : {"", "A;", "A DESC DESC", "1", "A, ", "(SELECT 1)", "A -- x", "A.B.C", "A + B", "'A'",
                            "A NULLS FIRST", "A DESCX"})
        EXPECT_FALSE(TDtmGnLibre::OrdenValido(bad)) << bad;
}

struct WordsCase {
    const char* Name;
    const char* Phrase;
    QStringList Words;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, BlanksSeparateAndRunsGiveNoEmptyWords)
{
    TDtmGnLibre lib(nullptr);
    EXPECT_EQ(lib.SepararPalabras(QString::fromUtf8(GetParam().Phrase)), GetParam().Words);
}

// The blank alone separates, so "a\tb" stays one word. A piece that holds nothing but a tab is
// still dropped: "a \t b" splits into three pieces and gives two words.
INSTANTIATE_TEST_SUITE_P(Cases, Words,
                         ::testing::Values(WordsCase{"Runs", "  uno   dos", {"uno", "dos"}},
                                           WordsCase{"Empty", "", {}}, WordsCase{"Blanks", "    ", {}},
                                           WordsCase{"TabsStay", "a\tb c", {"a\tb", "c"}},
                                           WordsCase{"Trailing", "fin ", {"fin"}},
                                           WordsCase{"TabOnlyWord", "a \t b", {"a", "b"}}),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- catalogues

class CatalogDb : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped())
            return;
        // Zeros in the lower codes mark a row's level: 57, 5, 0, 0 is a department, 57, 5, 1, 0 a
        // municipality in it and 57, 5, 1, 3 a locality there. Country 0 is inserted on purpose,
        // to show that its row is not taken for a match.
        for (const char* s : {"INSERT INTO GN_PAISE (cod_pais, nom_pais) VALUES (0, 'NINGUNO')",
                              "INSERT INTO GN_PAISE (cod_pais, nom_pais) VALUES (57, 'COLOMBIA')",
                              "INSERT INTO GN_DIVIP VALUES (57, 0, 0, 0, 'RAIZ', NULL, NULL, NULL)",
                              "INSERT INTO GN_DIVIP VALUES (57, 5, 0, 0, 'ANTIOQUIA', NULL, NULL, NULL)",
                              "INSERT INTO GN_DIVIP VALUES (57, 5, 1, 0, 'MEDELLIN', NULL, NULL, NULL)",
                              "INSERT INTO GN_DIVIP VALUES (57, 5, 1, 3, 'SANTA ELENA', NULL, NULL, NULL)"})
            DB->ExecSQL(s);
        state = std::make_shared<TFakeServerState>();
        // Borrowed from the fixture, which must keep the database open for as long as the server
        // may be asked.
        state->Db = DB.get();
        cnx = ConnectFakeServer(state);
    }
    struct Names {
        QString Pais, Dpto, Mpio, Loca;
    };
    Names Resolve(const Variant& p, const Variant& d, const Variant& m, const Variant& l)
    {
        // Filled with "x" beforehand, so an output that LocalQuerys leaves untouched cannot pass
        // for an empty name.
        Names n{"x", "x", "x", "x"};
        lib.LocalQuerys(cnx.get(), p, d, m, l, n.Pais, n.Dpto, n.Mpio, n.Loca);
        return n;
    }
    std::shared_ptr<TFakeServerState> state;
    std::unique_ptr<SDCOMConnection> cnx;
    // Declared last and so destroyed first: the module goes before the connection, and the
    // connection before this fixture's hold on the state.
    TDtmGnLibre lib{nullptr};
};

TEST_P(CatalogDb, NamesAtEveryLevelAndNoExisteForMissingCodes)
{
    const Variant i57(int32_t(57)), i5(int32_t(5)), i1(int32_t(1));
    Names n = Resolve(i57, i5, i1, Variant(int32_t(3)));
    EXPECT_EQ(n.Pais, "COLOMBIA");
    EXPECT_EQ(n.Dpto, "ANTIOQUIA");
    EXPECT_EQ(n.Mpio, "MEDELLIN");
    EXPECT_EQ(n.Loca, "SANTA ELENA");
    // One request for each of the four catalogues. The later calls find them loaded, which the
    // same count at the end confirms.
    EXPECT_EQ(state->CatalogRequests, 4);

    // The locality is optional: null and 0 both give an empty name, while a code that is given but
    // not found, such as 9, gives NO EXISTE.
    EXPECT_EQ(Resolve(i57, i5, i1, Null()).Loca, "");
    EXPECT_EQ(Resolve(i57, i5, i1, Variant(int32_t(0))).Loca, "");
    EXPECT_EQ(Resolve(i57, i5, i1, Variant(int32_t(9))).Loca, "NO EXISTE");
    n = Resolve(Variant(int32_t(0)), Variant(int32_t(0)), Variant(int32_t(0)), Null()); // code 0 is never found
    EXPECT_EQ(n.Pais, "NO EXISTE");
    EXPECT_EQ(n.Dpto, "NO EXISTE");
    EXPECT_EQ(n.Mpio, "NO EXISTE");
    // Municipality 1 exists in department 5 but is looked up under 8, so it is missing as well.
    // The country does not depend on the lower levels and still resolves.
    n = Resolve(i57, Variant(int32_t(8)), i1, Null());
    EXPECT_EQ(n.Pais, "COLOMBIA");
    EXPECT_EQ(n.Dpto, "NO EXISTE");
    EXPECT_EQ(n.Mpio, "NO EXISTE");
    EXPECT_EQ(state->CatalogRequests, 4); // loaded once per module
}

ZENTAR_BOTH_ENGINES(CatalogDb);

TEST(DiviPolCall, NullsTravelAsZeroAndNamesFillTheFields)
{
    // Db stays null here, as DiviPol answers from the script and runs no query.
    auto state = std::make_shared<TFakeServerState>();
    state->DiviPolRespuesta = {Variant(QString("COLOMBIA")), Variant(QString("ANTIOQUIA"))};
    auto cnx = ConnectFakeServer(state);
    TClientDataSet ds;
    ds.FieldDefs().Add("NOM_PAIS", ftString, 40);
    ds.FieldDefs().Add("NOM_DPTO", ftString, 40);
    ds.CreateDataSet();
    // Opens a new record for DiviPol to fill; the fields are read back from it without a Post.
    ds.Append();
    TDtmGnLibre lib(nullptr);
    // Answers and field names pair up by position, the first answer going to NOM_PAIS. All four
    // codes are sent although only two names are wanted.
    lib.DiviPol(cnx.get(), &ds, {"NOM_PAIS", "NOM_DPTO"}, {Variant(int32_t(57)), Null(), Variant(int32_t(1)), Null()});
    ASSERT_EQ(state->DiviPolRecibido.size(), 4);
    // The null code must leave as an integer 0 and keep its place, so that the codes after it do
    // not shift.
    EXPECT_EQ(VarType(state->DiviPolRecibido[1]), varInteger);
    EXPECT_EQ(state->DiviPolRecibido[1].ToInt(), 0);
    EXPECT_EQ(state->DiviPolRecibido[0].ToInt(), 57);
    EXPECT_EQ(ds.FieldByName("NOM_PAIS")->AsString(), "COLOMBIA");
    EXPECT_EQ(ds.FieldByName("NOM_DPTO")->AsString(), "ANTIOQUIA");

    // A result other than 0 makes the call throw, with the server's text as the whole message.
    state->DiviPolResultado = 1;
    state->DiviPolError = "DiviPol: el código 2 no es un número";
    try {
        lib.DiviPol(cnx.get(), &ds, {"NOM_PAIS"}, {Variant(QString("x"))});
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "DiviPol: el código 2 no es un número");
    }
}

// ---------------------------------------------------------------- look-ups

TEST(LookUps, ASecondFormInstanceResolvesThroughTheApplication)
{
    // A child of the application, so it can be reached from there. The loose form below has the
    // same name but no parent, like a second instance of it.
    QObject registered(qApp);
    registered.setObjectName("FrmPrueba_1");
    TClientDataSet* inApp = new TClientDataSet(&registered);
    inApp->setObjectName("QryPrueba");
    QObject loose;
    loose.setObjectName("FrmPrueba_1");
    TClientDataSet* looseDs = new TClientDataSet(&loose);
    looseDs->setObjectName("QryPrueba");
    QObject plain;
    plain.setObjectName("FrmPrueba");
    TClientDataSet* plainDs = new TClientDataSet(&plain);
    plainDs->setObjectName("QryPrueba");
    QObject unknown;
    unknown.setObjectName("FrmOtra_2");
    TClientDataSet* unknownDs = new TClientDataSet(&unknown);
    unknownDs->setObjectName("QryPrueba");

    TDtmGnLibre lib(nullptr);
    // Only looseDs has a counterpart under the application: a FrmPrueba_1 holding a QryPrueba. The
    // other two have none, and the dataset passed in comes back, so the caller always gets one to
    // work with.
    EXPECT_EQ(lib.BuscarDataset(looseDs), inApp);
    EXPECT_EQ(lib.BuscarDataset(plainDs), plainDs);
    EXPECT_EQ(lib.BuscarDataset(unknownDs), unknownDs);
}

TEST(LookUps, ColumnOfAFieldOrMinusOne)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("COD_EMPR", ftSmallint);
    ds.FieldDefs().Add("OCULTO", ftString, 5);
    ds.FieldDefs().Add("NOM_EMPR", ftString, 20);
    ds.CreateDataSet();
    // Hidden before the model is built, so the grid has two columns for three fields.
    ds.FieldByName("OCULTO")->SetVisible(false);
    TDataSetModel model(&ds);
    QTableView grid;
    grid.setModel(&model);
    TDtmGnLibre lib(nullptr);
    EXPECT_EQ(lib.NumeroColumna(&grid, "COD_EMPR"), 0);
    // Field 2 of the dataset is column 1 of the grid, as the hidden field takes no column. The
    // name must match in letter case too, and a null grid is answered with -1 like a missing
    // field.
    EXPECT_EQ(lib.NumeroColumna(&grid, "NOM_EMPR"), 1);
    EXPECT_EQ(lib.NumeroColumna(&grid, "nom_empr"), -1);
    EXPECT_EQ(lib.NumeroColumna(&grid, "OCULTO"), -1);
    EXPECT_EQ(lib.NumeroColumna(&grid, "NO_HAY"), -1);
    EXPECT_EQ(lib.NumeroColumna(nullptr, "COD_EMPR"), -1);
}

// ---------------------------------------------------------------- settings file

class SettingsFile : public FixedFormatSettings {
protected:
    void SetUp() override
    {
        // The base comes first and ZENTAR_HOME is redirected afterwards, so the tests read a
        // Textos.ini of their own and not one from an installed suite.
        FixedFormatSettings::SetUp();
        saved = qgetenv("ZENTAR_HOME");
        qputenv("ZENTAR_HOME", dir.path().toLocal8Bit());
        QDir().mkpath(dir.filePath("Version"));
    }
    void TearDown() override
    {
        qputenv("ZENTAR_HOME", saved);
        FixedFormatSettings::TearDown();
    }
    void Write(const QByteArray& text)
    {
        // The file is a local, so it is flushed and closed on return and the next read sees the
        // whole text. Truncating keeps nothing of a longer earlier one.
        QFile f(dir.filePath("Version/Textos.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QTemporaryDir dir;
    QByteArray saved;
    TDtmGnLibre lib{nullptr};
};

TEST_F(SettingsFile, ServerDateFormatIsRequired)
{
    EXPECT_EQ(TDtmGnLibre::ArchivoTextos(), dir.path() + "/Version/Textos.ini");
    // No section, a section without the key, and a key without a value all end in the same error;
    // no default format stands in for them.
    const char* missing[] = {"", "[FormatoFechaServidor]\n", "[FormatoFechaServidor]\nFormato=\n"};
    for (const char* text : missing) {
        Write(text);
        try {
            lib.FechaServidor(45322);
            FAIL() << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "No se ha configurado un formato para fecha de servidor");
        }
    }
    // Section and key are found in any letter case. The same module object sees the new text, so
    // the file is read again at each call.
    Write("[formatofechaservidor]\nFORMATO=yyyy-mm-dd\n");
    EXPECT_EQ(lib.FechaServidor(45322), "2024-01-31");
    Write("[FormatoFechaServidor]\nFormato=dd/mm/yyyy hh:nn\n");
    // 45322 is the day 2024-01-31 and the half is noon. Minutes are written nn, since mm stands
    // for the month.
    EXPECT_EQ(lib.FechaServidor(45322.5), "31/01/2024 12:00");
}

TEST_F(SettingsFile, SqlServerVersionDefaultsTo65)
{
    // 2019 and 80 are taken, blanks around the value included. Text, a number as high as 99999, a
    // key in another section and an empty file all give 65.
    const std::pair<const char*, int> cases[] = {{"[VERSION]\nMSSQL=2019\n", 2019},
                                                 {"[version]\nmssql= 80 \n", 80},
                                                 {"[VERSION]\nMSSQL=nueva\n", 65},
                                                 {"[VERSION]\nMSSQL=99999\n", 65},
                                                 {"[OTRA]\nMSSQL=70\n", 65},
                                                 {"", 65}};
    for (const auto& [text, version] : cases) {
        Write(text);
        EXPECT_EQ(lib.VersionMSSQL(), version) << text;
    }
    // A missing file counts like an empty one and gives the default, where FechaServidor would
    // insist on its setting.
    QFile::remove(dir.filePath("Version/Textos.ini"));
    EXPECT_EQ(lib.VersionMSSQL(), 65);
}

} // namespace
