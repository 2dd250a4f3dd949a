// Which address and class a connection opens for each protocol, its settings
// from the environment, and connecting through the further connection string.
#include "framework/SDCOMConnection.h"
#include "framework/Ugnproce.h"
#include "support/FixedFormatSettings.h"
#include "support/RaisedText.h"
#include "support/RemoteTestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

#include <gtest/gtest.h>

namespace {

// Checks how a connection picks its address and class, reads its settings, and opens and closes.
// The first tests only set properties and compare the derived values, with no server involved; the
// last one connects to the test server over gRPC and counts the connect and disconnect events. The
// fixture pairs CoInitialize with CoUninitialize around each test. It also saves and restores
// gStProtocolo, the session-wide protocol that one test overwrites, and undoes its set-up in
// reverse order, with the base class last.
class SDCOMConnectionTest : public FixedFormatSettings {
protected:
    void SetUp() override
    {
        FixedFormatSettings::SetUp();
        CoInitialize();
        FSavedProtocolo = gStProtocolo;
    }
    void TearDown() override
    {
        gStProtocolo = FSavedProtocolo;
        CoUninitialize();
        FixedFormatSettings::TearDown();
    }

private:
    QString FSavedProtocolo;
};

TEST_F(SDCOMConnectionTest, ProtocolChoosesAddressAndClass)
{
    // The first seven strings are inputs, in the order the setters are called below; address and
    // clase are the expected results.
    struct TCase {
        const char* name;
        QString protocolo, computer, guid, serverName, sGuid, sName, url;
        QString address, clase;
    };
    // With exactly "DCOM" the address is the computer name, and the class is the platform name or
    // else its GUID. Any other protocol takes the connection string and the connection's own name,
    // then its own GUID, then the platform pair. In the HTTP case with srv:1 and no connection
    // string the address is therefore empty, not srv:1, while the class falls back to Zn.Dmr.
    const TCase cases[] = {
        {"DCOM: computer name and platform name", "DCOM", "srv:5000", "{G}", "Zn.Dmr", "{SG}", "Zn.Net",
         "grpc://x:1", "srv:5000", "Zn.Dmr"},
        {"DCOM: the GUID when no name", "DCOM", "", "{G}", "", "{SG}", "Zn.Net", "grpc://x:1", "", "{G}"},
        {"other: connection string and own name", "SOCKET", "srv:5000", "{G}", "Zn.Dmr", "{SG}", "Zn.Net",
         "grpcs://x:1", "grpcs://x:1", "Zn.Net"},
        {"other: own GUID", "HTTP", "", "{G}", "Zn.Dmr", "{SG}", "", "grpc://x:1", "grpc://x:1", "{SG}"},
        {"other: platform pair when no own one", "HTTP", "srv:1", "{G}", "Zn.Dmr", "", "", "", "", "Zn.Dmr"},
        {"DCOM is matched exactly", "dcom", "srv:5000", "", "Zn.Dmr", "", "", "grpc://x:1", "grpc://x:1",
         "Zn.Dmr"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        SDCOMConnection conn;
        conn.SetProtocolo(c.protocolo);
        conn.SetComputerName(c.computer);
        conn.SetServerGUID(c.guid);
        conn.SetServerName(c.serverName);
        conn.SetSServerGUID(c.sGuid);
        conn.SetSServerName(c.sName);
        conn.SetConnectionString(c.url);
        EXPECT_EQ(conn.Direccion(), c.address);
        EXPECT_EQ(conn.Clase(), c.clase);
    }
}

TEST_F(SDCOMConnectionTest, ProtocolIsTheSessionsUntilSet)
{
    SDCOMConnection conn;
    // Assigned after conn was made: the getter reads the session's value at each call rather than
    // keeping one from construction.
    gStProtocolo = "DCOM";
    EXPECT_EQ(conn.Protocolo(), "DCOM");
    gStProtocolo = "SOCKET";
    EXPECT_EQ(conn.Protocolo(), "SOCKET");
    // The session still says SOCKET here, so the answer shows that the connection's own value
    // wins.
    conn.SetProtocolo("DCOM");
    EXPECT_EQ(conn.Protocolo(), "DCOM");
}

TEST_F(SDCOMConnectionTest, SettingsFromTheEnvironment)
{
    struct TCase {
        const char* name;
        QByteArray deadline, ca, cert, key;
        int deadlineMs;
        bool tls;
        QString error;
    };
    // An empty deadline gives 0, and blanks around a number are accepted, as " 0 " shows. Either a
    // CA file alone or a client certificate with its key is enough for UsesTls.
    const TCase cases[] = {
        {"none", "", "", "", "", 0, false, ""},
        {"deadline and CA", "2500", "/etc/ca.pem", "", "", 2500, true, ""},
        {"client pair", " 0 ", "", "/c.pem", "/c.key", 0, true, ""},
        {"deadline not a number", "2s", "", "", "", 0, false,
         "ZENTAR_RPC_DEADLINE_MS no es un número de milisegundos válido: \"2s\""},
        {"negative deadline", "-1", "", "", "", 0, false,
         "ZENTAR_RPC_DEADLINE_MS no es un número de milisegundos válido: \"-1\""},
    };
    // The order must match that of values in the loop below, since the two are paired by index.
    const char* names[] = {"ZENTAR_RPC_DEADLINE_MS", "ZENTAR_TLS_CA", "ZENTAR_TLS_CERT", "ZENTAR_TLS_KEY"};
    QByteArray saved[4];
    for (int i = 0; i < 4; ++i)
        saved[i] = qgetenv(names[i]);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray values[] = {c.deadline, c.ca, c.cert, c.key};
        for (int i = 0; i < 4; ++i)
            qputenv(names[i], values[i]);
        // Reading the settings raises in these cases, so there is nothing to compare and the loop
        // has to skip the plain call below.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(RaisedText([] { SDCOMConnection::SettingsFromEnvironment(); }), c.error);
            continue;
        }
        const TConnectionSettings s = SDCOMConnection::SettingsFromEnvironment();
        EXPECT_EQ(s.DeadlineMs, c.deadlineMs);
        EXPECT_EQ(s.RootCAFile, QString::fromLatin1(c.ca));
        EXPECT_EQ(s.ClientCertFile, QString::fromLatin1(c.cert));
        EXPECT_EQ(s.ClientKeyFile, QString::fromLatin1(c.key));
        EXPECT_EQ(s.UsesTls(), c.tls);
    }
    // The environment belongs to the whole process, so later tests would otherwise read the last
    // case's "-1" deadline.
    for (int i = 0; i < 4; ++i)
        qputenv(names[i], saved[i]);
}

