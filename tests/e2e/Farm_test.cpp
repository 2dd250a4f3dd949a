// A farm: three zentar-appserver programs on one PostgreSQL database and one
// spool folder. A run of 20 shares over a list of servers spreads over them
// and leaves the files and the error report of a run on one server, also
// when a server is killed mid-run (its shares run again elsewhere), drained
// by SIGTERM, or down from the start.
#include "HostProgram.h"
#include "ServerObject.h"
#include "SpoolFiles.h"
#include "support/ClosedPort.h"
#include "support/Eventually.h"
#include "support/HostSession.h"
#include "support/TempUserFolders.h"

#include "framework/SClientDataSet.h"
#include "framework/Ugnproce.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Connection.h"
#include "platform/com/GrpcTransport.h"
#include "process/UEstProc.h"
#include "process/uTovProcesoClient.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>

namespace {

using namespace zentar::e2e;
using namespace zentar::appserver;
using namespace zentar::appserver::test;

// The number of threads asked of each run; a run of the reference and one on several servers must
// both report it back.
constexpr int kShares = 20;
// A server writes this to its log when it holds a share, and the tests wait for it before they
// act. It is also appended to a regular expression, so it must stay free of pattern characters.
const QString HeldText = QStringLiteral("retenido hasta su cancelación");

// What a run leaves behind, in a form that can be compared between runs. Resultado starts at -1 so
// that a result never filled in is not taken for the 0 of success.
struct TRunResult {
    int Resultado = -1;
    QString Error;
    int Hilos = 0;
    int32_t Sesion = 0;
    std::map<QString, QByteArray> Files; // name → bytes
    QStringList Errores;                 // the error log, thread by thread in record order
    QString Log;                         // the developer log
};

// The harness, the spool folder and the reference run are shared by the whole suite through
// function-local statics, while Servers and DatabaseSpool are new for each test.
class Farm : public TempUserFolders {
protected:
    static std::unique_ptr<TServerHarness>& Harness()
    {
        static std::unique_ptr<TServerHarness> h;
        return h;
    }
    static QTemporaryDir& Spool()
    {
        // One folder serves all runs; each session has a subfolder of its own, found through
        // TSpoolFolder.
        static QTemporaryDir dir;
        return dir;
    }
    static std::optional<TRunResult>& Reference()
    {
        static std::optional<TRunResult> r;
        return r;
    }
    static void TearDownTestSuite()
    {
        // Released here and not at process exit, so the harness goes while the rest of the program
        // is still alive.
        Reference().reset();
        Harness().reset();
    }

    void SetUp() override
    {
        TempUserFolders::SetUp();
        // Built by the first test that gets here and reused by the later ones.
        if (!Harness())
            Harness() = std::make_unique<TServerHarness>(TBackend::Postgres);
        if (Harness()->Skipped())
            GTEST_SKIP() << "ZENTAR_TEST_PG_HOST is not set";
        SetDialogs(std::make_shared<TScriptedDialogs>());
        CoInitialize();
    }
    void TearDown() override
    {
        Servers.clear();
        DetenerEstado();
        CerrarSesionHost();
        ResetSessionGlobals();
        SetDialogs(nullptr);
        CoUninitialize();
        TempUserFolders::TearDown();
    }

    // Servers on the harness's database and the shared spool; those in
    // held keep each share before its first record.
    void StartServers(int n, std::initializer_list<int> held = {})
    {
        // Servers are appended, so the indexes in held agree with those of Servers only if it was
        // empty before the call.
        for (int i = 0; i < n; ++i) {
            QProcessEnvironment extra;
            // In the database, the files need no folder the servers share.
            if (DatabaseSpool)
                extra.insert("ZENTAR_SPOOL", "database");
            else
                extra.insert("ZENTAR_SPOOL_DIR", Spool().path());
            if (std::find(held.begin(), held.end(), i) != held.end())
                extra.insert("ZENTAR_TEST_HOLD_SHARES", "1");
            Servers.push_back(std::make_unique<TServerProgram>(*Harness(), extra));
        }
    }
    // Order matters: the first address is the host's server, and the shares are dealt over the
    // whole list.
    QString List(std::initializer_list<int> servers) const
    {
        QStringList l;
        for (int i : servers)
            l << Servers[size_t(i)]->Address();
        return l.join(',');
    }

