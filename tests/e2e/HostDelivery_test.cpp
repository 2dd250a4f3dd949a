// What zentar-host leaves and says when a run cannot deliver everything: an
// encryption that fails part-way (a file-size limit in the host's process),
// a host killed while it encrypts; the progress of a run long enough to be
// polled several times; the terminal bar and the embedded server's log.
#include "HostProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace zentar::e2e;
using namespace zentar::appserver;
using namespace zentar::appserver::test;

const QString StagingPattern = QStringLiteral(".ZNmIcCrv-preparacion-*");

QStringList Staging(const QString& folder)
{
    return QDir(folder).entryList({StagingPattern}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The files of the destination itself (no hidden entry, no folder).
QStringList Destination(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A host run started by the test itself, so that the child can be set up
// (limits, signals) before the program starts.
struct THostRun {
    std::unique_ptr<QProcess> Process;
    QString Out, Err;
    int Status = -1;

    void Finish()
    {
        Process->closeWriteChannel();
        if (Process->state() != QProcess::NotRunning) {
            EXPECT_TRUE(Process->waitForFinished(600000));
        }
        Out += QString::fromLocal8Bit(Process->readAllStandardOutput());
        Err += QString::fromLocal8Bit(Process->readAllStandardError());
        Status = Process->exitStatus() == QProcess::NormalExit ? Process->exitCode() : -1;
    }
};

THostRun StartHost(THostProgram& host, const QStringList& args, const std::function<void()>& childSetup = {})
{
    THostRun r;
    r.Process = std::make_unique<QProcess>();
    r.Process->setProcessEnvironment(host.Env());
    if (childSetup)
        r.Process->setChildProcessModifier(childSetup);
    r.Process->start(THostProgram::Program(), args);
    EXPECT_TRUE(r.Process->waitForStarted());
    return r;
}

THostResult RunHost(THostProgram& host, const QStringList& args, const std::function<void()>& childSetup = {})
{
    THostRun r = StartHost(host, args, childSetup);
    r.Finish();
    return {r.Status, r.Out, r.Err};
}

QStringList Args(const QString& folder, const QStringList& extra = {})
{
    return QStringList{"--headless",
                       "--from",
                       "2024-02-01",
                       "--to",
                       "2024-02-29",
                       "--folder",
                       folder,
                       "--public-keyring",
                       DemoKeyrings().ReceiverPublic,
                       "--secret-keyring",
                       DemoKeyrings().SenderSecret}
    + extra;
}

const QString Rango = QStringLiteral(
    "COD_EMPR = 1 AND FEC_PROC >= '2024-02-01' AND FEC_PROC <= '2024-02-29 23:59:59.999'");

// ------------------------------------------------------------------ small data

class HostDelivery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Harness = new TServerHarness(TBackend::Sqlite);
        // No movement in error: a run that delivers everything succeeds.
        Harness->Db().Exec("UPDATE NM_NCMOV SET SUB_CUE2 = '.' WHERE SUB_CUE1 NOT IN ('.', '0') AND "
                           "SUB_CUE2 NOT IN ('.', '0')");
    }
    static void TearDownTestSuite()
    {
        delete Harness;
        Harness = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NO_THROW(DemoKeyrings());
        Host = std::make_unique<THostProgram>(*Harness);
    }

    static TServerHarness* Harness;
    std::unique_ptr<THostProgram> Host;
};
TServerHarness* HostDelivery::Harness = nullptr;

// The middle file of the list (PROVISIONES) made the largest, then a
// file-size limit between its plain and its armoured size: its download
// fits, its message does not.
TEST_F(HostDelivery, AnEncryptionFailingMidListLeavesNoPlainFileAndTheNextRunCleansUp)
{
    // The host alone writes under the limit: the server is a program of its own.
    TServerProgram server(*Harness);
    const QStringList serverArgs{"--server", server.Address()};
    Harness->Db().Exec("UPDATE NM_NCMOV SET TIP_CONT = 'P' WHERE " + Rango);
    Harness->Db().Exec("UPDATE NM_NCMOV SET TIP_CONT = 'N' WHERE RMT_MOVI IN (SELECT RMT_MOVI FROM NM_NCMOV WHERE "
                       + Rango + " ORDER BY RMT_MOVI LIMIT 3)");
    Harness->Db().Exec("UPDATE NM_NCMOV SET TIP_CONT = 'A' WHERE RMT_MOVI IN (SELECT RMT_MOVI FROM NM_NCMOV WHERE "
                       + Rango + " ORDER BY RMT_MOVI DESC LIMIT 3)");

    // The plain sizes, from a run without encryption.
    const QString plano = Host->Folder() + "-plano";
    const THostResult sinEncriptar = RunHost(*Host, serverArgs + Args(plano, {"--no-encrypt"}));
    ASSERT_EQ(sinEncriptar.Status, 0) << sinEncriptar.Out.toStdString() << sinEncriptar.Err.toStdString();
    QStringList nombres = Destination(plano);
    ASSERT_EQ(nombres.size(), 3);
    const QString provisiones = nombres.filter(QRegularExpression("^PROVISIONES_")).value(0);
    ASSERT_FALSE(provisiones.isEmpty());
    qint64 mayor = 0, menores = 0;
    for (const QString& n : nombres) {
        const qint64 t = QFileInfo(plano + "/" + n).size();
        if (n == provisiones)
            mayor = t;
        else
            menores = std::max(menores, t);
    }
    // Armour makes a message about 4/3 of its data.
    ASSERT_GT(mayor, 2 * menores + 4096) << mayor << " " << menores;
    const rlim_t limite = rlim_t(mayor + mayor / 6);

    const THostResult r = RunHost(*Host, serverArgs + Args(Host->Folder()), [limite] {
        // Ignored signals stay ignored across exec: the write fails with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit l{limite, limite};
        setrlimit(RLIMIT_FSIZE, &l);
    });
    SCOPED_TRACE(r.Out.toStdString() + r.Err.toStdString());
    EXPECT_EQ(r.Status, 1);
    const QStringList destino = Destination(Host->Folder());
    ASSERT_EQ(destino.size(), 1) << destino.join(",").toStdString();
    EXPECT_TRUE(destino[0].startsWith("NOMINA_") && destino[0].endsWith(".TXT.pgp")) << destino[0].toStdString();
    const QStringList preparacion = Staging(Host->Folder());
    ASSERT_EQ(preparacion.size(), 1);
    const QString carpeta = QDir(Host->Folder()).filePath(preparacion[0]);
    QStringList restantes = QDir(carpeta).entryList(QDir::Files, QDir::Name);
    QStringList esperados{provisiones, nombres.filter(QRegularExpression("^PARAFISCALES_")).value(0)};
    esperados.sort();
    EXPECT_EQ(restantes, esperados);
    for (const QString& n : restantes)
        EXPECT_EQ(QFileInfo(carpeta + "/" + n).size(), QFileInfo(plano + "/" + n).size()) << n.toStdString();
    // The outcome names them and where they are; the reason is the system's.
    EXPECT_TRUE(r.Out.contains("Archivos sin encriptar, guardados en " + carpeta + "/: " + provisiones));
    EXPECT_TRUE(r.Err.contains("File too large")) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("File too large"));

    const THostResult despues = RunHost(*Host, serverArgs + Args(Host->Folder()));
    EXPECT_EQ(despues.Status, 0) << despues.Out.toStdString() << despues.Err.toStdString();
    EXPECT_TRUE(Staging(Host->Folder()).isEmpty());
    const QStringList final = Destination(Host->Folder());
    EXPECT_EQ(final.size(), 3) << final.join(",").toStdString();
    for (const QString& n : final)
        EXPECT_TRUE(n.endsWith(".pgp")) << n.toStdString();
    server.Stop();
}