TEST_F(SDCOMConnectionTest, NotConnectedOrNoServerNamedRaise)
{
    SDCOMConnection conn;
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(RaisedText([&] { conn.AppServer(); }), "No hay conexión con el servidor de aplicaciones");
    // Neither a name nor a GUID is set, so Open has no class to ask for and must raise before it
    // counts as connected.
    conn.SetProtocolo("DCOM");
    EXPECT_EQ(RaisedText([&] { conn.Open(); }),
              "No se ha indicado el servidor de aplicaciones (ServerName o ServerGUID)");
    EXPECT_FALSE(conn.Connected());
}

TEST_F(SDCOMConnectionTest, ConnectsThroughTheConnectionStringAndClosesOnAddressChange)
{
    SDCOMConnection conn;
    conn.SetProtocolo("SOCKET");
    conn.SetComputerName("192.0.2.1:9"); // not used for this protocol
    // No server name is given, so the class comes from this GUID, by the rule for protocols other
    // than DCOM.
    conn.SetSServerGUID(RemoteTestServerClassId);
    conn.SetConnectionString(QStringLiteral("grpc://127.0.0.1:%1").arg(remotetest::GrpcPort()));
    int connects = 0, disconnects = 0;
    conn.AfterConnect = [&](SDCOMConnection*) { ++connects; };
    conn.AfterDisconnect = [&](SDCOMConnection*) { ++disconnects; };

    conn.SetConnected(true);
    ASSERT_TRUE(conn.Connected());
    conn.Open(); // already open: nothing happens
    EXPECT_EQ(connects, 1);
    QVector<Variant> args{VarArrayOf({"&Ping"}), Variant()};
    // A real call through the server, not just the Connected flag, shows that the connection
    // works.
    EXPECT_EQ(conn.AppServer()->Invoke("Generic", args).ToInt(), 0);

    // The same server and port without the scheme: a different text is enough to close the
    // connection at once, and it stays closed until Open is called.
    conn.SetConnectionString(QStringLiteral("127.0.0.1:%1").arg(remotetest::GrpcPort()));
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(disconnects, 1);
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    conn.SetConnected(false);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(RaisedText([&] { conn.AppServer(); }), "No hay conexión con el servidor de aplicaciones");
    // Two connects, by SetConnected(true) and by the Open after the address change; two
    // disconnects, by that change and by SetConnected(false).
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(disconnects, 2);
}

} // namespace