    // A 20-share run of January to March over the address; during, when
    // given, runs once in the event loop as soon as ready() holds.
    TRunResult Run(const QString& address, int reintentos, std::function<bool()> ready = {},
                   std::function<void()> during = {})
    {
        // Logging in sets gInSessionID, so it has to come before the session number is read below.
        LogInHostSession(address, TestPassword);

        SClientDataSet ds;
        ds.SetName(QStringLiteral("QryNmIcCrv"));
        ds.SetRemoteServer(ConexionHost());
        ds.SetProviderName(QStringLiteral("DtsPNmIcCrv"));
        ds.SetCommandText(QStringLiteral("SELECT * FROM NM_NCMOV"));
        // The parameters must exist before Open, which runs the query with them. They cover the
        // same months as gDtFecInic and gDtFecFina further down.
        ds.Params().CreateParam(ftDate, QStringLiteral("P_FEC_INIC"), ptInput)->SetAsDate(EncodeDate(2024, 1, 1));
        ds.Params().CreateParam(ftDate, QStringLiteral("P_FEC_FINA"), ptInput)->SetAsDate(EncodeDate(2024, 3, 31));
        ds.Open();

        TRunResult r;
        // Kept with the result because the spool folder, the error log and the lines in the
        // servers' logs are all looked up by session.
        r.Sesion = gInSessionID;
        QStringList names;
        TovProcesoClient c(nullptr, ConexionHost());
        c.SetReintentosPorHilo(reintentos);
        c.SetDebugMode(true); // the developer log says where shares went
        // The consolidated result brings file names separated by line ends in its first element.
        // They are added to the list, and empty pieces, such as one after a final line end, are
        // dropped.
        c.OnConsolidate = [&names](QObject*, int32_t, Variant& out, TovParametros*&) {
            names += VarToStr(TovDCOM::getData(out, 0, QString())).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        };
        TGauge barra;
        QLabel info, tiempo, item;
        // The dataset is already open here, as its record count sizes the progress bar on the next
        // line.
        c.Init()->setConsulta(&ds, QString())->setNumHilos(kShares);
        c.setBarraProgreso(&barra, ds.RecordCount(), &info, &tiempo, &item, nullptr);
        c.ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(EncodeDate(2024, 1, 1)));
        c.ovParams->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(EncodeDate(2024, 3, 31)));
        QTimer watch;
        if (ready) {
            // The timer can fire only while Procesar runs the event loop in this thread. It is
            // stopped before during() is called, so that an event loop inside during() cannot set
            // it off again.
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (!ready())
                    return;
                watch.stop();
                during();
            });
            watch.start(10);
        }
        c.Procesar();
        // A timer still active means ready() never held. Without this check a test could pass
        // although its server was never killed or drained.
        EXPECT_FALSE(watch.isActive()) << "the run ended before the moment it was to be acted on";
        r.Resultado = c.InResultado();
        r.Error = c.StError();
        r.Hilos = c.NumeroHilos();
        r.Log = c.ovLog()->GetLog();
        const QString folder = TSpoolFolder(Spool().path(), r.Sesion).Path();
        for (const QString& n : names) {
            // The server hands the file over as text in its second output element. It goes back to
            // code page bytes so that it can be compared with the bytes a reference run read from
            // disk.
            if (DatabaseSpool) {
                // As the screen gets them: from the host's server.
                QVector<Variant> args{VarArrayOf({QStringLiteral("DescargarArchivo"), n}), VarArrayOf(QVector<Variant>{})};
                EXPECT_EQ(ConexionHost()->AppServer()->Invoke(QStringLiteral("Generic"), args).ToInt(), 0) << n.toStdString();
                r.Files[n] = ToCodePage(VarToStr(TovDCOM::getData(args[1], 1, QString())));
                continue;
            }
            QFile f(QDir(folder).filePath(n));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << n.toStdString();
            r.Files[n] = f.readAll();
        }
        // Read before the client goes: it clears the session's error log.
        QSqlQuery q = Harness()->Db().Exec(
            QStringLiteral("SELECT RMT_THRD, TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ? ORDER BY RMT_THRD, RMT_ERRO"),
            {r.Sesion});
        // Sorted by thread and then by record, the list doesn't depend on which share finished
        // first, so reports of different runs can be compared.
        while (q.next())
            r.Errores << q.value(0).toString() + ": " + q.value(1).toString();
        return r;
    }

    // A run on one server, the same for every test.
    const TRunResult& ReferenceRun()
    {
        // Made on first use and then kept. Run looks at DatabaseSpool while this server always
        // writes to the folder, so a test that sets the flag must call this first.
        if (!Reference()) {
            TServerProgram alone(*Harness(), [] {
                QProcessEnvironment e;
                e.insert("ZENTAR_SPOOL_DIR", Spool().path());
                return e;
            }());
            Reference() = Run(alone.Address(), 1);
            // The session is closed so that the test's own run logs in afresh on its own servers.
            CerrarSesionHost();
        }
        return *Reference();
    }

    static void ExpectSameOutcome(const TRunResult& run, const TRunResult& reference)
    {
        EXPECT_EQ(run.Hilos, kShares);
        EXPECT_EQ(run.Resultado, reference.Resultado) << run.Error.toStdString();
        EXPECT_EQ(run.Error, reference.Error);
        EXPECT_EQ(run.Errores, reference.Errores);
        // With equal sizes, finding every reference name in the run means both have the same
        // names. The ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(run.Files.size(), reference.Files.size());
        for (const auto& [name, bytes] : reference.Files) {
            const auto found = run.Files.find(name);
            ASSERT_NE(found, run.Files.end()) << name.toStdString();
            // Comparing inside EXPECT_TRUE keeps the contents of the files out of the failure
            // message, which gives just the name.
            EXPECT_TRUE(found->second == bytes) << name.toStdString();
        }
    }

    // The threads a server held, from its log.
    static QList<int> HeldThreads(const QString& log, int32_t session)
    {
        // Filtering by session leaves out shares of other runs. The session number is put in
        // before HeldText is appended, so arg() never touches that text.
        QList<int> threads;
        const QRegularExpression held(QStringLiteral("sesión %1, hilo (\\d+): ").arg(session) + HeldText);
        for (auto it = held.globalMatch(log); it.hasNext();)
            threads << it.next().captured(1).toInt();
        return threads;
    }

    std::vector<std::unique_ptr<TServerProgram>> Servers;
    bool DatabaseSpool = false;
};

