// Client data sets on a provider of the test server, over the in-process and
// the gRPC transport.
#include "framework/SClientDataSet.h"
#include "support/RaisedText.h"
#include "support/RemoteDataSetTest.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <gtest/gtest.h>

#include <QMap>

using namespace remotetest;

namespace {

// Opens client data sets against a test provider that answers with rows describing the request it
// received, so a test can read back what was sent. The fixture names the provider and leaves
// opening to the tests, which lets them set parameters and options first. Filas turns the answer
// into a map from name to type and text. The tests cover the request, refetching, provider errors,
// and data sets lacking a connection or a provider. Each TEST_P runs once per transport and must
// give the same results on both.
class SClientDataSetTest : public RemoteDataSetTest {
protected:
    void SetUp() override
    {
        RemoteDataSetTest::SetUp();
        ds.SetProviderName("DtsPPrueba");
    }

    // NOMBRE → (TIPO, VALOR) of the rows the server sent.
    QMap<QString, QPair<int, QString>> Filas()
    {
        // A repeated name would replace the earlier row, so the map's size counts distinct names.
        // Looking up a name that was not sent gives type 0 and an empty text. The loop leaves ds
        // at its end.
        QMap<QString, QPair<int, QString>> filas;
        for (ds.First(); !ds.Eof(); ds.Next())
            filas.insert(ds.FieldByName("NOMBRE")->AsString(),
                         {ds.FieldByName("TIPO")->AsInteger(), ds.FieldByName("VALOR")->AsString()});
        return filas;
    }
};

TEST_P(SClientDataSetTest, OpenSendsTheRequestAndLoadsThePacket)
{
    ds.Params().CreateParam(ftSmallint, "PSM_COD_EMPR", ptInput)->SetAsSmallInt(3);
    ds.Params().CreateParam(ftInteger, "PIN_RMT_IPRO", ptInput)->SetAsInteger(70000);
    // A date-time counts days with the time as a fraction, so .25 is six in the morning.
    ds.Params().CreateParam(ftDateTime, "P_FEC_INIC", ptInput)->SetAsDateTime(45292.25);
    ds.Params().CreateParam(ftString, "PST_NOM", ptInput)->SetAsString("Año € ñ");
    // Left without a value: it is still sent, and comes back as varNull with an empty text.
    ds.Params().CreateParam(ftString, "PST_COD_PROG", ptInput);
    ds.SetCommandText("select 1");
    ds.SetEmpresa(5);
    ds.SetCamposAuditoria(true);

    ds.Open();
    ASSERT_TRUE(ds.Active());
    const auto filas = Filas();
    // The five parameters plus the rows #EMPRESA, #AUDITORIA and #COMANDO.
    EXPECT_EQ(filas.size(), 8);
    EXPECT_EQ(filas.value("PSM_COD_EMPR"), qMakePair(int(varSmallint), QString("3")));
    EXPECT_EQ(filas.value("PIN_RMT_IPRO"), qMakePair(int(varInteger), QString("70000")));
    EXPECT_EQ(filas.value("P_FEC_INIC").first, int(varDate));
    EXPECT_EQ(filas.value("PST_NOM"), qMakePair(int(varOleStr), QString("Año € ñ")));
    EXPECT_EQ(filas.value("PST_COD_PROG"), qMakePair(int(varNull), QString()));
    EXPECT_EQ(filas.value("#EMPRESA"), qMakePair(int(varSmallint), QString("5")));
    EXPECT_EQ(filas.value("#AUDITORIA"), qMakePair(int(varBoolean), QString("True")));
    EXPECT_EQ(filas.value("#COMANDO").second, "select 1");
}

TEST_P(SClientDataSetTest, DefaultsAreCompanyZeroAndNoAuditFields)
{
    EXPECT_EQ(ds.Empresa(), 0);
    EXPECT_FALSE(ds.CamposAuditoria());
    ds.SetActive(true);
    const auto filas = Filas();
    EXPECT_EQ(filas.value("#EMPRESA").second, "0");
    EXPECT_EQ(filas.value("#AUDITORIA").second, "False");
}

TEST_P(SClientDataSetTest, CloseKeepsNothingAndRefreshFetchesAgain)
{
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 3);
    // Changes what the provider will send next; ds shows the fourth row only after Refresh.
    SetExtraRows({"NUEVA"});
    ds.Refresh();
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_TRUE(ds.Locate("NOMBRE", "NUEVA"));
    ds.Close();
    EXPECT_EQ(ds.RecordCount(), 0);
    // Takes the extra row away again, so the three records after reopening can only come from a
    // new fetch, not from the four held before Close.
    SetExtraRows({});
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_P(SClientDataSetTest, ProviderErrorsReachTheCallerWithTheServersText)
{
    ds.SetProviderName("DtsPFalla");
    // A failed open must raise the server's own text and also leave the data set inactive, so that
    // another provider can be named and tried.
    EXPECT_EQ(RaisedText([&] { ds.Open(); }), FallaProveedor);
    EXPECT_FALSE(ds.Active());
    ds.SetProviderName("DtsPNoExiste");
    EXPECT_EQ(RaisedText([&] { ds.Open(); }), "Proveedor no encontrado: \"DtsPNoExiste\"");
    EXPECT_FALSE(ds.Active());
    ds.SetProviderName("DtsPPrueba"); // the connection is still usable
    ds.Open();
    EXPECT_TRUE(ds.Active());
}

TEST_P(SClientDataSetTest, WithoutAConnectionOpeningRaises)
{
    SClientDataSet lonely;
    // The name is set because the error message starts with it.
    lonely.SetName("QryNmIcCrv");
    lonely.SetProviderName("DtsPPrueba");
    EXPECT_EQ(RaisedText([&] { lonely.Open(); }), "QryNmIcCrv: no tiene conexión con el servidor (RemoteServer)");
}

TEST_P(SClientDataSetTest, WithoutAProviderItIsAnOrdinaryClientDataSet)
{
    ds.Open();
    SClientDataSet local;
    local.SetRemoteServer(&connection);
    // With no provider named, the rows come from the packet copied out of ds, even though a
    // connection is set.
    local.SetXMLData(ds.XMLData());
    EXPECT_EQ(local.RecordCount(), ds.RecordCount());
    local.Close();
    // Close dropped the loaded packet and there is no provider to ask, so nothing is left to open
    // from.
    EXPECT_EQ(RaisedText([&] { local.Open(); }), "Missing data provider or data packet");
}

INSTANTIATE_TEST_SUITE_P(Transportes, SClientDataSetTest,
                         ::testing::Values(TTransporte::EnProceso, TTransporte::Grpc),
                         [](const auto& info) { return TransporteName(info.param); });

} // namespace
