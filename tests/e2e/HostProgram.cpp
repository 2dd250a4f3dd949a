#include "HostProgram.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>

namespace zentar::e2e {

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

QByteArray RunGpg(const QString& home, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral("gpg"), QStringList{"--homedir", home, "--batch", "--quiet", "--pinentry-mode",
                                               "loopback", "--passphrase", ""} + args);
    if (!p.waitForStarted())
        throw Exception(QStringLiteral("gpg no arranca"));
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Exception(QStringLiteral("gpg %1: %2").arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError())));
    return p.readAllStandardOutput();
}

QString MakeKey(const QString& home, const QString& uid)
{
    RunGpg(home, {"--quick-gen-key", uid, "rsa2048", "cert,sign", "never"});
    const QString colons = QString::fromUtf8(RunGpg(home, {"--with-colons", "--list-keys", uid}));
    static const QRegularExpression fpr("^fpr:+([0-9A-F]{40}):", QRegularExpression::MultilineOption);
    const QString fingerprint = fpr.match(colons).captured(1);
    RunGpg(home, {"--quick-add-key", fingerprint, "rsa2048", "encr", "never"});
    return fingerprint;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw Exception(QStringLiteral("No se pudo escribir %1").arg(path));
}

} // namespace

const TDemoKeyrings& DemoKeyrings()
{
    static QTemporaryDir dir;
    static const TDemoKeyrings keys = [] {
        TDemoKeyrings k;
        k.Home = dir.filePath("gnupg");
        QDir().mkpath(k.Home);
        QFile::setPermissions(k.Home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString receiver = MakeKey(k.Home, "Corvantina Receptor Prueba <receptor@corvantina.example>");
        const QString sender = MakeKey(k.Home, "Zentar Emisor Prueba <emisor@zentar.example>");
        k.ReceiverPublic = dir.filePath("receptor.gpg");
        k.SenderSecret = dir.filePath("emisor-privado.gpg");
        WriteFile(k.ReceiverPublic, RunGpg(k.Home, {"--export", receiver}));
        WriteFile(k.SenderSecret, RunGpg(k.Home, {"--export-secret-keys", sender}));
        return k;
    }();
    return keys;
}

QByteArray GpgDecrypt(const QString& file)
{
    return RunGpg(DemoKeyrings().Home, {"--decrypt", file});
}

void PutDatabase(QProcessEnvironment& env, const TDatabaseConfig& db)
{
    if (db.Driver == TDbDriver::Sqlite) {
        env.insert("ZENTAR_DB_DRIVER", "SQLITE");
        env.insert("ZENTAR_DB_PATH", db.Path);
    } else {
        env.insert("ZENTAR_DB_DRIVER", "PG");
        env.insert("ZENTAR_DB_HOST", db.Host);
        env.insert("ZENTAR_DB_PORT", QString::number(db.Port));
        env.insert("ZENTAR_DB_NAME", db.Name);
        env.insert("ZENTAR_DB_USER", db.User);
        env.insert("ZENTAR_DB_PASSWORD", db.Password);
    }
    env.insert("ZENTAR_DEMO_DATA", "1");
    env.insert("ZENTAR_DEMO_PASSWORD", TestPassword);
}

TServerProgram::TServerProgram(const TServerHarness& h)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", FDir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", FDir.filePath("config"));
    env.insert("ZENTAR_APPSERVER_LISTEN", "127.0.0.1:0");
    env.insert("ZENTAR_SPOOL_DIR", FDir.filePath("spool"));
    PutDatabase(env, h.Db().Config());
    FProcess.setProcessEnvironment(env);
    FProcess.start(QCoreApplication::applicationDirPath() + "/zentar-appserver", QStringList{});
    static const QRegularExpression listening("escuchando en 127\\.0\\.0\\.1:(\\d+)");
    QString log;
    while (FPort == 0 && FProcess.state() != QProcess::NotRunning) {
        FProcess.waitForReadyRead(1000);
        log += QString::fromUtf8(FProcess.readAllStandardError());
        const auto m = listening.match(log);
        if (m.hasMatch())
            FPort = m.captured(1).toInt();
    }
    if (!FPort)
        throw Exception("zentar-appserver no arrancó: " + log);
}

TServerProgram::~TServerProgram()
{
    Stop();
}

void TServerProgram::Stop()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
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
    FEnv.insert("ZENTAR_PASSWORD", TestPassword);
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
    p->setProcessEnvironment(FEnv);
    p->start(Program(), args);
    p->waitForStarted();
    return p;
}

THostResult THostProgram::Run(const QStringList& args, const QByteArray& stdinText)
{
    auto p = Start(args);
    p->write(stdinText);
    p->closeWriteChannel();
    p->waitForFinished(300000);
    THostResult r;
    r.Status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.Out = QString::fromLocal8Bit(p->readAllStandardOutput());
    r.Err = QString::fromLocal8Bit(p->readAllStandardError());
    return r;
}

} // namespace zentar::e2e
