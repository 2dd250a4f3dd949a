// A client data set reads its records as the packet's text comes; a text that
// fails or ends half way raises as the whole text would and loads nothing.
#include "support/RaisedText.h"
#include "support/RemoteDataSetTest.h"

using namespace remotetest;

namespace {

class StreamedPacketTest : public RemoteDataSetTest {
protected:
    // The provider's packet read whole, as a client of Invoke gets it.
    QString WholeText(const QString& provider)
    {
        connection.Open();
        QVector<Variant> args{provider, Variant(), QString(), Variant(int16_t(0)), false};
        return connection.AppServer()->Invoke(QStringLiteral("AS_GetRecords"), args).ToString();
    }
};

TEST_P(StreamedPacketTest, ATextThatFailsHalfWayRaisesItsErrorAndLoadsNothing)
{
    ds.SetProviderName("DtsPPrueba");
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), 3);
    ds.Close();
    ds.SetProviderName("DtsPCorte");
    EXPECT_EQ(RaisedText([&] { ds.Open(); }), FalloAMitad);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(RaisedText([&] { WholeText("DtsPCorte"); }), FalloAMitad);
    ds.SetProviderName("DtsPPrueba"); // the session is still usable
    ds.Refresh();
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_P(StreamedPacketTest, APacketCutShortRaisesWhatTheWholeTextRaises)
{
    TClientDataSet whole;
    const QString wholeError = RaisedText([&] { whole.SetXMLData(WholeText("DtsPTrunco")); });
    ASSERT_TRUE(wholeError.startsWith("Paquete de datos XML inválido")) << wholeError.toStdString();
    ds.SetProviderName("DtsPTrunco");
    EXPECT_EQ(RaisedText([&] { ds.Open(); }), wholeError);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transportes, StreamedPacketTest,
                         ::testing::Values(TTransporte::EnProceso, TTransporte::Grpc),
                         [](const auto& info) { return TransporteName(info.param); });

} // namespace
