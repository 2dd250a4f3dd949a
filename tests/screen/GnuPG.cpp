/*
 * Drives the gpg program for the tests and takes binary keyrings apart into packets. Key creation,
 * exports, decryption and listings all go through Run, which starts one gpg process per call on
 * the object's own temporary home, so keys made by one call are there for the next and vanish with
 * the object. Exports are written into that same home and handed back as paths. Paquetes and Unir
 * need no gpg: one splits a keyring into whole packets, the other joins them again in whatever
 * order the caller has left them.
 */
#include "GnuPG.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

TGnuPG::TGnuPG()
{
    // gpg warns about a home that other users can enter.
    QFile::setPermissions(FHome.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray TGnuPG::Run(const QStringList& args, const QByteArray& input) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GNUPGHOME"), FHome.path());
    p.setProcessEnvironment(env);
    // No call may wait for a person: no terminal is used and the passphrase comes from the command
    // line. The last item is the value of --passphrase and must stay right behind it, or gpg would
    // take the first of args instead.
    QStringList all{QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--no-tty"),
                    QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                    QString()};
    all += args;
    p.start(QStringLiteral("gpg"), all);
    if (!p.waitForStarted())
        throw std::runtime_error("gpg did not start");
    if (!input.isEmpty())
        p.write(input);
    // End of input for gpg; without it a command that reads its standard input would wait for
    // ever, as the wait below has no time limit.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("gpg " + args.join(' ').toStdString() + ": " + p.readAllStandardError().toStdString()));
    return out;
}

QString TGnuPG::NewKey(const QString& uid, const QString& algo, const QString& usage, const QString& subAlgo)
{
    Run({QStringLiteral("--quick-gen-key"), uid, algo, usage, QStringLiteral("never")});
    const QList<QByteArray> lines =
        Run({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), QStringLiteral("=") + uid}).split('\n');
    QString fpr;
    // The primary key's fingerprint is listed first and those of subkeys later, so the first "fpr"
    // line wins. Its value is the tenth field, index 9.
    for (const QByteArray& l : lines)
        if (l.startsWith("fpr:") && fpr.isEmpty())
            fpr = QString::fromLatin1(l.split(':').value(9));
    if (!subAlgo.isEmpty())
        Run({QStringLiteral("--quick-add-key"), fpr, subAlgo, QStringLiteral("encr"), QStringLiteral("never")});
    return fpr;
}

QString TGnuPG::WriteFile(const QString& fileName, const QByteArray& bytes) const
{
    const QString path = QDir(FHome.path()).filePath(fileName);
    QFile f(path);
    // A short write counts as a failure too. The file is closed on return, before anyone uses the
    // path.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

QString TGnuPG::ExportPublic(const QStringList& fingerprints, const QString& fileName, bool armor) const
{
    QStringList args;
    if (armor)
        args << QStringLiteral("--armor");
    args << QStringLiteral("--export") << fingerprints;
    return WriteFile(fileName, Run(args));
}

QString TGnuPG::ExportSecret(const QStringList& fingerprints, const QString& fileName, bool armor) const
{
    QStringList args;
    if (armor)
        args << QStringLiteral("--armor");
    args << QStringLiteral("--export-secret-keys") << fingerprints;
    return WriteFile(fileName, Run(args));
}

QByteArray TGnuPG::Decrypt(const QString& messageFile) const
{
    return Run({QStringLiteral("--decrypt"), messageFile});
}

QString TGnuPG::ListPackets(const QString& messageFile) const
{
    return QString::fromUtf8(Run({QStringLiteral("--list-packets"), messageFile}));
}

QList<TPaquete> Paquetes(const QByteArray& b)
{
    QList<TPaquete> out;
    int i = 0;
    while (i < b.size()) {
        const int start = i;
        const auto c = static_cast<unsigned char>(b[i++]);
        if (!(c & 0x80))
            throw std::runtime_error("not an OpenPGP packet");
        int tag = 0;
        qint64 len = 0;
        if (c & 0x40) { // new format
            tag = c & 0x3F;
            const auto o = static_cast<unsigned char>(b[i++]);
            if (o < 192) {
                len = o;
            } else if (o < 224) {
                // Two length bytes: 193 and 10 give (1 << 8) + 10 + 192 = 458.
                len = ((o - 192) << 8) + static_cast<unsigned char>(b[i++]) + 192;
            } else if (o == 255) {
                for (int k = 0; k < 4; ++k)
                    len = (len << 8) | static_cast<unsigned char>(b[i++]);
            } else {
                throw std::runtime_error("partial lengths are not expected in a keyring");
            }
        } else { // old format
            // For 0x99 the tag is 6 and the low two bits are 1, so two length bytes follow, high
            // byte first.
            tag = (c >> 2) & 0x0F;
            const int lt = c & 3;
            const int n = lt == 0 ? 1 : lt == 1 ? 2 : 4;
            for (int k = 0; k < n; ++k)
                len = (len << 8) | static_cast<unsigned char>(b[i++]);
        }
        i += int(len);
        // The length covers the body alone; cutting from start keeps the header, so Unir can give
        // back the same bytes.
        out.append({tag, b.mid(start, i - start)});
    }
    return out;
}

QByteArray Unir(const QList<TPaquete>& paquetes)
{
    QByteArray out;
    for (const TPaquete& p : paquetes)
        out += p.Bytes;
    return out;
}
