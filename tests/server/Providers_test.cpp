// The record providers, read back through the platform's client data set.
#include "BackendTest.h"

#include "MovementsQuery.h"
#include "Packet.h"
#include "VariantArrays.h"
#include "platform/DBClient.h"

#include <QSqlQuery>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Logs a client in, asks a record provider by name, loads the returned XML into a client data set
// and compares it with SQL run directly on the same database through H().Db(). Read and Range
// carry that path for most tests, while the parameter test calls Invoke itself. Refusals are
// expected as exceptions, not as empty answers. Tests that need particular movements insert them
// in June and July 2023, outside the 2024 ranges that the others request.
class Providers : public BackendTest {
protected:
    std::unique_ptr<TClientDataSet> Read(const QString& xml)
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetXMLData(xml);
        return ds;
    }
    // Keeps the order of the data set's fields, so comparing the result with a list checks the
    // column order as well as the names.
    static QStringList FieldNames(const TClientDataSet& ds)
    {
        QStringList names;
        for (int i = 0; i < ds.FieldCount(); ++i)
            names << ds.Fields().Fields(i)->FieldName();
        return names;
    }
    // The values must be date variants: a text such as "ayer" is refused with an error that names
    // the parameter. Callers pass whole days, and both ends belong to the range.
    QVector<QPair<QString, Variant>> Range(TDateTime a, TDateTime b)
    {
        return {{"P_FEC_INIC", Variant::FromDate(a)}, {"P_FEC_FINA", Variant::FromDate(b)}};
    }
};
ZENTAR_BACKEND_SUITE(Providers);

TEST_P(Providers, MovementsOfTheRangeWithTheirAccountTypeInAStableOrder)
{
    auto client = H().LoggedIn();
    // 2024 is a leap year, so the 29th is the last day of the month and the count further down can
    // stop at the 1st of March, exclusive.
    auto ds = Read(client->Records("DtsPNmIcCrv", Range(Day(2024, 2, 1), Day(2024, 2, 29))));
    EXPECT_EQ(FieldNames(*ds), QStringList({"TIP_CONT", "FEC_PROC", "CCO_RELA", "OBS_ERVA", "COD_CUEN", "COD_CLAV",
                                            "COD_TERC", "VAL_TRAN", "TIP_CUEN"}));
    // Only the session's company, only February.
    EXPECT_EQ(ds->RecordCount(), H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1 AND FEC_PROC >= "
                                               "'2024-02-01' AND FEC_PROC < '2024-03-01'"));
    ASSERT_GT(ds->RecordCount(), 0);
    int err = 0;
    // Starts below zero so that the first row passes the comparison with any code that is not
    // negative.
    double previousTerc = -1;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        // All the February movements carry one date, so the order checked in this loop comes down
        // to COD_TERC. Trunc drops the time of day from both sides.
        EXPECT_EQ(Trunc(ds->FieldByName("FEC_PROC")->AsDateTime()), Trunc(Day(2024, 2, 29)));
        const double terc = ds->FieldByName("COD_TERC")->AsFloat();
        EXPECT_GE(terc, previousTerc);
        previousTerc = terc;
        if (ds->FieldByName("TIP_CUEN")->AsString() == "ERR")
            ++err;
    }
    // A movement is an error when both sub-accounts are in use; '.' and '0' both stand for none.
    // The SQL repeats that rule independently of the provider.
    EXPECT_EQ(err, H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1 AND FEC_PROC >= '2024-02-01' AND "
                                 "FEC_PROC < '2024-03-01' AND SUB_CUE1 NOT IN ('.', '0') AND SUB_CUE2 NOT IN ('.', '0')"));
    // Without at least one such row the equality above would hold as 0 = 0 and prove nothing about
    // the rule.
    EXPECT_GT(err, 0);
    // The same rows in the same order every time.
    EXPECT_EQ(client->Records("DtsPNmIcCrv", Range(Day(2024, 2, 1), Day(2024, 2, 29))),
              client->Records("DtsPNmIcCrv", Range(Day(2024, 2, 1), Day(2024, 2, 29))));
}

