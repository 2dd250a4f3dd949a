/*
 * Makes a set of OpenPGP keys with the gpg program, keeps their exports in a folder near the test
 * binary and serves them to tests as files, fingerprints and homes with secret keys imported.
 * GnuPGKeys::Get is the way in: under a file lock it generates the keys unless a marker file says
 * that an earlier run finished, and the other methods then read that folder. Each gpg call goes
 * through RunGpg, and mustRun turns a failed one into an exception. SplitPackets cuts binary
 * exports into packets, which is how a key without user IDs is derived from an ordinary one.
 */
#include "GnuPGKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Throws when the file cannot be opened, unlike ReadFileBytes, so a missing export stops the work
// instead of passing as empty data.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error(("cannot write " + path).toStdString());
}

// A gpg that crashed or never ran normally comes back from RunGpg as -1, so it throws here as
// well. The exception carries gpg's error output.
GpgRun mustRun(const QString& home, const QStringList& args)
{
    GpgRun r = RunGpg(home, args);
    if (r.exitCode != 0)
        throw std::runtime_error(("gpg " + args.join(' ') + " failed: " + QString::fromUtf8(r.err)).toStdString());
    return r;
}

QString primaryFingerprint(const QString& home, const QString& uid)
{
    // In the colon listing the fingerprint is the tenth field, hence index 9. The primary key is
    // listed before its subkeys, so the first fpr line is the one wanted.
    const QByteArray out = mustRun(home, {"--list-keys", "--with-colons", uid}).out;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("fpr:")) return QString::fromLatin1(line.split(':').value(9));
    throw std::runtime_error("no fingerprint for " + uid.toStdString());
}

// The packets of a GnuPG export without its user IDs and the signatures
// that follow them.
QByteArray withoutUserIds(const QByteArray& data)
{
    QByteArray out;
    bool dropping = false;
    for (const QByteArray& packet : SplitPackets(data)) {
        const auto ctb = static_cast<uint8_t>(packet[0]);
        // Bit 6 marks the new header format, with the tag in the low six bits; the old format
        // holds it in bits 5 to 2. For 0xB4, bit 6 is clear and (0xB4 >> 2) & 0x0F gives 13, a
        // user ID.
        const int tag = (ctb & 0x40) ? (ctb & 0x3F) : ((ctb >> 2) & 0x0F);
        // Signatures (tag 2) leave the state as it is, so they share the fate of the packet they
        // follow. The tags 6, 13, 2, 14, 2 come out as 6, 14, 2: the subkey keeps its binding
        // signature.
        if (tag == 13) dropping = true;
        else if (tag != 2) dropping = false;
        if (!dropping) out += packet;
    }
    return out;
}

struct Generated {
    const char* name;
    const char* uid;
    const char* primary;
    const char* primaryUsage;
    QList<QPair<const char*, const char*>> subkeys; // algorithm, usage
    const char* passphrase = "";
    const char* fakedTime = nullptr; // made in the past, to have expired by now
    // Passed to gpg as written; "0" means that the key does not expire.
    const char* expires = "0";
    bool revoked = false; // its revocation certificate imported
};
// A folder already marked complete keeps its old keys when this table changes. The names become
// file names and the keys of fingerprints.txt, and generate() relies on rsa, ecc and ed being
// present.
const Generated generatedKeys[] = {
    {"rsa", "RSA Receptor <rsa@example.com>", "rsa2048", "sign", {{"rsa2048", "encr"}}},
    {"dsa", "DSA Receptor <dsa@example.com>", "dsa2048", "sign", {{"elg2048", "encr"}}},
    {"ecc", "ECDSA Receptor <ecc@example.com>", "nistp256", "sign", {{"nistp256", "encr"}}},
    {"ed", "Ed Receptor <ed@example.com>", "ed25519", "sign", {{"cv25519", "encr"}}},
    {"signonly", "Solo Firma <sign@example.com>", "rsa1024", "sign", {}},
    {"protegida", "Emisor Protegido <protegida@example.com>", "rsa2048", "sign", {{"rsa2048", "encr"}},
     GnuPGKeys::Passphrase},
    {"subfirma", "Firma Subllave <subfirma@example.com>", "rsa2048", "cert", {{"rsa2048", "encr"}, {"rsa2048", "sign"}}},
    {"sinfirma", "Sin Firma <sinfirma@example.com>", "rsa2048", "cert", {{"rsa2048", "encr"}}},
    {"vencida", "Emisor Vencido <vencida@example.com>", "rsa2048", "sign", {{"rsa2048", "encr"}}, "",
     "20200101T000000", "1y"},
    {"revocada", "Emisor Revocado <revocada@example.com>", "rsa2048", "sign", {{"rsa2048", "encr"}}, "", nullptr,
     "0", true},
};

