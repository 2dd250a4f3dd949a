// The conventions both programs keep, as a user meets them on the command
// line: --version, the exit statuses in --help, --ping over TLS with the
// host's settings, a closed standard output, and the demo on a terminal.
#include "HostProgram.h"

#include "PasswordPrompt.h"
#include "ProgramVersion.h"
#include "RemoteFunctions.h"
#include "support/ClosedPort.h"
#include "support/GnuPGKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace zentar::e2e;
using namespace zentar::appserver;
using namespace zentar::appserver::test;

QString Bin(const QString& program)
{
    return QCoreApplication::applicationDirPath() + "/" + program;
}

QString SourceFile(const QString& relative)
{
    return QDir::cleanPath(QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath("../../" + relative));
}

THostResult RunProgram(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.closeWriteChannel();
    p.waitForFinished(300000);
    THostResult r;
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(ProgramConventions, BothProgramsNameTheirVersionAndCommit)
{
    for (const char* program : {"zentar-host", "zentar-appserver"}) {
        SCOPED_TRACE(program);
        const THostResult r = RunProgram(Bin(program), {"--version"});
        EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
        EXPECT_EQ(r.Out.trimmed(), VersionLine(program));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 \\d+\\.\\d+\\.\\d+ \\(commit [0-9a-f]{7}").arg(program))
                        .match(r.Out)
                        .hasMatch())
            << r.Out.toStdString();
        EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    }
}

TEST(ProgramConventions, HelpNamesTheExitStatusesAndTheListenAddress)
{
    const struct {
        const char* Program;
        std::vector<const char*> Present;
    } cases[] = {
        {"zentar-host",
         {"Estado de salida", "0 éxito", "1 terminado con errores", "2 cancelado", "3 no pudo iniciar", "--version"}},
        {"zentar-appserver",
         {"Estado de salida: 0", "\n1 --ping sin respuesta", "\n2 no pudo iniciar", "--listen DIRECCIÓN:PUERTO",
          "--ping DIRECCIÓN:PUERTO", "--version", "--verbose", "ZENTAR_TLS_CA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Program);
        const THostResult r = RunProgram(Bin(c.Program), {"--help"});
        EXPECT_EQ(r.Status, 0);
        for (const char* text : c.Present)
            EXPECT_TRUE(r.Out.contains(QString::fromUtf8(text))) << text << "\n" << r.Out.toStdString();
        EXPECT_FALSE(r.Out.contains(QStringLiteral(" DIR "))) << r.Out.toStdString();
    }
    const THostResult unknown = RunProgram(Bin("zentar-appserver"), {"--bogus"});
    EXPECT_EQ(unknown.Status, 2);
}

class PingOverTls : public ::testing::Test {
protected:
    static QString Pem(const char* name) { return SourceFile(QStringLiteral("tests/com/data/") + name); }

    void SetUp() override
    {
        QProcessEnvironment tls;
        tls.insert("ZENTAR_APPSERVER_TLS_CERT", Pem("server.pem"));
        tls.insert("ZENTAR_APPSERVER_TLS_KEY", Pem("server.key"));
        ASSERT_NO_THROW(Server = std::make_unique<TServerProgram>(H, tls));
    }

    THostResult Ping(const QStringList& extra, const std::function<void(QProcessEnvironment&)>& adjust)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENTAR_PASSWORD", TestPassword);
        for (const char* v : {"ZENTAR_TLS_CA", "ZENTAR_TLS_CERT", "ZENTAR_TLS_KEY", "GRPC_VERBOSITY"})
            env.remove(v);
        adjust(env);
        return RunProgram(Bin("zentar-appserver"), QStringList{"--ping"} + extra, env);
    }

    TServerHarness H{TBackend::Sqlite};
    std::unique_ptr<TServerProgram> Server;
};

// The same CA file as the host's, for the plain address and for grpcs://.
TEST_F(PingOverTls, AnswersWithTheHostsTlsSettingsAndFailsInSpanishWithoutThem)
{
    for (const QString& address : {Server->Address(), "grpcs://" + Server->Address()}) {
        SCOPED_TRACE(address.toStdString());
        const THostResult ok = Ping({address},
                                    [](QProcessEnvironment& e) { e.insert("ZENTAR_TLS_CA", Pem("ca.pem")); });
        EXPECT_EQ(ok.Status, 0) << ok.Err.toStdString();
        // The answer, then the health service's state of the server.
        EXPECT_EQ(ok.Out.trimmed().split('\n'),
                  QStringList({PingText, QStringLiteral("estado de %1 atendiendo").arg(Server->Address())}));
        EXPECT_TRUE(ok.Err.isEmpty()) << ok.Err.toStdString();
    }

    // A server certificate nobody trusts: status 1, one Spanish line, and
    // none of gRPC's own log lines unless asked for.
    const THostResult refused = Ping({"grpcs://" + Server->Address()}, [](QProcessEnvironment&) {});
    EXPECT_EQ(refused.Status, 1) << refused.Err.toStdString();
    EXPECT_TRUE(refused.Err.startsWith("Error de comunicación con el servidor de aplicaciones"))
        << refused.Err.toStdString();
    EXPECT_TRUE(refused.Err.contains("conexión TLS rechazada: el certificado del servidor no es de confianza"))
        << refused.Err.toStdString();
    EXPECT_EQ(refused.Err.trimmed().count('\n'), 0) << refused.Err.toStdString();
    EXPECT_FALSE(RawGrpcLine().match(refused.Err).hasMatch()) << refused.Err.toStdString();

    const THostResult verbose = Ping({"grpcs://" + Server->Address(), "--verbose"}, [](QProcessEnvironment&) {});
    EXPECT_EQ(verbose.Status, 1);
    EXPECT_TRUE(verbose.Err.contains("zentar-appserver: gRPC: ")) << verbose.Err.toStdString();
    EXPECT_FALSE(RawGrpcLine().match(verbose.Err).hasMatch()) << verbose.Err.toStdString();
}

// The host against the same server without the CA: one Spanish line, gRPC's
// own lines only in debug mode and then through the host's log.
TEST_F(PingOverTls, TheHostSaysWhyInSpanishAndKeepsGrpcsLogForDebugMode)
{
    THostProgram host(H);
    host.Env().remove("ZENTAR_TLS_CA");
    const QStringList args{
        "--server",   "grpcs://" + Server->Address(), "--protocol", "GRPC", "--headless", "--no-encrypt", "--folder",
        host.Folder()};
    const THostResult r = host.Run(args);
    EXPECT_EQ(r.Status, 3) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("conexión TLS rechazada: el certificado del servidor no es de confianza"))
        << r.Err.toStdString();
    EXPECT_FALSE(RawGrpcLine().match(r.Err).hasMatch()) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains("gRPC: ")) << r.Err.toStdString();

    const THostResult debug = host.Run(args + QStringList{"--debug"});
    EXPECT_EQ(debug.Status, 3);
    EXPECT_TRUE(debug.Err.contains("gRPC: ")) << debug.Err.toStdString();
    EXPECT_FALSE(RawGrpcLine().match(debug.Err).hasMatch()) << debug.Err.toStdString();
}

