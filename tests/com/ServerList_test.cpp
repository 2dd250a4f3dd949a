// A list of servers: the session goes to the first that answers and is
// serving, from the connection's first server on; down and not-serving ones
// are passed over within the connection time-out.
#include "TestServer.h"

#include "../support/ClosedPort.h"
#include "../support/RaisedText.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"
#include "platform/com/GrpcTransport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <array>

namespace {

// Checks how a comma-separated list of servers is parsed and which server a connection over it
// reaches. The fixture starts three servers on free ports; the tests join their addresses into
// lists, add a closed port to play a server that is down, and switch servers off with SetServing.
// OpenFrom then opens a connection from a given starting position, proves it with an echo and
// returns the peer, which is compared with the expected address.
TEST(ServerListAddressTest, ListsParseIntoOneTargetPerServer)
{
    struct TCase {
        const char* Address;
        QStringList Targets;
        bool Tls;
    };
    const TCase cases[] = {
        {"a:1", {"a:1"}, false},
        {"a:1,b:2", {"a:1", "b:2"}, false},
        {" a:1 , grpc://b:2/ ,[::1]:3", {"a:1", "b:2", "[::1]:3"}, false},
        {"grpcs://a:1,b:2", {"a:1", "b:2"}, true},
        {"grpcs://a:1,grpcs://b:2", {"a:1", "b:2"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        const TAutomationAddress a = ParseAutomationAddress(c.Address);
        EXPECT_FALSE(a.InProcess);
        EXPECT_EQ(a.Targets, c.Targets);
        EXPECT_EQ(a.Target, c.Targets.first());
        EXPECT_EQ(a.Tls, c.Tls);
    }
    // Refused are empty entries, an entry without a port, and a later scheme that disagrees with
    // the first entry, in either direction. The error quotes the whole list, not the bad entry.
    for (const char* address : {"a:1,", ",a:1", "a:1,,b:2", "a:1,b", "grpcs://a:1,grpc://b:2", "a:1,grpcs://b:2"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(RaisedText([&] { ParseAutomationAddress(address); }),
                  QStringLiteral("Dirección del servidor de aplicaciones no válida: \"%1\"").arg(address));
    }
}

class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        RegisterTestServer();
        for (int i = 0; i < 3; ++i)
            FPorts[i] = FServers[i].Start("127.0.0.1:0");
    }
    void TearDown() override
    {
        // The servers stop before COM is uninitialized on this thread.
        for (GrpcAutomationServer& s : FServers)
            s.Stop();
        CoUninitialize();
    }
    QString Address(int i) const { return QStringLiteral("127.0.0.1:%1").arg(FPorts[i]); }

    // Opens a connection over the list from first on; the server it reached.
    QString OpenFrom(const QString& list, int first, int* index = nullptr)
    {
        TConnectionSettings settings;
        settings.FirstServer = first;
        TAutomationConnection connection(settings);
        connection.Open(list, TestServerName);
        QVector<Variant> args{Variant(int32_t(7))};
        EXPECT_EQ(connection.AppServer()->Invoke("Echo", args).ToInt(), 7);
        if (index)
            *index = connection.PeerIndex();
        return connection.Peer();
    }

    std::array<GrpcAutomationServer, 3> FServers;
    std::array<int, 3> FPorts{};
};

TEST_F(ServerListTest, EachFirstServerLeadsToItsOwnServer)
{
    const QString list = Address(0) + "," + Address(1) + "," + Address(2);
    // Runs past the end of the list on purpose: the start wraps round, so 3 leads to server 0 and
    // 4 to server 1.
    for (int first = 0; first < 5; ++first) {
        SCOPED_TRACE(first);
        int index = -1;
        EXPECT_EQ(OpenFrom(list, first, &index), Address(first % 3));
        EXPECT_EQ(index, first % 3);
    }
}

TEST_F(ServerListTest, DownAndNotServingServersArePassedOverWithinTheTimeOut)
{
    const TClosedPort down;
    FServers[1].SetServing(false);
    const QString list = down.Address() + "," + Address(1) + "," + Address(2);
    QElapsedTimer clock;
    clock.start();
    int index = -1;
    EXPECT_EQ(OpenFrom(list, 0, &index), Address(2));
    // The index is the position in the list, with the skipped servers counted: the down one is 0
    // and the one not serving is 1.
    EXPECT_EQ(index, 2);
    // Passing over two servers must fit in one default connection time-out, not take one for each
    // server.
    EXPECT_LT(clock.elapsed(), TConnectionSettings().ConnectTimeoutMs);
    // Serving again, it is taken again.
    FServers[1].SetServing(true);
    EXPECT_EQ(OpenFrom(list, 0), Address(1));
}

TEST_F(ServerListTest, NoServerServingNamesEachWithItsReason)
{
    const TClosedPort down;
    FServers[0].SetServing(false);
    const QString list = down.Address() + "," + Address(0);
    TConnectionSettings settings;
    // A shorter time-out keeps the wait for the closed port brief.
    settings.ConnectTimeoutMs = 1500;
    TAutomationConnection connection(settings);
    const QString text = RaisedText([&] { connection.Open(list, TestServerName); });
    // Servers are named in list order, and the two reasons differ: the closed port does not
    // answer, while the other answers that it is not serving. Just the start is compared, so more
    // detail may follow.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ningún servidor de aplicaciones de la lista %1 está atendiendo: %2 no "
                                               "responde; %3 no está atendiendo")
                                    .arg(list, down.Address(), Address(0))))
        << text.toStdString();
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ServerListTest, HealthOfEveryServerOfTheList)
{
    const TClosedPort down;
    FServers[1].SetServing(false);
    TConnectionSettings settings;
    settings.ConnectTimeoutMs = 1500;
    const QStringList lines = GrpcTransport::HealthOfServers({Address(0), Address(1), down.Address()}, false, settings);
    // Asserted, since the lines below index the list. It holds one line per server, in the order
    // asked.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], Address(0) + " atendiendo");
    EXPECT_EQ(lines[1], Address(1) + " no está atendiendo");
    EXPECT_TRUE(lines[2].startsWith(down.Address() + " no responde")) << lines[2].toStdString();
}

} // namespace
