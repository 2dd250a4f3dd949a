// The zentar-appserver program itself over a real socket, on the suite's
// database: it starts in one command, answers "&Ping", stops on SIGTERM, and
// its log holds no password.
#include "BackendTest.h"

#include "PingClient.h"
#include "RemoteFunctions.h"
#include "SpoolFiles.h"
#include "support/Eventually.h"
#include "support/ListeningPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

// Runs the built program as a child process on the fixture's database. Start applies Environment
// and launches it, then WaitForPort collects the log until the port appears; a test that needs
// other settings changes a copy of Environment and starts the program itself.
class ServerProgram : public BackendTest {
protected:
    static QString Program() { return QCoreApplication::applicationDirPath() + "/zentar-appserver"; }

    QProcessEnvironment Environment(const QTemporaryDir& dir) const
    {
        // The inherited variables come first, so the inserts below replace any of the same name.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Data and settings folders inside the temporary folder keep the child away from those of
        // the user who runs the tests.
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        // Port 0 lets the system pick a free one, so the real port has to be read from the log.
        env.insert("ZENTAR_APPSERVER_LISTEN", "127.0.0.1:0");
        env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
        PutDatabaseEnvironment(env, H().Db().Config());
        return env;
    }

    // The program on the suite's database, its log on the read channel.
    void Start(QProcess& server, const QTemporaryDir& dir) const
    {
        server.setProcessEnvironment(Environment(dir));
        // waitForReadyRead watches the current read channel alone, and the log goes to standard
        // error.
        server.setReadChannel(QProcess::StandardError);
        server.start(Program(), {});
    }

    // The port the program logs once it listens; 0 when it ended first.
    static int WaitForPort(QProcess& p, QString& log) { return WaitForListeningPort(p, log); }
};
ZENTAR_BACKEND_SUITE(ServerProgram);

TEST_P(ServerProgram, StartsAnswersPingAndStopsWithoutLoggingPasswords)
{
    // Declared before the process, so it is destroyed after it: QProcess ends a child that is
    // still running before the folder is removed.
    QTemporaryDir dir;
    QProcess server;
    Start(server, dir);
    QString log;
    // What is read while waiting stays in log, and the rest is appended after the stop, so the
    // search for passwords covers the whole run.
    const int port = WaitForPort(server, log);
    ASSERT_GT(port, 0) << log.toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    const TPingResult ok = PingServer(address, "DEMO", TestPassword, 1);
    EXPECT_EQ(ok.Result, 0);
    EXPECT_EQ(ok.Text, PingText);
    // A distinctive text, so that finding it in the log can only mean that the refused password
    // was written there.
    const QString wrong = "Otra-Clave-9913";
    const TPingResult refused = PingServer(address, "DEMO", wrong, 1);
    EXPECT_EQ(refused.Result, 1);
    EXPECT_EQ(refused.Text, LoginFailedText);

    // The documented client mode: password from the environment.
    QProcess ping;
    QProcessEnvironment pingEnv = QProcessEnvironment::systemEnvironment();
    pingEnv.insert("ZENTAR_PASSWORD", TestPassword);
    ping.setProcessEnvironment(pingEnv);
    ping.start(Program(), {"--ping", address});
    ASSERT_TRUE(ping.waitForFinished(60000));
    EXPECT_EQ(ping.exitCode(), 0) << ping.readAllStandardError().toStdString();
    const QStringList pingLines = QString::fromUtf8(ping.readAllStandardOutput()).trimmed().split('\n');
    // value() gives an empty string for a missing line, so short output fails the comparison
    // instead of reading past the list.
    EXPECT_EQ(pingLines.value(0), PingText);
    EXPECT_EQ(pingLines.value(1), QStringLiteral("estado de %1 atendiendo").arg(address));

    // On Unix terminate() sends SIGTERM. NormalExit with code 0 then shows that the program
    // handled the signal and was not ended by it.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(60000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    log += QString::fromUtf8(server.readAllStandardError());
    EXPECT_TRUE(log.contains("sesión")) << log.toStdString();
    EXPECT_TRUE(log.contains("inicio de sesión rechazado")) << log.toStdString();
    for (const QString& secret : {TestPassword, wrong, H().Db().Config().Password}) {
        // Every text contains the empty string, so a database without a password would fail the
        // check without this condition.
        if (!secret.isEmpty()) {
            EXPECT_FALSE(log.contains(secret)) << "log holds a password";
        }
    }
}