// --ping started together with a server that first makes its database and
// demo data: it waits for it (within its connection time-out) and answers.
TEST(PingAStartingServer, WaitsForItToListen)
{
    QTemporaryDir dir;
    const TClosedPort port(TClosedPort::ForAServerToCome);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"ZENTAR_DB_DRIVER", "ZENTAR_DB_PATH", "ZENTAR_TLS_CA", "ZENTAR_TLS_CERT", "ZENTAR_TLS_KEY",
                          "ZENTAR_APPSERVER_TLS_CERT", "ZENTAR_APPSERVER_TLS_KEY"})
        env.remove(v);
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("ZENTAR_APPSERVER_LISTEN", port.Address());
    env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
    env.insert("ZENTAR_PASSWORD", TestPassword);
    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(Bin("zentar-appserver"), {});
    ASSERT_TRUE(server.waitForStarted());
    // At once: the server is still making its demo data, not listening yet.
    const THostResult ping = RunProgram(Bin("zentar-appserver"), {"--ping", port.Address()}, env);
    server.terminate();
    server.waitForFinished(60000);
    const QString log = QString::fromUtf8(server.readAll());
    EXPECT_EQ(ping.Status, 0) << ping.Err.toStdString() << log.toStdString();
    EXPECT_EQ(ping.Out.trimmed().split('\n'),
              QStringList({PingText, QStringLiteral("estado de %1 atendiendo").arg(port.Address())}));
    // The address is named once the server listens, after the data.
    const QString escuchando = "escuchando en " + port.Address();
    EXPECT_LT(log.indexOf("datos de demostración creados"), log.indexOf(escuchando)) << log.toStdString();
    EXPECT_EQ(log.indexOf(port.Address()), log.indexOf(escuchando) + QString("escuchando en ").size())
        << log.toStdString();
}

TEST(PasswordPrompt, NoPasswordAtTheEndOfInputIsSaidSo)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZENTAR_PASSWORD");
    const THostResult r = RunProgram(Bin("zentar-appserver"), {"--ping", "127.0.0.1:1"}, env);
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(r.Err.contains(NoPasswordText)) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains("Usuario o contraseña inválidos"));
}

