/*
 * Runs the gpg program on a temporary home, makes two RSA keys there and exports the files the
 * tests read. DemoKeyrings does the work on its first call and afterwards hands back the same
 * paths. RunGpg and GpgDecrypt get their home from it, so whichever is called first pays for the
 * key generation.
 */
#include "support/GpgKeyrings.h"

#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QByteArray RunGpgIn(const QString& home, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    // Loopback pinentry with an empty passphrase keeps gpg from prompting, and leaves the
    // generated keys unprotected.
    p.start(QStringLiteral("gpg"), QStringList{"--homedir", home, "--batch", "--quiet", "--pinentry-mode",
                                               "loopback", "--passphrase", ""} + args);
    if (!p.waitForStarted())
        throw Exception(QStringLiteral("gpg no arranca"));
    p.write(input);
    // End of input: a gpg command that reads stdin would otherwise keep waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Exception(QStringLiteral("gpg %1: %2").arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError())));
    return p.readAllStandardOutput();
}

QString MakeKey(const QString& home, const QString& uid)
{
    RunGpgIn(home, {"--quick-gen-key", uid, "rsa2048", "cert,sign", "never"});
    const QString colons = QString::fromUtf8(RunGpgIn(home, {"--with-colons", "--list-keys", uid}));
    // The fingerprint is taken before the subkey is added, so the listing holds the primary key's
    // "fpr" record alone. Multiline mode lets ^ match at that line.
    static const QRegularExpression fpr("^fpr:+([0-9A-F]{40}):", QRegularExpression::MultilineOption);
    const QString fingerprint = fpr.match(colons).captured(1);
    RunGpgIn(home, {"--quick-add-key", fingerprint, "rsa2048", "encr", "never"});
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
    // Static, so the folder outlives the returned paths and goes at program exit.
    static QTemporaryDir dir;
    static const TDemoKeyrings keys = [] {
        TDemoKeyrings k;
        k.Home = dir.filePath("gnupg");
        QDir().mkpath(k.Home);
        // Owner-only access, because gpg warns about a home that others can enter.
        QFile::setPermissions(k.Home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString receiver = MakeKey(k.Home, "Corvantina Receptor Prueba <receptor@corvantina.example>");
        const QString sender = MakeKey(k.Home, "Zentar Emisor Prueba <emisor@zentar.example>");
        k.ReceiverPublic = dir.filePath("receptor.gpg");
        k.SenderSecret = dir.filePath("emisor-privado.gpg");
        WriteFile(k.ReceiverPublic, RunGpgIn(k.Home, {"--export", receiver}));
        WriteFile(k.SenderSecret, RunGpgIn(k.Home, {"--export-secret-keys", sender}));
        return k;
    }();
    return keys;
}

QByteArray RunGpg(const QStringList& args, const QByteArray& input)
{
    return RunGpgIn(DemoKeyrings().Home, args, input);
}

QByteArray GpgDecrypt(const QString& file)
{
    return RunGpg({"--decrypt", file});
}