// Works in a throwaway home and leaves only exports in dir. The caller writes the marker after
// this returns, so a run that throws halfway is repeated from the start next time.
void generate(const QString& dir)
{
    QTemporaryDir home(QDir::tempPath() + "/gpgkeys-XXXXXX");
    if (!home.isValid()) throw std::runtime_error("no temporary folder");
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Has to exist before the first gpg call, which starts the agent that reads it. The option
    // gives up random quality for speed, which suits test keys only.
    writeAll(home.path() + "/gpg-agent.conf", "debug-quick-random\n");
    QByteArray fingerprints;
    for (const Generated& g : generatedKeys) {
        // These options follow RunGpg's own empty passphrase on the command line, and gpg takes
        // the later one.
        QStringList options{"--passphrase", g.passphrase};
        // With a start of 20200101T000000 and a life of 1y, the key ran out around the end of
        // 2020, so it is expired under the real clock.
        if (g.fakedTime) options << "--faked-system-time" << g.fakedTime;
        mustRun(home.path(), options + QStringList{"--quick-gen-key", g.uid, g.primary, g.primaryUsage, g.expires});
        const QString fpr = primaryFingerprint(home.path(), g.uid);
        for (const auto& [algorithm, usage] : g.subkeys)
            mustRun(home.path(), options + QStringList{"--quick-add-key", fpr, algorithm, usage, g.expires});
        if (g.revoked) {
            // GnuPG's own certificate, its armour line guarded by a colon.
            QByteArray certificate = readAll(home.path() + "/openpgp-revocs.d/" + fpr + ".rev");
            // While the colon stands, gpg does not recognise the armour and would find nothing to
            // import.
            certificate.replace(":-----BEGIN PGP PUBLIC KEY BLOCK-----", "-----BEGIN PGP PUBLIC KEY BLOCK-----");
            writeAll(home.path() + "/revocation.asc", certificate);
            // Done before the exports below, so that they carry the revocation.
            mustRun(home.path(), {"--import", home.path() + "/revocation.asc"});
        }
        fingerprints += QByteArray(g.name) + ' ' + fpr.toLatin1() + '\n';
        const QString base = dir + "/" + g.name;
        writeAll(base + ".gpg", mustRun(home.path(), {"--export", fpr}).out);
        writeAll(base + ".asc", mustRun(home.path(), {"--armor", "--export", fpr}).out);
        writeAll(base + "-sec.gpg", mustRun(home.path(), options + QStringList{"--export-secret-keys", fpr}).out);
        writeAll(base + "-sec.asc", mustRun(home.path(), options + QStringList{"--armor", "--export-secret-keys", fpr}).out);
    }
    // Both derived files are built from exports written by the loop, so they must come after it. A
    // binary export is a plain run of packets, which is why two of them can simply be joined.
    writeAll(dir + "/nouid.gpg", withoutUserIds(readAll(dir + "/ecc.gpg")));
    writeAll(dir + "/two.gpg", readAll(dir + "/rsa.gpg") + readAll(dir + "/ed.gpg"));
    writeAll(dir + "/fingerprints.txt", fingerprints);
    QProcess::execute("gpgconf", {"--homedir", home.path(), "--kill", "gpg-agent"});
}