TEST_F(Farm, TwentySharesSpreadOverThreeServersAndLeaveTheFilesOfOne)
{
    const TRunResult& reference = ReferenceRun();
    // These three checks come first because comparing against an empty reference would prove
    // nothing.
    ASSERT_EQ(reference.Hilos, kShares);
    ASSERT_FALSE(reference.Files.empty());
    ASSERT_FALSE(reference.Errores.isEmpty()) << "the demo data has movements in error";
    StartServers(3);
    const TRunResult run = Run(List({0, 1, 2}), 1);
    ExpectSameOutcome(run, reference);
    // Shares that ended with errors of their own (movements in error) ran once.
    EXPECT_FALSE(run.Log.contains("se ejecuta de nuevo")) << run.Log.toStdString();
    // Every server ran shares: the host's server (the first) takes 1 in 3.
    for (size_t i = 0; i < Servers.size(); ++i) {
        // Counts the closing lines of this session's shares, which have the form "5 de 5
        // registros" after the thread number.
        const int shares = Servers[i]->Log().count(QRegularExpression(
            QStringLiteral("sesión %1, hilo \\d+: \\d+ de \\d+ registros").arg(run.Sesion)));
        // 20 / 3 is 6 in whole numbers, the smallest part of an even deal of 7, 7 and 6.
        EXPECT_GE(shares, kShares / 3) << "server " << i << "\n" << Servers[i]->Log().toStdString();
    }
}

