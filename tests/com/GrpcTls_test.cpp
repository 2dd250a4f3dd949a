// TLS on the gRPC transport: server certificate checked against the given
// root, and client certificates when the server asks for them.
#include "TestServer.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcAutomationServer.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Test certificates (issued by a throwaway CA for 127.0.0.1) live beside this file.
QString Pem(const char* name)
{
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("data/") + name);
}

// One row of the TLS table. The test sets up the server from ServerWantsClientCert and the client
// from the three fields after it, then compares the outcome with Connects. Scheme is put in front
// of the address as it stands.
struct TTlsCase {
    const char* Name;
    bool ServerWantsClientCert;
    const char* Scheme;
    bool GiveRoot;
    bool GiveClientCert;
    bool Connects;
};

class GrpcTlsTest : public ::testing::TestWithParam<TTlsCase> {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        CoInitialize();
        RegisterTestServer();
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(GrpcTlsTest, ConnectsOnlyWithTrustOnBothSides)
{
    const TTlsCase& c = GetParam();
    TServerSettings serverSettings;
    serverSettings.CertFile = Pem("server.pem");
    serverSettings.KeyFile = Pem("server.key");
    // Giving the server a client CA is what makes it demand a client certificate; without it the
    // rows that offer none still connect.
    if (c.ServerWantsClientCert)
        serverSettings.ClientCAFile = Pem("ca.pem");
    GrpcAutomationServer server(TServerRegistry::Instance(), serverSettings);
    // Port 0 lets the system pick a free port, and Start returns the one taken.
    const int port = server.Start("127.0.0.1:0");

    TConnectionSettings settings;
    if (c.GiveRoot)
        settings.RootCAFile = Pem("ca.pem");
    if (c.GiveClientCert) {
        settings.ClientCertFile = Pem("client.pem");
        settings.ClientKeyFile = Pem("client.key");
    }
    TAutomationConnection connection(settings);
    QString error;
    // Opening and calling share one try block, so a failure at either step ends in error, and an
    // empty error means the echo came back.
    try {
        connection.Open(QString::fromUtf8(c.Scheme) + QStringLiteral("127.0.0.1:%1").arg(port), TestServerName);
        QVector<Variant> args{Variant(QStringLiteral("cifrado"))};
        EXPECT_EQ(connection.AppServer()->Invoke("Echo", args).ToString(), QStringLiteral("cifrado"));
    } catch (const Exception& e) {
        error = e.Message();
    }
    if (c.Connects)
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    else
        EXPECT_TRUE(error.startsWith("Error de comunicación con el servidor de aplicaciones")) << error.toStdString();
}

// A row's Name becomes part of the test's name, so it must be unique and hold just letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrpcTlsTest,
    ::testing::Values(TTlsCase{"RootGivenPlainAddress", false, "", true, false, true},
                      TTlsCase{"RootGivenTlsUrl", false, "grpcs://", true, false, true},
                      TTlsCase{"UntrustedServer", false, "grpcs://", false, false, false},
                      TTlsCase{"PlainClientToTlsServer", false, "grpc://", false, false, false},
                      TTlsCase{"MutualWithClientCert", true, "", true, true, true},
                      TTlsCase{"MutualWithoutClientCert", true, "", true, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(GrpcTlsSettingsTest, MissingCertificateFileIsReported)
{
    TComInitializer com;
    TConnectionSettings settings;
    settings.RootCAFile = "/nonexistent/ca.pem";
    TAutomationConnection connection(settings);
    try {
        connection.Open("127.0.0.1:1", TestServerName);
        // Without this line the test would pass when Open raises nothing.
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("No se pudo leer el certificado raíz \"/nonexistent/ca.pem\""))
            << e.Message().toStdString();
    }
    // The server is built outside EXPECT_THROW, so its constructor must accept unreadable paths;
    // the exception is expected from Start.
    GrpcAutomationServer server(TServerRegistry::Instance(), [] {
        TServerSettings s;
        s.CertFile = "/nonexistent/s.pem";
        s.KeyFile = "/nonexistent/s.key";
        return s;
    }());
    EXPECT_THROW(server.Start("127.0.0.1:0"), Exception);
}

} // namespace
