// A client data set reads its records as the packet's text comes; a text that
// fails or ends half way, or whose connection is lost half way, raises as the
// whole text would and loads nothing.
#include "support/Eventually.h"
#include "support/RaisedText.h"
#include "support/RemoteDataSetTest.h"

#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/ServerRegistry.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A server whose listing sends half its packet and then waits, until the
// test lets it go, while its connection is cut: what the client sees is the
// transport failing half way, not an answer of the server.
struct THalfway {
    std::atomic<bool> HalfSent{false};
    std::mutex Mutex;
    std::condition_variable Released;
    bool Release = false;
    void LetGo()
    {
        std::lock_guard lock(Mutex);
        Release = true;
        Released.notify_all();
    }
};

class THalfThenGone : public TAutomationDispatcher {
public:
    explicit THalfThenGone(THalfway& halfway)
    {
        RegisterMethod("AS_GetRecords", [&halfway](QVector<Variant>&) -> Variant {
            ITextSink* text = CallTextSink();
            if (!text)
                throw Exception(QStringLiteral("el cliente no toma el texto como se hace"));
            const QString packet = Packet();
            text->Append(QStringView(packet).left(packet.size() / 2));
            halfway.HalfSent = true;
            std::unique_lock lock(halfway.Mutex);
            halfway.Released.wait(lock, [&halfway] { return halfway.Release; });
            return TextSentVariant();
        });
    }

private:
    static QString Packet()
    {
        TClientDataSet rows;
        rows.FieldDefs().Add("N", ftInteger);
        rows.CreateDataSet();
        for (int i = 0; i < 300000; ++i) {
            rows.Append();
            rows.FieldByName("N")->SetAsInteger(i);
            rows.Post();
        }
        return rows.XMLData();
    }
};

TEST(StreamedPacketLost, AConnectionLostHalfWayRaisesAndLoadsNothing)
{
    FormatSettings = TFormatSettings::Invariant();
    CoInitialize();
    THalfway halfway;
    TServerRegistry registry;
    registry.Register("ZTest.HalfThenGone", QString(), [&] { return std::make_shared<THalfThenGone>(halfway); });
    GrpcAutomationServer server(registry);
    const int port = server.Start("127.0.0.1:0");
    SDCOMConnection connection;
    connection.SetProtocolo(SDCOMConnection::ProtocoloDCOM);
    connection.SetServerName("ZTest.HalfThenGone");
    connection.SetComputerName(QStringLiteral("127.0.0.1:%1").arg(port));
    SClientDataSet ds;
    ds.SetRemoteServer(&connection);
    ds.SetProviderName("DtsPListado");
    // The server stops with the call half way: after its grace it cuts the
    // call, which raises on the client; then the method is let go.
    std::thread stopper([&] {
        if (Eventually([&] { return halfway.HalfSent.load(); }))
            server.Stop();
    });
    const QString error = RaisedText([&] { ds.Open(); });
    halfway.LetGo();
    stopper.join();
    EXPECT_TRUE(halfway.HalfSent);
    EXPECT_TRUE(error.startsWith("Error de comunicación con el servidor de aplicaciones")) << error.toStdString();
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.FieldDefs().Count(), 0);
    connection.Close();
    CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Transportes, StreamedPacketTest,
                         ::testing::Values(TTransporte::EnProceso, TTransporte::Grpc),
                         [](const auto& info) { return TransporteName(info.param); });

} // namespace