// A pseudo-terminal as the host's standard error: the bar is drawn there
// only when TERM can redraw, always ends with a newline, and the embedded
// server's log lines go to its file (to standard error with --verbose only).
TEST_F(HostDelivery, TheBarDrawsOnlyOnACapableTerminalAndTheServersLogStaysOutOfIt)
{
    struct TCaso {
        const char* Term;
        bool Verbose;
        bool Barra;
    };
    for (const TCaso& c : {TCaso{"xterm", false, true}, TCaso{"dumb", true, false}}) {
        SCOPED_TRACE(c.Term);
        int maestro = -1, esclavo = -1;
        ASSERT_EQ(openpty(&maestro, &esclavo, nullptr, nullptr, nullptr), 0);
        Host->Env().insert("TERM", c.Term);
        QDir(Host->Folder()).removeRecursively();
        THostRun r = StartHost(*Host, Args(Host->Folder(), c.Verbose ? QStringList{"--verbose"} : QStringList{}),
                               [esclavo] { dup2(esclavo, STDERR_FILENO); });
        ::close(esclavo);
        // The terminal's side is read while the host writes, so it never blocks.
        QByteArray terminal;
        fcntl(maestro, F_SETFL, O_NONBLOCK);
        QElapsedTimer reloj;
        reloj.start();
        while (r.Process->state() != QProcess::NotRunning && reloj.elapsed() < 600000) {
            r.Process->waitForFinished(50);
            char buf[4096];
            for (ssize_t n; (n = ::read(maestro, buf, sizeof buf)) > 0;)
                terminal.append(buf, n);
        }
        char buf[4096];
        for (ssize_t n; (n = ::read(maestro, buf, sizeof buf)) > 0;)
            terminal.append(buf, n);
        ::close(maestro);
        r.Finish();
        const QString tty = QString::fromLocal8Bit(terminal);
        SCOPED_TRACE(r.Out.toStdString() + "\n--- terminal:\n" + tty.toStdString());
        EXPECT_EQ(r.Status, 0);
        EXPECT_FALSE(r.Out.contains('\r')) << "no bar on standard output";
        EXPECT_FALSE(r.Out.contains("zentar-appserver:"));
        EXPECT_EQ(tty.contains("\x1b[K"), c.Barra);
        if (c.Barra) {
            // Every drawing of the bar is closed by a newline before the end.
            const int ultimo = int(tty.lastIndexOf("\x1b[K"));
            EXPECT_TRUE(tty.mid(ultimo).contains('\n'));
            EXPECT_TRUE(tty.contains(" de "));
        }
        EXPECT_EQ(tty.contains("zentar-appserver:"), c.Verbose);
        QFile log(Host->DataDir() + "/Orvento/Zentar/Wrk/zentar-appserver.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("zentar-appserver: "));
    }
    Host->Env().remove("TERM");
}

// ------------------------------------------------------------------ a long run

// The benchmark's month copied to a million and a half movements: long enough
// for several polls, and files large enough that their encryption takes a
// while.
class HostLongRun : public HostDelivery {
protected:
    static void SetUpTestSuite()
    {
        HostDelivery::SetUpTestSuite();
        const int base = Harness->ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE " + Rango);
        ASSERT_GT(base, 0);
        const int copias = (Movimientos + base - 1) / base - 1;
        Harness->Db().Exec(
            QString("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < %1) "
                    "INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                    "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2, ACT_USUA, ACT_HORA, ACT_ESTA) "
                    "SELECT m.RMT_MOVI + k.n * 100000000, m.COD_EMPR, m.TIP_CONT, m.FEC_PROC, m.CCO_RELA, m.OBS_ERVA, "
                    "m.COD_CUEN, m.COD_CLAV, m.COD_TERC, m.VAL_TRAN, m.SUB_CUE1, m.SUB_CUE2, m.ACT_USUA, m.ACT_HORA, "
                    "m.ACT_ESTA FROM NM_NCMOV m, k WHERE m.COD_EMPR = 1 AND m.FEC_PROC >= '2024-02-01' "
                    "AND m.FEC_PROC <= '2024-02-29 23:59:59.999'")
                .arg(copias));
        Total = Harness->ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE " + Rango);
    }
    static constexpr int Movimientos = 1500000;
    static int Total;
};
int HostLongRun::Total = 0;

