/*
 * Runs the server and host programs, found beside the test binary, as child processes with data
 * and settings folders of their own under a temporary directory. A server object starts its
 * process in the constructor and is ready once the listening port is known; its log is gathered
 * piece by piece from standard error and searched by the waiting methods. A host object only
 * prepares an environment, which a test may change before each run. Both take the harness's
 * database settings through the same helper. The demo keyrings and the GnuPG decryption serve to
 * check the messages a run leaves behind.
 */
#include "HostProgram.h"

#include "platform/SysUtils.h"
#include "support/GnuPGKeys.h"
#include "support/ListeningPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>

namespace zentar::e2e {

using namespace zentar::appserver;
using namespace zentar::appserver::test;

const TDemoKeyrings& DemoKeyrings()
{
    // Built on the first call and kept for the whole process, so later callers get the same paths
    // without preparing the GnuPG home again.
    static const TDemoKeyrings k = [] {
        const GnuPGKeys& keys = GnuPGKeys::Get();
        return TDemoKeyrings{keys.HomeWithSecrets({"rsa-sec.gpg"}), keys.File("rsa.gpg"),
                             keys.File("ed-sec.gpg")};
    }();
    return k;
}

QByteArray GpgDecrypt(const QString& file)
{
    // The home holds the receiver's secret key, so only messages encrypted to that receiver can be
    // opened here.
    const GpgRun r = RunGpg(DemoKeyrings().Home, {"--decrypt", file});
    if (r.exitCode != 0)
        throw Exception(QStringLiteral("gpg --decrypt %1: %2").arg(file, QString::fromLocal8Bit(r.err)));
    return r.out;
}

const QRegularExpression& RawGrpcLine()
{
    // Matches a severity letter, four digits and a time, as in "E1225 06:24:03", but only at the
    // start of the text or after a line break, so the same characters in the middle of a line do
    // not count.
    static const QRegularExpression line(QStringLiteral("(^|\\n)[EWID]\\d{4} \\d\\d:\\d\\d:\\d\\d"));
    return line;
}

void PutDatabase(QProcessEnvironment& env, const TDatabaseConfig& db)
{
    PutDatabaseEnvironment(env, db);
    env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
}

TServerProgram::TServerProgram(const TServerHarness& h, const QProcessEnvironment& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", FDir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", FDir.filePath("config"));
    // Port 0 lets the system pick a free port, so several servers can run at once. The real number
    // is learnt below, from the running program.
    env.insert("ZENTAR_APPSERVER_LISTEN", "127.0.0.1:0");
    env.insert("ZENTAR_SPOOL_DIR", FDir.filePath("spool"));
    PutDatabase(env, h.Db().Config());
    // Inserted last, so a variable in extra replaces the one set above.
    env.insert(extra);
    FProcess.setProcessEnvironment(env);
    FProcess.start(QCoreApplication::applicationDirPath() + "/zentar-appserver", QStringList{});
    // Waiting for data follows the current read channel, and the log arrives on standard error;
    // without this, WaitForLog would wait on standard output.
    FProcess.setReadChannel(QProcess::StandardError);
    FPort = WaitForListeningPort(FProcess, FLog);
    // The destructor of this class does not run when its constructor throws, but that of the
    // QProcess member does, and it kills a process still running.
    if (!FPort)
        throw Exception("zentar-appserver no arrancó: " + FLog);
}

QString TServerProgram::Log()
{
    // Reading empties the process's buffer, so the new piece is appended and FLog keeps everything
    // seen since the start.
    FLog += QString::fromUtf8(FProcess.readAllStandardError());
    return FLog;
}

bool TServerProgram::WaitForLog(const QString& text, int count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Log().count(text) < count) {
        // The log is read once more before giving up, because the program may have written its
        // last lines between the count and this check.
        if (FProcess.state() == QProcess::NotRunning || std::chrono::steady_clock::now() >= until)
            return Log().count(text) >= count;
        // Waits in slices of 100 ms, so an ended program or the passed bound is noticed even when
        // nothing is written.
        FProcess.waitForReadyRead(100);
    }
    return true;
}

void TServerProgram::Signal(int signal)
{
    ::kill(pid_t(FProcess.processId()), signal);
}

int TServerProgram::WaitForExit()
{
    FProcess.waitForFinished(120000);
    // Collects what the program wrote while ending, so a later look at the log includes it.
    Log();
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

TServerProgram::~TServerProgram()
{
    Stop();
}

void TServerProgram::Stop()
{
    // Makes a second call harmless, such as the destructor's after a test has already stopped the
    // server.
    if (FProcess.state() == QProcess::NotRunning)
        return;
    // Asks for an orderly end first and kills only after 30 seconds. The last wait collects the
    // killed process; after an orderly end it returns at once.
    FProcess.terminate();
    if (!FProcess.waitForFinished(30000))
        FProcess.kill();
    FProcess.waitForFinished();
}

THostProgram::THostProgram(const TServerHarness& h) : FEnv(QProcessEnvironment::systemEnvironment())
{
    FEnv.insert("XDG_DATA_HOME", DataDir());
    FEnv.insert("XDG_CONFIG_HOME", FDir.filePath("config"));
    FEnv.insert("XDG_DOCUMENTS_DIR", FDir.filePath("docs"));
    FEnv.insert("HOME", FDir.path());
    FEnv.insert("ZENTAR_SPOOL_DIR", FDir.filePath("spool"));
    // The password travels in the environment because the host refuses it on the command line.
    FEnv.insert("ZENTAR_PASSWORD", TestPassword);
    // With no display variables the host cannot reach the desktop of whoever runs the tests.
    FEnv.remove("DISPLAY");
    FEnv.remove("WAYLAND_DISPLAY");
    PutDatabase(FEnv, h.Db().Config());
}

QString THostProgram::Program()
{
    return QCoreApplication::applicationDirPath() + "/zentar-host";
}

std::unique_ptr<QProcess> THostProgram::Start(const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    // The environment is taken when the process starts, so changes made through Env() count only
    // for later runs.
    p->setProcessEnvironment(FEnv);
    p->start(Program(), args);
    p->waitForStarted();
    return p;
}

THostResult THostProgram::Run(const QStringList& args, const QByteArray& stdinText)
{
    auto p = Start(args);
    p->write(stdinText);
    // Closing standard input gives the host an end of file, so a read for a passphrase ends
    // instead of waiting for more.
    p->closeWriteChannel();
    p->waitForFinished(300000);
    THostResult r;
    r.Status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.Out = QString::fromLocal8Bit(p->readAllStandardOutput());
    r.Err = QString::fromLocal8Bit(p->readAllStandardError());
    return r;
}

} // namespace zentar::e2e