TEST_F(Farm, AServerKilledMidRunCostsNothingWithRetriesAndEndsTheRunClearlyWithout)
{
    const TRunResult& reference = ReferenceRun();
    // The same kill is run with one retry and with none.
    for (const int reintentos : {1, 0}) {
        SCOPED_TRACE(reintentos);
        // The servers of the previous turn go first, or index 2 below would still mean one of
        // those.
        Servers.clear();
        // Server 2 holds its shares, so the kill lands while it certainly has work in hand.
        StartServers(3, {2});
        TServerProgram& killed = *Servers[2];
        const TRunResult run = Run(
            List({0, 1, 2}), reintentos, [&] { return killed.Log().contains(HeldText); },
            [&] { killed.Signal(SIGKILL); });
        // A process ended by SIGKILL has no exit status of its own, and -1 stands for that here.
        EXPECT_EQ(killed.WaitForExit(), -1);
        const QList<int> lost = HeldThreads(killed.Log(), run.Sesion);
        // With an empty list the loops over the lost threads below would check nothing.
        ASSERT_FALSE(lost.isEmpty()) << killed.Log().toStdString();
        // With a retry the outcome has to equal the reference, and the developer log must name
        // each lost thread and the server it was lost on.
        if (reintentos > 0) {
            ExpectSameOutcome(run, reference);
            for (int t : lost)
                EXPECT_TRUE(run.Log.contains(QStringLiteral("Hilo #%1: se perdió el servidor %2; se ejecuta de nuevo en ")
                                                 .arg(t)
                                                 .arg(killed.Address())))
                    << run.Log.toStdString();
            continue;
        }
        EXPECT_NE(run.Resultado, 0);
        for (int t : lost) {
            EXPECT_TRUE(run.Error.contains(QStringLiteral("(#%1)").arg(t))) << run.Error.toStdString();
            // Nothing of a lost share reaches the session's files.
            const QString suffix = QStringLiteral("_H%1.TXT").arg(t, 2, 10, QLatin1Char('0'));
            // The thread number is padded to two digits, so thread 7 gives _H07.TXT.
            for (const auto& [name, bytes] : run.Files)
                EXPECT_FALSE(name.endsWith(suffix)) << name.toStdString();
            // The folder is looked at as well as the reported names, because a partial file could
            // lie there without being listed.
            EXPECT_TRUE(QDir(TSpoolFolder(Spool().path(), run.Sesion).Path())
                            .entryList({QStringLiteral("*") + suffix}, QDir::Files)
                            .isEmpty());
        }
        EXPECT_TRUE(run.Error.contains(killed.Address())) << run.Error.toStdString();
    }
}

TEST_F(Farm, ADrainedServerFinishesItsSharesRefusesLoginsAndTheRunSucceeds)
{
    const TRunResult& reference = ReferenceRun();
    StartServers(3, {2});
    TServerProgram& drained = *Servers[2];
    const QString address = drained.Address();
    // A short connection timeout keeps each health query of the polling below brief.
    TConnectionSettings quick;
    quick.ConnectTimeoutMs = 2000;
    // An ASSERT inside the callback leaves only the callback, so this flag, set near its end,
    // shows that the earlier steps were all reached.
    bool checked = false;
    const TRunResult run = Run(
        List({0, 1, 2}), 0, [&] { return drained.Log().contains(HeldText); },
        [&] {
            // The held share keeps the server alive after the signal, which leaves time to look at
            // it while it drains.
            drained.Signal(SIGTERM);
            // The signal takes effect at some later moment, so the health answer is polled until
            // it changes.
            ASSERT_TRUE(Eventually([&] {
                return GrpcTransport::HealthOfServers({address}, false, quick).value(0) == address + " no está atendiendo";
            }));
            // The server is still reachable while it drains: the call itself goes through, and the
            // refusal comes as result 1 with its reason in the third argument.
            TAutomationConnection connection;
            connection.Open(address, AutomationName);
            QVector<Variant> login{VarArrayOf({QStringLiteral("ZENTAR"), QStringLiteral("DEMO"), TestPassword,
                                               QStringLiteral("U"), Variant(int32_t(1)), QStringLiteral("ZNmIccrv"),
                                               QStringLiteral("127.0.0.1"), QStringLiteral("GRPC"), QStringLiteral("N")}),
                                   VarArrayOf(QVector<Variant>{}), QString()};
            EXPECT_EQ(connection.AppServer()->Invoke(QStringLiteral("ProgramLogin"), login).ToInt(), 1);
            EXPECT_EQ(VarToStr(login[2]), DrainingLoginText);
            checked = true;
            drained.Signal(SIGUSR2); // the held share goes on and finishes
        });
    EXPECT_TRUE(checked);
    // No retries allowed: the drained server's shares finished there.
    ExpectSameOutcome(run, reference);
    // Status 0 means the server ended by itself after its last share, unlike the -1 of a killed
    // one.
    EXPECT_EQ(drained.WaitForExit(), 0);
    EXPECT_TRUE(drained.Log().contains("drenado: ningún hilo en curso")) << drained.Log().toStdString();
    // Its held shares ran to their end there.
    const QList<int> held = HeldThreads(drained.Log(), run.Sesion);
    EXPECT_FALSE(held.isEmpty());
    // \1 repeats the first number, so "5 de 5 registros" matches and "3 de 5 registros" does not:
    // each held share must have gone through all of its records.
    for (int t : held)
        EXPECT_TRUE(drained.Log().contains(
            QRegularExpression(QStringLiteral("sesión %1, hilo %2: (\\d+) de \\1 registros").arg(run.Sesion).arg(t))))
            << t << drained.Log().toStdString();
}