TEST_P(ServerProgram, RefusesTheDocumentedDemoPasswordOnANetworkAddress)
{
    // Unset, and given explicitly as the documented one.
    for (const char* password : {"", "zentar"}) {
        SCOPED_TRACE(password);
        QTemporaryDir dir;
        QProcessEnvironment env = Environment(dir);
        // Environment supplies the test password, which would let the start succeed. It is taken
        // out, and the empty entry of the loop leaves the variable unset.
        env.remove("ZENTAR_DEMO_PASSWORD");
        if (*password)
            env.insert("ZENTAR_DEMO_PASSWORD", password);
        // Demo data is off by default on PostgreSQL; asking for it makes the demo password matter
        // on both databases.
        env.insert("ZENTAR_DEMO_DATA", "1");
        env.insert("ZENTAR_APPSERVER_LISTEN", "0.0.0.0:0");
        QProcess server;
        server.setProcessEnvironment(env);
        server.start(Program(), {});
        // The refusal has to end the program by itself: nothing here stops it, and exit code 2
        // sets this apart from an orderly stop.
        ASSERT_TRUE(server.waitForFinished(60000));
        EXPECT_EQ(server.exitCode(), 2);
        EXPECT_TRUE(server.readAllStandardError().contains("defina ZENTAR_DEMO_PASSWORD"));
    }
}

TEST_P(ServerProgram, AServerStartingAfterAKillSweepsWhatTheKilledOneLeftAndNothingOfLiveOnes)
{
    QTemporaryDir dir;
    QProcess server;
    Start(server, dir);
    QString log;
    const int port = WaitForPort(server, log);
    ASSERT_GT(port, 0) << log.toStdString();
    TTestClient killedClient(TServerRegistry::Instance(), QStringLiteral("127.0.0.1:%1").arg(port));
    const int32_t killed = killedClient.Login();
    ASSERT_GT(killed, 0);
    // This session belongs to the fixture's own service, which shares the database with the
    // program about to be killed and goes on running.
    auto liveClient = H().LoggedIn();
    const int32_t live = liveClient->SessionId();

    // What a share leaves when its server is killed mid-run: its progress
    // row and its hidden temporary files beside the session's finished files.
    const QString spool = dir.filePath("data/Orvento/Zentar/spool");
    // Writes one progress row and one file for a session. The length of the name serves as
    // RMT_THRD, which keeps the killed session's two rows apart: 42 for the temporary file and 37
    // for the finished one.
    const auto leave = [&](int32_t session, const QString& name) {
        H().Db().Exec("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD, NRO_REGI) "
                      "VALUES (1, ?, 'DEMO', 'ZNmIccrv', ?, 10)",
                      {session, name.size()});
        QDir().mkpath(TSpoolFolder(spool, session).Path());
        QFile file(TSpoolFolder(spool, session).Path() + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("N|20240131|510506\r\n");
    };
    leave(killed, ".NOMINA_20240101_20240331_H01.TXT.4242.tmp");
    leave(killed, "PROVISIONES_20240101_20240331_H02.TXT");
    leave(live, ".NOMINA_20240101_20240331_H03.TXT.4343.tmp");
    // kill() sends SIGKILL on Unix, so the program gets no chance to tidy up after its session.
    server.kill();
    ASSERT_TRUE(server.waitForFinished(60000));
    // Closed after the server's death, so no logout can reach it and end the session in the
    // regular way.
    killedClient.Close();

    // The next service uses the fixture's database but the killed program's spool folder, where
    // the files were left. It loads no demo data, as the database is already in use.
    TSettings settings = H().Ctx().Settings;
    settings.SpoolDir = spool;
    settings.DemoData = false;
    // Constructing the service is all that happens before the checks, so the sweep must be
    // complete when the constructor returns.
    const TAppService next(settings);
    const auto progressRows = [&](int32_t session) {
        return H().ScalarInt("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ?", {session});
    };
    EXPECT_EQ(progressRows(killed), 0);
    EXPECT_EQ(progressRows(live), 1);
    const auto files = [&](int32_t session) {
        // Without QDir::Hidden the names with a leading dot would be left out, and a temporary
        // file that was not swept would go unnoticed.
        return QDir(TSpoolFolder(spool, session).Path()).entryList(QDir::Files | QDir::Hidden).join(",");
    };
    EXPECT_EQ(files(killed), "PROVISIONES_20240101_20240331_H02.TXT") << "finished files stay";
    EXPECT_EQ(files(live), ".NOMINA_20240101_20240331_H03.TXT.4343.tmp");
    // The ping's answer comes back in the Error field, so this equality means success: the live
    // session is still usable after the sweep.
    EXPECT_EQ(liveClient->Generic("&Ping").Error, PingText);
}

TEST_P(ServerProgram, AServerWaitingAtItsStartForTheDatabaseEndsOnSigterm)
{
    // Another holds what the start waits for: the schema's lock on
    // PostgreSQL (as a statement of a client once could), the write lock on
    // SQLite.
    std::unique_ptr<TDatabase> holder;
    std::unique_ptr<TProgressLock> sqliteLock;
    if (GetParam() == TBackend::Postgres) {
        holder = std::make_unique<TDatabase>(H().Db().Config());
        // This advisory lock belongs to the connection and lasts until it closes, so holder has to
        // live to the end of the test. The key must be the one the server's start asks for.
        ExecOn(holder->Connection(), "SELECT pg_advisory_lock(470210001)");
    } else {
        sqliteLock = std::make_unique<TProgressLock>(H());
    }
    QTemporaryDir dir;
    QProcess server;
    Start(server, dir);
    QString log;
    // Waits in steps of a second, so that a program that ends early is noticed as well. The text
    // accumulates because the phrase may arrive in pieces.
    while (!log.contains("base de datos") && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(1000);
        log += QString::fromUtf8(server.readAllStandardError());
    }
    // The log line alone does not prove that the start is blocked. On PostgreSQL the server's own
    // activity view shows it, so SIGTERM arrives during the wait for the lock and not before it.
    if (holder) {
        ASSERT_TRUE(Eventually([&] {
            return H().ScalarInt("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                 "AND wait_event = 'advisory' AND datname = current_database()")
                > 0;
        }));
    }
    ASSERT_EQ(server.state(), QProcess::Running) << log.toStdString();
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(60000));
    log += QString::fromUtf8(server.readAllStandardError());
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    // Exit code 0 is also that of a regular stop; the message shows that this one came during the
    // start.
    EXPECT_TRUE(log.contains("detenido durante el arranque")) << log.toStdString();
}

TEST(ServerProgramHelp, HelpNamesEverySetting)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/zentar-appserver", {"--help"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    // The list is kept by hand: a new setting is checked only once its name is added here.
    for (const char* name : {"--config", "--ping", "ZENTAR_APPSERVER_LISTEN", "ZENTAR_APPSERVER_TLS_CERT",
                             "ZENTAR_APPSERVER_TLS_KEY", "ZENTAR_DB_DRIVER", "ZENTAR_DB_PATH", "ZENTAR_DB_HOST",
                             "ZENTAR_DB_PORT", "ZENTAR_DB_NAME", "ZENTAR_DB_USER", "ZENTAR_DB_PASSWORD",
                             "ZENTAR_SPOOL_DIR", "ZENTAR_SPOOL_RETENTION_HOURS", "ZENTAR_SESSION_IDLE_MINUTES",
                             "ZENTAR_DEMO_DATA", "ZENTAR_DEMO_PASSWORD", "ZENTAR_DB_POOL_SIZE",
                             "ZENTAR_STATEMENT_TEMP_SPACE", "ZENTAR_STATEMENT_VALUE_SIZE",
                             "ZENTAR_STATEMENT_RESULT_SIZE", "ZENTAR_STATEMENTS_AT_ONCE",
                             "ZENTAR_STATEMENTS_PER_SESSION"})
        EXPECT_TRUE(help.contains(name)) << name;
}

} // namespace