// Per-process homes for decryption; their agents are stopped at exit.
struct Homes {
    // Keyed by the joined list of secret files. The folders are held by shared pointer because
    // QTemporaryDir cannot be copied.
    QMap<QString, std::shared_ptr<QTemporaryDir>> byFiles;
    ~Homes()
    {
        // A destructor's body runs before its members are destroyed, so each home still exists
        // while its agent is told to stop.
        for (const auto& h : byFiles)
            QProcess::execute("gpgconf", {"--homedir", h->path(), "--kill", "gpg-agent"});
    }
};
Homes& homes()
{
    static Homes h;
    return h;
}

} // namespace

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each piece keeps its header, so joining them gives the input back. The data must be binary, not
// armoured, and hold whole packets of definite length.
QList<QByteArray> SplitPackets(const QByteArray& data)
{
    QList<QByteArray> packets;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const auto ctb = static_cast<uint8_t>(data[pos]);
        qsizetype header = 1, length = 0;
        if (ctb & 0x40) {
            const auto b = static_cast<uint8_t>(data[pos + 1]);
            // One length byte serves up to 191, two bytes continue from 192, and otherwise four
            // bytes follow the first. The bytes 0xC1 0x08 give (1 << 8) + 8 + 192 = 456.
            if (b < 192) { length = b; header = 2; }
            else if (b < 224) { length = ((b - 192) << 8) + static_cast<uint8_t>(data[pos + 2]) + 192; header = 3; }
            else { for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(data[pos + 2 + i]); header = 6; }
        } else {
            // The low two bits choose 1, 2 or 4 length bytes. 0x99 has 1 there, so two bytes
            // follow and the header takes three.
            const int n = 1 << (ctb & 3);
            for (int i = 0; i < n; ++i) length = (length << 8) | static_cast<uint8_t>(data[pos + 1 + i]);
            header = 1 + n;
        }
        packets << data.mid(pos, header + length);
        pos += header + length;
    }
    return packets;
}

GpgRun RunGpg(const QString& home, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    QStringList all{"--homedir", home, "--batch", "--no-tty", "--yes", "--pinentry-mode", "loopback",
                    "--passphrase", ""};
    all += args;
    p.start("gpg", all);
    p.waitForStarted();
    if (!input.isEmpty()) p.write(input);
    // Ends gpg's standard input; without it, a command that reads from there would wait for ever.
    p.closeWriteChannel();
    // No time limit, since making keys can outlast the default of 30 seconds.
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

const GnuPGKeys& GnuPGKeys::Get()
{
    // Built once per process, on the first call. The folder's path comes from QCoreApplication, so
    // an application object must exist by then.
    static GnuPGKeys keys = [] {
        GnuPGKeys k;
        k.FDir = QCoreApplication::applicationDirPath() + "/../test-data/gnupg-keys-4";
        QDir().mkpath(k.FDir);
        const QByteArray lockPath = QFile::encodeName(k.FDir + "/.lock");
        // The agent that generate() starts runs on in the background. O_CLOEXEC keeps it from
        // inheriting this descriptor, which would hold the lock even after it is closed here.
        const int lock = ::open(lockPath.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the test keys");
        // Looked at only with the lock held: a test process that waited for another one to
        // generate the keys finds the marker and uses them.
        if (!QFile::exists(k.FDir + "/complete")) {
            generate(k.FDir);
            writeAll(k.FDir + "/complete", "");
        }
        ::close(lock);
        return k;
    }();
    return keys;
}

QString GnuPGKeys::File(const QString& name) const
{
    return FDir + "/" + name;
}

QString GnuPGKeys::Fingerprint(const QString& name) const
{
    // The space after the name keeps it from matching a longer name that starts the same way. An
    // unknown name gives an empty string.
    for (const QByteArray& line : readAll(FDir + "/fingerprints.txt").split('\n'))
        if (line.startsWith(name.toLatin1() + ' ')) return QString::fromLatin1(line.mid(name.size() + 1));
    return {};
}

QString GnuPGKeys::HomeWithSecrets(const QStringList& secretFiles) const
{
    const QString key = secretFiles.join('|');
    auto& map = homes().byFiles;
    if (!map.contains(key)) {
        auto dir = std::make_shared<QTemporaryDir>(QDir::tempPath() + "/gpghome-XXXXXX");
        // The home enters the map only after all imports succeed, so a failed one is not handed
        // out later. The same files in another order get a home of their own.
        for (const QString& f : secretFiles) mustRun(dir->path(), {"--import", File(f)});
        map.insert(key, dir);
    }
    return map.value(key)->path();
}