TEST_F(Farm, WithTheDatabaseSpoolTheHostsServerHandsOverTheFilesOfEveryServerAndAKillCostsNothing)
{
    // Taken before DatabaseSpool is set, so that the reference is made and read through the
    // folder.
    const TRunResult& reference = ReferenceRun();
    DatabaseSpool = true;
    StartServers(3, {2});
    TServerProgram& killed = *Servers[2];
    const TRunResult run = Run(
        List({0, 1, 2}), 1, [&] { return killed.Log().contains(HeldText); }, [&] { killed.Signal(SIGKILL); });
    ExpectSameOutcome(run, reference);
    // The comparison above covered files fetched through the host's server; this shows that none
    // of them went by way of the shared folder.
    EXPECT_FALSE(QDir(TSpoolFolder(Spool().path(), run.Sesion).Path()).exists());
}

TEST_F(Farm, AListWhoseFirstServerIsDownServesTheHostAndEveryShare)
{
    const TRunResult& reference = ReferenceRun();
    StartServers(2);
    // Nothing listens at this address, and it stands first in the list, where the host's own
    // server would be.
    const TClosedPort down;
    // No retries are allowed, so a server that is down from the start must be passed over without
    // any share counting as lost.
    const TRunResult run = Run(down.Address() + ',' + List({0, 1}), 0);
    ExpectSameOutcome(run, reference);
}

// zentar-host headless on a list: its one share goes to the server after the
// host's; killed while it holds the share, the share runs again on the host's
// server and the host's terminal says so.
TEST_F(Farm, TheHostSaysWhichShareMovedToWhichServer)
{
    // Only the second server holds shares; the host's one share is expected there.
    StartServers(2, {1});
    TServerProgram& killed = *Servers[1];
    THostProgram host(*Harness());
    auto p = host.Start({"--server", List({0, 1}), "--headless", "--from", "2024-02-01", "--to", "2024-02-29",
                         "--folder", host.Folder(), "--public-keyring", DemoKeyrings().ReceiverPublic,
                         "--secret-keyring", DemoKeyrings().SenderSecret});
    // Killing before the share is held could hit the server while it has no work, and then nothing
    // would have to move.
    ASSERT_TRUE(killed.WaitForLog(HeldText)) << killed.Log().toStdString();
    killed.Signal(SIGKILL);
    // Closing the input lets a read from it see the end at once, so the headless program can't be
    // left waiting for a key.
    p->closeWriteChannel();
    ASSERT_TRUE(p->waitForFinished(300000));
    // Both streams are joined, as the message may come on either of them.
    const QString out = QString::fromLocal8Bit(p->readAllStandardOutput() + p->readAllStandardError());
    EXPECT_TRUE(out.contains(QStringLiteral("Hilo #1: se perdió el servidor %1; se ejecuta de nuevo en %2")
                                 .arg(killed.Address(), Servers[0]->Address())))
        << out.toStdString();
    // Finished, with the demo data's movements in error: status 1, every file written.
    EXPECT_EQ(p->exitCode(), 1) << out.toStdString();
    EXPECT_FALSE(QDir(host.Folder()).entryList({"*.pgp"}, QDir::Files).isEmpty()) << out.toStdString();
}

} // namespace