namespace {

TEST(EmbeddedAppServer, AnEmptyAddressReachesTheServiceOfTheUsersDataFolder)
{
    QTemporaryDir dir;
    // The embedded service runs inside this test program, so its folders are set in the program's
    // own environment, before it is registered.
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    // With both variables unset the defaults apply, the password "zentar" and SQLite, on which the
    // ping and the file checked below depend.
    qunsetenv("ZENTAR_DEMO_PASSWORD");
    qunsetenv("ZENTAR_DB_DRIVER");
    RegisterEmbeddedAppServer();
    // An empty address selects the service registered in this process instead of a network
    // connection.
    const TPingResult r = PingServer(QString(), "DEMO", "zentar", 1);
    EXPECT_EQ(r.Result, 0) << r.Text.toStdString();
    EXPECT_EQ(r.Text, PingText);
    EXPECT_TRUE(QFile::exists(dir.filePath("data/Orvento/Zentar/appserver.db")));

    // Ended explicitly it is gone; registered again it serves the same data.
    ShutdownEmbeddedAppServer();
    // The same call that succeeded before must now fail, which shows that the shutdown also
    // withdrew the registration.
    EXPECT_NE(PingServer(QString(), "DEMO", "zentar", 1).Result, 0);
    RegisterEmbeddedAppServer();
    EXPECT_EQ(PingServer(QString(), "DEMO", "zentar", 1).Text, PingText);
    // Left registered: it ends with the application, which the sanitizer
    // build checks at exit.
}

} // namespace