TEST_F(HostLongRun, ThePositionRisesToTheTotalAndEachPhaseIsPrintedOnce)
{
    ASSERT_GE(Total, Movimientos);
    const THostResult r = RunHost(*Host, Args(Host->Folder()));
    SCOPED_TRACE(r.Err.toStdString());
    EXPECT_EQ(r.Status, 0) << r.Out.right(3000).toStdString();
    QList<int> posiciones;
    static const QRegularExpression linea("^(\\d+) de (\\d+)\\b", QRegularExpression::MultilineOption);
    for (auto it = linea.globalMatch(r.Out); it.hasNext();) {
        const auto m = it.next();
        EXPECT_EQ(m.captured(2).toInt(), Total) << m.captured(0).toStdString();
        posiciones << m.captured(1).toInt();
    }
    ASSERT_FALSE(posiciones.isEmpty()) << r.Out.toStdString();
    EXPECT_EQ(posiciones.last(), Total) << r.Out.toStdString();
    // From the start's 0 through at least one count the run was polled at.
    EXPECT_GE(posiciones.size(), 3) << r.Out.toStdString();
    EXPECT_EQ(posiciones.first(), 0);
    for (int i = 1; i < posiciones.size(); ++i)
        EXPECT_GT(posiciones[i], posiciones[i - 1]) << r.Out.toStdString();
    for (const char* fase : {"Descargando Archivos...", "Descargando Archivos (3 / 3 )", "Encriptando Archivos..."})
        EXPECT_EQ(r.Out.count(QRegularExpression(QString("^%1$").arg(QRegularExpression::escape(fase)),
                                                 QRegularExpression::MultilineOption)),
                  1)
            << fase << "\n"
            << r.Out.toStdString();
    EXPECT_FALSE(r.Out.contains("Descargando Archivos (1 / 3 )")) << "not a terminal: the last counter only";
}