// Inserts one movement for each combination of sub-accounts and reads them back in the order of
// the table, so that row i answers case i.
TEST_P(Providers, AccountTypeFollowsTheSubAccounts)
{
    struct TCase {
        QString Sub1, Sub2, TipCuen;
    };
    // One sub-account in use gives its own value, none gives OL and two give ERR. "0" counts as
    // unused just like ".": {"0", "7"} yields 7 and {"0", "."} yields OL.
    const TCase cases[] = {{"4", ".", "4"}, {".", "7", "7"}, {".", ".", "OL"}, {"0", ".", "OL"},
                           {"4", "7", "ERR"}, {"0", "7", "7"}};
    int id = 900000;
    // Values in a braced list are evaluated from left to right, so the incremented id is also the
    // COD_TERC: the first row gets 900001 in both. Rising codes on a single date keep the rows in
    // the order of the cases.
    for (const TCase& c : cases)
        H().Db().Exec("INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, COD_CUEN, COD_TERC, VAL_TRAN, "
                      "SUB_CUE1, SUB_CUE2) VALUES (?, 1, 'N', '2023-06-15 00:00:00.000', '1105', ?, 1, ?, ?)",
                      {++id, double(id), c.Sub1, c.Sub2});
    auto client = H().LoggedIn();
    auto ds = Read(client->Records("DtsPNmIcCrv", Range(Day(2023, 6, 15), Day(2023, 6, 15))));
    // Stops the test on a different count, since the loop below indexes cases by row and would run
    // past its end if there were more rows.
    ASSERT_EQ(ds->RecordCount(), int(std::size(cases)));
    int i = 0;
    for (ds->First(); !ds->Eof(); ds->Next(), ++i)
        EXPECT_EQ(ds->FieldByName("TIP_CUEN")->AsString(), cases[i].TipCuen) << i;
}

// Builds the expected packet from a plain QSqlQuery over the same statement and binds, then
// requires the provider's XML to be the same text, character by character.
TEST_P(Providers, MovementsPacketIsTheOneQtSqlValuesGive)
{
    struct TMovement {
        QVariant CcoRela, ObsErva, CodClav, ValTran;
        QString FecProc;
    };
    // Chosen for values that are easily changed on the way: null beside empty text, characters
    // outside Latin-1, one that takes two UTF-16 units, XML markup, a null amount, and dates with
    // milliseconds, with a T or without a fraction. Three rows fall on the 20th and the third one
    // on the 21st.
    const TMovement movements[] = {
        {QVariant(QMetaType(QMetaType::QString)), QVariant(QMetaType(QMetaType::QString)), "", 12, "2023-07-20 13:45:10.123"},
        {"PEÑA", QString::fromUtf8("€ 1.000 — nómina"), "K\"<&>'", 0.1, "2023-07-20T08:00:00"},
        {"", "", QVariant(QMetaType(QMetaType::QString)), -7, "2023-07-21 00:00:00"},
        {QString::fromUtf8("a𝄞b"), "x", "y", QVariant(QMetaType(QMetaType::Double)), "2023-07-20 23:59:59.999"},
    };
    int id = 910000;
    // COD_TERC is derived from the id, so 910001 gives 10001 and the codes rise with the
    // insertions.
    for (const TMovement& m : movements)
        H().Db().Exec("INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                      "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) VALUES (?, 1, 'N', ?, ?, ?, '1105', ?, ?, ?, "
                      "'4', '.')",
                      {++id, m.FecProc, m.CcoRela, m.ObsErva, m.CodClav, id - 900000, m.ValTran});
    // The last day is given as its midnight, which is exactly the time of the third movement, so
    // that row tests the upper end. The 1 is the company the rows are inserted with.
    const TMovementRange range{Day(2023, 7, 20), Day(2023, 7, 21), 1};
    // Names, types, widths and order must agree with those of the provider, because the comparison
    // covers the whole XML and not only the rows.
    TPacketBuilder expected({{"TIP_CONT", ftFixedChar, 1}, {"FEC_PROC", ftDateTime, 0}, {"CCO_RELA", ftFixedChar, 30},
                             {"OBS_ERVA", ftFixedChar, 250}, {"COD_CUEN", ftFixedChar, 30},
                             {"COD_CLAV", ftFixedChar, 15}, {"COD_TERC", ftFloat, 0}, {"VAL_TRAN", ftFloat, 0},
                             {"TIP_CUEN", ftFixedChar, 20}});
    {
        // The inner block destroys the query, and its open result with it, before the server is
        // asked to run its own.
        QSqlQuery q = ExecNamed(H().Db().Connection(), MovementsStatement(), MovementBinds(range));
        expected.AddQueryRows(q);
    }
    // Two empty packets would also be equal, so the expected one must first hold every inserted
    // movement.
    ASSERT_EQ(expected.RowCount(), std::size(movements));
    auto client = H().LoggedIn();
    EXPECT_EQ(client->Records("DtsPNmIcCrv", Range(range.FecInic, range.FecFina)).toStdString(),
              expected.Xml().toStdString());
}

