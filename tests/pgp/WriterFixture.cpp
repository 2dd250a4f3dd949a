/*
 * Supplies the writer tests with repeatable input, one standard set of writer settings, and
 * wrappers that run gpg and report what it found. The data and the timestamp are fixed, so
 * expected values can be computed in advance.
 */
#include "WriterFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstring>

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

// The fixed seed gives the same bytes on each run. Whole 4-byte words are filled first, then the
// rest singly: 47 bytes take 11 words and 3 single bytes.
QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qsizetype i = 0; i + 4 <= n; i += 4) {
        const quint32 v = gen.generate();
        memcpy(b.data() + i, &v, 4);
    }
    for (qsizetype i = n & ~qsizetype(3); i < n; ++i) b[i] = char(gen.generate());
    return b;
}

const TDateTime stamp = EncodeDate(2026, 3, 14) + EncodeTime(9, 26, 53, 0);
qint64 stampSeconds()
{
    // Repeats the date and time of stamp, read as local time; the two must be changed together.
    return QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53)).toSecsSinceEpoch();
}

void screenSettings(TElPGPWriter& w, TElPGPKeyring* encr, TElPGPKeyring* sign)
{
    w.SetArmor(true);
    w.ArmorHeaders()->Clear();
    w.ArmorHeaders()->Add("Version: EldoS OpenPGPBlackbox");
    w.SetArmorBoundary("PGP MESSAGE");
    w.SetCompress(false);
    w.SetEncryptingKeys(encr);
    w.SetSigningKeys(sign);
    w.SetCompressionLevel(9);
    w.SetCompressionAlgorithm(2);
    w.SetEncryptionType(etPublicKey);
    w.SetInputIsText(false);
    w.Passphrases()->Clear();
    w.SetProtection(ptHigh);
    w.SetSignBufferingMethod(sbmRewind);
    w.SetSymmetricKeyAlgorithm(9);
    w.SetTimestamp(stamp);
    w.SetUseNewFeatures(true);
    w.SetUseOldPackets(false);
}

Decrypted gpgDecrypt(const QString& home, const QString& message, const QString& scratch)
{
    const QString out = scratch + "/decrypted";
    // An output from an earlier call could otherwise be read as this call's result.
    QFile::remove(out);
    const GpgRun r = RunGpg(home, {"--status-fd", "2", "-o", out, "--decrypt", message});
    return {r.exitCode == 0, ReadFileBytes(out), r.err};
}

QByteArray gpgPackets(const QString& home, const QString& message)
{
    return RunGpg(home, {"--list-packets", message}).out;
}

QStringList leftovers(const QString& dir, const QStringList& expected)
{
    // Hidden entries are included so that dot-named temporary files are noticed.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& e : expected) names.removeAll(e);
    return names;
}