TEST_F(HostLongRun, AHostKilledWhileEncryptingLeavesThePlainFilesInStagingOnly)
{
    THostRun r = StartHost(*Host, Args(Host->Folder()));
    // The first message in place: the others are being encrypted.
    bool visto = false;
    QElapsedTimer reloj;
    reloj.start();
    while (!visto && r.Process->state() != QProcess::NotRunning && reloj.elapsed() < 600000) {
        visto = !QDir(Host->Folder()).entryList({"*.pgp"}, QDir::Files).isEmpty();
        if (!visto)
            r.Process->waitForFinished(1);
    }
    ASSERT_TRUE(visto);
    ::kill(pid_t(r.Process->processId()), SIGKILL);
    r.Finish();

    QStringList mensajes, planos;
    // A message the kill cut short is no plain file either.
    for (const QString& n : Destination(Host->Folder()))
        (n.contains(".pgp") ? mensajes : planos) << n;
    EXPECT_TRUE(planos.isEmpty()) << planos.join(",").toStdString();
    const QStringList preparacion = Staging(Host->Folder());
    ASSERT_EQ(preparacion.size(), 1);
    const QString carpeta = QDir(Host->Folder()).filePath(preparacion[0]);
    // Every file is in one place or the other: encrypted, or plain in staging.
    const QStringList sinEncriptar = QDir(carpeta).entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(sinEncriptar.isEmpty());
    QStringList todos;
    for (const QString& m : mensajes)
        if (m.endsWith(".pgp"))
            todos << m.chopped(4);
    todos += sinEncriptar;
    todos.removeDuplicates();
    EXPECT_EQ(todos.size(), 3) << todos.join(",").toStdString();

    const THostResult despues = RunHost(*Host, Args(Host->Folder()));
    EXPECT_EQ(despues.Status, 0) << despues.Out.right(2000).toStdString() << despues.Err.toStdString();
    EXPECT_TRUE(Staging(Host->Folder()).isEmpty());
    for (const QString& n : Destination(Host->Folder()))
        EXPECT_TRUE(n.endsWith(".pgp")) << n.toStdString();
    EXPECT_EQ(Destination(Host->Folder()).size(), 3);
}

} // namespace