// A reader that is gone before the first line (as `| head` is after its
// lines): the run goes on to its end and leaves its files.
TEST(ClosedStandardOutput, TheRunGoesOnToItsEndAndLeavesItsFiles)
{
    TServerHarness h(TBackend::Sqlite);
    THostProgram host(h);
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        const QString folder = host.Folder() + (encrypt ? "/pgp" : "/plano");
        QStringList args{"--headless", "--from", "2024-02-01", "--to", "2024-02-29", "--folder", folder};
        if (encrypt)
            args << "--public-keyring" << DemoKeyrings().ReceiverPublic << "--secret-keyring"
                 << DemoKeyrings().SenderSecret;
        else
            args << "--no-encrypt";
        QProcess p;
        p.setProcessEnvironment(host.Env());
        p.setStandardErrorFile(QProcess::nullDevice());
        // Standard output: a pipe whose reading end is already closed, so
        // every write to it fails (and raises SIGPIPE unless ignored).
        p.setChildProcessModifier([] {
            int fds[2];
            if (pipe(fds) == 0) {
                close(fds[0]);
                dup2(fds[1], STDOUT_FILENO);
                close(fds[1]);
            }
        });
        p.start(THostProgram::Program(), args);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(300000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << "the demo data has errors: finished with errors";
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(files.size(), 3) << files.join(", ").toStdString();
        for (const QString& f : files)
            EXPECT_EQ(f.endsWith(".pgp"), encrypt) << f.toStdString();
    }
}

// scripts/demo on a pseudo-terminal (through script), with a fresh home: it
// never stops to ask, names the folder it used, points only at this run's
// files, and ends with the run's status.
TEST(Demo, OnATerminalItNeverAsksAndPointsAtThisRunsFiles)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR",
                          "ZENTAR_PASSWORD", "ZENTAR_DEMO_PASSWORD", "ZENTAR_DB_DRIVER", "ZENTAR_DB_PATH",
                          "ZENTAR_SPOOL_DIR", "ZENTAR_HOME", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(v);
    env.insert("HOME", home.path());
    env.insert("ZENTAR_BUILD_DIR", QDir::cleanPath(QCoreApplication::applicationDirPath() + "/.."));
    const QString folder = home.filePath("Documents/Orvento/Zentar/ZNmIcCrv");
    const auto demo = [&](const QString& extra) {
        QProcess p;
        p.setProcessEnvironment(env);
        // Standard input stays open and silent: a question would wait forever.
        p.start("script", {"-q", "-e", "-c", SourceFile("scripts/demo") + " " + extra, "/dev/null"});
        EXPECT_TRUE(p.waitForFinished(600000)) << "the demo waits for an answer";
        THostResult r;
        r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = QString::fromUtf8(p.readAllStandardOutput()).remove('\r');
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return r;
    };

    const THostResult encrypted = demo("");
    SCOPED_TRACE(encrypted.Out.toStdString());
    EXPECT_EQ(encrypted.Status, 1);
    EXPECT_FALSE(encrypted.Out.contains("Seleccionar Carpeta"));
    EXPECT_FALSE(encrypted.Out.contains("XDG_RUNTIME_DIR"));
    EXPECT_TRUE(encrypted.Out.contains("demo: archivos en " + folder));
    EXPECT_TRUE(encrypted.Out.contains("demo: estado 1 (terminado con errores)"));
    const QRegularExpression decrypt("--decrypt '([^']+\\.pgp)'");
    const auto pgp = decrypt.match(encrypted.Out);
    ASSERT_TRUE(pgp.hasMatch());
    EXPECT_TRUE(encrypted.Out.contains("Archivo: " + pgp.captured(1)));
    // The command it prints works: the demo's own GnuPG home opens it.
    const GpgRun opened = RunGpg(home.filePath(".local/share/Orvento/Zentar/demo/gnupg"),
                                 {"--decrypt", pgp.captured(1)});
    EXPECT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    EXPECT_FALSE(opened.out.isEmpty());
    QProcess::execute("gpgconf",
                      {"--homedir", home.filePath(".local/share/Orvento/Zentar/demo/gnupg"), "--kill", "gpg-agent"});

    // Plain files next to the earlier run's messages: the demo points at a
    // plain file of this run, never at an old message.
    const THostResult plain = demo("--no-encrypt");
    SCOPED_TRACE(plain.Out.toStdString());
    EXPECT_EQ(plain.Status, 1);
    EXPECT_FALSE(plain.Out.contains(".pgp'"));
    const auto txt = QRegularExpression("iconv -f CP1252 '([^']+\\.TXT)'").match(plain.Out);
    ASSERT_TRUE(txt.hasMatch());
    EXPECT_TRUE(QFileInfo(txt.captured(1)).isFile());
    EXPECT_TRUE(plain.Out.contains("Archivo: " + txt.captured(1)));
}

} // namespace