TEST_P(Providers, CompanyCounterpartiesAndGroupedMovements)
{
    auto client = H().LoggedIn();
    // The company is chosen by the parameter: a session of company 1 may read company 2 here,
    // while the progress and error providers refuse that.
    auto empresa = Read(client->Records("DtsPGnEmpre", {{"COD_EMPR", Variant(int16_t(2))}}));
    ASSERT_EQ(empresa->RecordCount(), 1);
    EXPECT_EQ(empresa->FieldByName("nom_empr")->AsString(), "CORVANTINA SERVICIOS LTDA");
    EXPECT_EQ(FieldNames(*empresa).size(), 24);

    auto terceros = Read(client->Records("DtsPGnTerce"));
    EXPECT_EQ(terceros->RecordCount(), H().ScalarInt("SELECT COUNT(*) FROM GN_TERCE"));
    // The same provider answers with every counterparty when it gets no parameter and with a
    // single one when COD_TERC is given.
    auto uno = Read(client->Records("DtsPGnTerce", {{"COD_TERC", 1000001.0}}));
    ASSERT_EQ(uno->RecordCount(), 1);
    EXPECT_FALSE(uno->FieldByName("NOM_TERC")->AsString().isEmpty());

    auto agrupado = Read(client->Records("DtsPAgrupado", Range(Day(2024, 1, 1), Day(2024, 3, 31))));
    double sum = 0;
    for (agrupado->First(); !agrupado->Eof(); agrupado->Next())
        sum += agrupado->FieldByName("VAL_TRAN")->AsFloat();
    // Grouping may merge rows but must keep their total. The upper bound here is midnight at the
    // start of the 31st, so this sum leaves out movements later on that day.
    QSqlQuery total = H().Db().Exec("SELECT SUM(VAL_TRAN) FROM NM_NCMOV WHERE COD_EMPR = 1 AND FEC_PROC <= "
                                    "'2024-03-31 00:00:00.000' AND FEC_PROC >= '2024-01-01'");
    ASSERT_TRUE(total.next());
    // Adding doubles in another order can change the last bits, hence the comparison with a small
    // tolerance.
    EXPECT_DOUBLE_EQ(sum, total.value(0).toDouble());
    EXPECT_LT(agrupado->RecordCount(), H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1"));
}

TEST_P(Providers, ProgressAndErrorRowsOnlyOfTheCallersSession)
{
    auto client = H().LoggedIn();
    const int32_t own = client->SessionId();
    // With no share running the session still gets one row, filled with zeros and blanks, and null
    // program and user are accepted.
    auto idle = Read(client->Records("DtsPGnRgpro", {{"PSM_COD_EMPR", Variant(int16_t(1))},
                                                      {"PIN_RMT_IPRO", Variant(own)},
                                                      {"PST_COD_PROG", Null()},
                                                      {"PST_COD_USUA", Null()}}));
    ASSERT_EQ(idle->RecordCount(), 1);
    EXPECT_EQ(idle->FieldByName("COD_EMPL")->AsFloat(), 0.0);
    for (const char* field : {"NOM_EMPL", "NUM_RGPR", "DES_RGPR", "NRO_REGI"})
        EXPECT_NO_THROW(idle->FieldByName(field)) << field;

    // An answer without rows must still describe its columns, since the client builds its fields
    // from the packet.
    auto dloge = Read(client->Records("DtsPGnDloge", {{"PSM_COD_EMPR", Variant(int16_t(1))}, {"PIN_RMT_LOGP", Variant(own)}}));
    EXPECT_EQ(dloge->RecordCount(), 0);
    EXPECT_EQ(FieldNames(*dloge),
              QStringList({"COD_EMPR", "RMT_LOGP", "COD_USUA", "COD_PROG", "FEC_PROC", "RMT_ERRO", "TXT_ERRO"}));

    for (const char* provider : {"DtsPGnRgpro", "DtsPGnDloge"}) {
        SCOPED_TRACE(provider);
        // The two providers name their session parameter differently. Each loop then changes one
        // value at a time, first the session and then the company.
        const QString key = QString(provider) == "DtsPGnRgpro" ? "PIN_RMT_IPRO" : "PIN_RMT_LOGP";
        EXPECT_THROW(client->Records(provider, {{"PSM_COD_EMPR", Variant(int16_t(1))}, {key, Variant(own + 1)}}),
                     Exception);
        EXPECT_THROW(client->Records(provider, {{"PSM_COD_EMPR", Variant(int16_t(2))}, {key, Variant(own)}}), Exception);
    }
}

TEST_P(Providers, MissingOrMalformedParametersAreRefused)
{
    auto client = H().LoggedIn();
    struct TCase {
        const char* Name;
        QString Provider;
        Variant Params;
        QString Error;
    };
    // Each text is compared in full. When several parameters are wrong or absent the first is
    // reported, so the case without dates names only P_FEC_INIC.
    const TCase cases[] = {
        {"no dates", "DtsPNmIcCrv", ArrayOf({}), "Falta el parámetro P_FEC_INIC"},
        {"date not a date", "DtsPNmIcCrv", ArrayOf({VarArrayOf({"P_FEC_INIC", "ayer"}), VarArrayOf({"P_FEC_FINA", 1.0})}),
         "El parámetro P_FEC_INIC debe ser una fecha"},
        {"pair of three", "DtsPGnEmpre", ArrayOf({VarArrayOf({"COD_EMPR", 1, 2})}),
         "Parámetros del proveedor inválidos: se espera un arreglo de pares [nombre, valor]"},
        {"params not an array", "DtsPGnEmpre", Variant("COD_EMPR=1"),
         "Parámetros del proveedor inválidos: se espera un arreglo de pares [nombre, valor]"},
        {"unknown provider", "DtsPGnUsuar", ArrayOf({}), "Proveedor desconocido: DtsPGnUsuar"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QVector<Variant> args{c.Provider, c.Params, QString(), Variant(int32_t(0)), false};
        try {
            // Invoke is called directly because Records takes name and value pairs and could not
            // send a malformed list.
            client->Server()->Invoke("AS_GetRecords", args);
            // Reached only if the call returns; without it an accepted request would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
    }
}

TEST_P(Providers, TemporalRunsOneSelectReadOnly)
{
    auto client = H().LoggedIn();
    auto paises = Read(client->Records("DtsPTemporal", {}, "select * from gn_paise"));
    EXPECT_EQ(paises->RecordCount(), 3);
    EXPECT_EQ(paises->FieldByName("nom_pais")->AsString().isEmpty(), false);
    // Repeated blanks and one semicolon at the end are accepted, unlike a second statement after
    // the semicolon.
    auto dptos = Read(client->Records("DtsPTemporal", {},
                                      "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0;"));
    EXPECT_EQ(dptos->RecordCount(), 3);

    const int paisesBefore = H().ScalarInt("SELECT COUNT(*) FROM GN_PAISE");
    // Covers writes, a write after a select or inside a WITH, the user table in lower case and in
    // quotes, a comment and an empty text. The count taken above shows afterwards that no row of
    // GN_PAISE went.
    const char* refused[] = {
        "DELETE FROM GN_PAISE",
        "SELECT 1; DELETE FROM GN_PAISE",
        "select * from gn_usuar",
        "SELECT CLA_HASH FROM \"GN_USUAR\"",
        "SELECT * FROM GN_PAISE -- comment",
        "UPDATE GN_PAISE SET nom_pais = 'X'",
        "WITH x AS (DELETE FROM GN_PAISE RETURNING *) SELECT * FROM x",
        "",
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(client->Records("DtsPTemporal", {}, sql), Exception);
    }
    EXPECT_EQ(H().ScalarInt("SELECT COUNT(*) FROM GN_PAISE"), paisesBefore);
    // Still served after the refusals (no transaction left open).
    EXPECT_EQ(Read(client->Records("DtsPTemporal", {}, "SELECT cod_pais FROM GN_PAISE"))->RecordCount(), paisesBefore);
}

} // namespace
