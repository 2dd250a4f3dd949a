/*
 * Loads key files exported by GnuPG into TElPGPKeyring and compares what the ring then holds with
 * tables of expected keys. Load takes a public file, a secret file and a flag that empties the
 * ring first; an empty name means no file of that kind. Keys from a secret file appear only in the
 * secret list and reach their public halves through PublicKey(). The later tests feed it damaged,
 * misplaced and old-style files, and check the error as well as what remains in the ring.
 */
#include "platform/pgp/TElPGPKeyring.h"

#include "support/GnuPGKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One key of the tables, with its subkeys nested in the same form. The default lets a key without
// subkeys, such as signOnlyKey, stop after canEncrypt.
struct ExpectedKey {
    QStringList userIds;
    int algorithm;
    int bits;
    bool canEncrypt;
    std::vector<ExpectedKey> subkeys = {};
};

// The subkey count comes from the caller, since public and secret keys both arrive here through
// their common base. User IDs are compared in order, so one out of place fails just as a missing
// one does.
void expectKey(const TPGPCustomKey* key, const ExpectedKey& want, int subkeyCount, const QString& where)
{
    SCOPED_TRACE(where.toStdString());
    QStringList ids;
    for (int i = 0; i < key->UserIDCount(); ++i) ids << key->UserID(i);
    EXPECT_EQ(ids, want.userIds);
    EXPECT_EQ(key->Algorithm(), want.algorithm);
    EXPECT_EQ(key->Bits(), want.bits);
    EXPECT_EQ(key->CanEncrypt(), want.canEncrypt);
    EXPECT_TRUE(key->Enabled());
    EXPECT_EQ(key->KeyID().size(), 16);
    EXPECT_EQ(subkeyCount, static_cast<int>(want.subkeys.size()));
}

void expectPublic(const TPGPKey* key, const ExpectedKey& want, const QString& where)
{
    expectKey(key, want, key->SubkeyCount(), where);
    EXPECT_FALSE(key->IsSubkey());
    // A wrong count has been recorded by expectKey without stopping the test, so the loop is
    // bounded by both lists.
    for (int i = 0; i < key->SubkeyCount() && i < static_cast<int>(want.subkeys.size()); ++i) {
        expectKey(key->Subkey(i), want.subkeys[i], key->Subkey(i)->SubkeyCount(), where + " subkey " + QString::number(i));
        EXPECT_TRUE(key->Subkey(i)->IsSubkey());
        EXPECT_EQ(key->Subkey(i)->PrimaryKey(), key);
    }
}

// OpenPGP algorithm numbers: 1 RSA, 16 Elgamal, 17 DSA, 18 ECDH, 19 ECDSA, 22 EdDSA. In rsaKey the
// primary and the subkey are both RSA, yet only the subkey may encrypt, so CanEncrypt cannot
// follow from the algorithm alone.
const ExpectedKey rsaKey{{"RSA Receptor <rsa@example.com>"}, 1, 2048, false, {{{}, 1, 2048, true}}};
const ExpectedKey dsaKey{{"DSA Receptor <dsa@example.com>"}, 17, 2048, false, {{{}, 16, 2048, true}}};
const ExpectedKey eccKey{{"ECDSA Receptor <ecc@example.com>"}, 19, 256, false, {{{}, 18, 256, true}}};
const ExpectedKey edKey{{"Ed Receptor <ed@example.com>"}, 22, 255, false, {{{}, 18, 255, true}}};
const ExpectedKey signOnlyKey{{"Solo Firma <sign@example.com>"}, 1, 1024, false};
// Without its user ID the primary has no certification, so no usage flags.
const ExpectedKey noUidKey{{}, 19, 256, false, {{{}, 18, 256, true}}};

TEST(PGPKeyringTest, PublicKeyAttributesOfGnuPGExports)
{
    const auto& keys = GnuPGKeys::Get();
    const struct {
        const char* file;
        std::vector<ExpectedKey> keys;
    } cases[] = {
        {"rsa.gpg", {rsaKey}},       {"rsa.asc", {rsaKey}},     {"dsa.gpg", {dsaKey}},
        {"dsa.asc", {dsaKey}},       {"ecc.gpg", {eccKey}},     {"ed.asc", {edKey}},
        {"signonly.gpg", {signOnlyKey}}, {"nouid.gpg", {noUidKey}}, {"two.gpg", {rsaKey, edKey}},
        // A secret keyring chosen as public file gives its keys' public halves.
        {"rsa-sec.gpg", {rsaKey}},
    };
    for (const auto& c : cases) {
        TElPGPKeyring ring;
        ring.Load(keys.File(c.file), QString(), true);
        // Fatal, because the loop below indexes c.keys by the ring's own count.
        ASSERT_EQ(ring.PublicCount(), static_cast<int>(c.keys.size())) << c.file;
        EXPECT_EQ(ring.SecretCount(), 0) << c.file;
        for (int i = 0; i < ring.PublicCount(); ++i)
            expectPublic(ring.PublicKey(i), c.keys[i], QString("%1 key %2").arg(c.file).arg(i));
    }
}

TEST(PGPKeyringTest, SecretKeysAreListedWithTheirPublicHalves)
{
    const auto& keys = GnuPGKeys::Get();
    const struct {
        const char* file;
        ExpectedKey key;
    } cases[] = {{"rsa-sec.gpg", rsaKey}, {"rsa-sec.asc", rsaKey}, {"ed-sec.gpg", edKey}, {"ecc-sec.asc", eccKey}};
    for (const auto& c : cases) {
        TElPGPKeyring ring;
        ring.Load(QString(), keys.File(c.file), true);
        EXPECT_EQ(ring.PublicCount(), 0) << c.file;
        ASSERT_EQ(ring.SecretCount(), 1) << c.file;
        const TPGPSecretKey* secret = ring.SecretKey(0);
        expectKey(secret, c.key, secret->SubkeyCount(), c.file);
        ASSERT_NE(secret->PublicKey(), nullptr);
        expectPublic(secret->PublicKey(), c.key, QString(c.file) + " public half");
        for (int i = 0; i < secret->SubkeyCount(); ++i) {
            expectKey(secret->Subkey(i), c.key.subkeys[i], 0, QString(c.file) + " secret subkey");
            // The same object is required, not an equal one: going down to the subkey and then
            // across to its public half must end where going across first does.
            EXPECT_EQ(secret->Subkey(i)->PublicKey(), secret->PublicKey()->Subkey(i));
            EXPECT_EQ(secret->Subkey(i)->KeyID(), secret->PublicKey()->Subkey(i)->KeyID());
        }
    }
    // A public keyring as secret file holds no secret key.
    TElPGPKeyring ring;
    // The public packets are passed over without an error, unlike the contents tried in
    // BadFilesGiveTheirErrorAndChangeNothing.
    ring.Load(QString(), keys.File("rsa.gpg"), true);
    EXPECT_EQ(ring.SecretCount(), 0);
    EXPECT_EQ(ring.PublicCount(), 0);
}

TEST(PGPKeyringTest, BothFilesAtOnceAndLoadsThatAdd)
{
    const auto& keys = GnuPGKeys::Get();
    TElPGPKeyring ring;
    ring.Load(keys.File("dsa.gpg"), keys.File("rsa-sec.gpg"), true);
    ASSERT_EQ(ring.PublicCount(), 1);
    ASSERT_EQ(ring.SecretCount(), 1);
    EXPECT_EQ(ring.PublicKey(0)->Algorithm(), 17);
    EXPECT_EQ(ring.SecretKey(0)->PublicKey()->UserID(0), "RSA Receptor <rsa@example.com>");

    // The mark is set on the key in memory, so it would be lost if the adding load below rebuilt
    // the keys already held.
    ring.PublicKey(0)->SetEnabled(false);
    ring.Load(keys.File("ed.gpg"), QString(), false);
    ASSERT_EQ(ring.PublicCount(), 2);
    EXPECT_FALSE(ring.PublicKey(0)->Enabled()) << "keys already held keep their marks";
    EXPECT_EQ(ring.PublicKey(1)->Algorithm(), 22);
    EXPECT_EQ(ring.SecretCount(), 1);

    // The flag empties both lists though only a public file is named: the secret rsa key goes as
    // well.
    ring.Load(keys.File("ecc.gpg"), QString(), true);
    ASSERT_EQ(ring.PublicCount(), 1);
    EXPECT_EQ(ring.PublicKey(0)->Algorithm(), 19);
    EXPECT_EQ(ring.SecretCount(), 0);
    ring.Clear();
    EXPECT_EQ(ring.PublicCount(), 0);
}

} // namespace

namespace {

// The armoured export with one base64 character of its body changed, so
// the data still decodes and only the CRC-24 tells.
QByteArray withBrokenCrc(QByteArray armoured)
{
    // The first blank line ends the armour headers. Ten characters further on is inside the
    // base64, and writing A, or B where A already stood, is a certain change that still decodes.
    const qsizetype body = armoured.indexOf("\n\n") + 2;
    const qsizetype at = body + 10;
    armoured[at] = armoured[at] == 'A' ? 'B' : 'A';
    return armoured;
}

TEST(PGPKeyringTest, BadFilesGiveTheirErrorAndChangeNothing)
{
    const auto& keys = GnuPGKeys::Get();
    QTemporaryDir dir;
    const QByteArray rsa = ReadFileBytes(keys.File("rsa.gpg"));
    // The packets start with the primary key, its user ID and a signature. The cases below put
    // number 1 or 2 in front, or drop number 0, to break that order.
    const QList<QByteArray> packets = SplitPackets(rsa);
    ASSERT_GE(packets.size(), 4);
    // A home without secrets is enough: encrypting needs just the recipient's public key, which
    // comes from the file.
    const QString home = keys.HomeWithSecrets({});
    const QByteArray message = RunGpg(home, {"--trust-model", "always", "--recipient-file", keys.File("rsa.gpg"),
                                             "--encrypt"}, "datos").out;
    ASSERT_FALSE(message.isEmpty());
    QByteArray noEnd = ReadFileBytes(keys.File("rsa.asc"));
    // The base64 and the check line stay; what goes is the closing line.
    noEnd.truncate(noEnd.indexOf("-----END"));

    // Which of the two exception classes a case must raise.
    enum Kind { General, Sequence };
    // Contents with zero bytes carry an explicit length, or the array would stop at the first one.
    // In encabezado-roto.bin, 0x99 is an old-format header of tag 6 that promises a two-byte
    // length and only one byte follows, so it counts as a damaged keyring and not as some other
    // kind of file.
    const struct {
        const char* name;
        QByteArray content; // written to the file; a null array makes no file
        Kind kind;
        QString message; // %1: the path
    } cases[] = {
        {"texto", "esto no es un archivo de llaves\n", General, "El archivo '%1' no es un archivo de llaves OpenPGP."},
        {"basura.bin", QByteArray("\x01\x02\x03\x04garbage", 11), General,
         "El archivo '%1' no es un archivo de llaves OpenPGP."},
        {"imagen.jpg", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01", 16), General,
         "El archivo '%1' no es un archivo de llaves OpenPGP."},
        {"encabezado-roto.bin", QByteArray("\x99\xff", 2), General, "El archivo de llaves '%1' está dañado o incompleto."},
        {"cortado.gpg", rsa.left(rsa.size() / 2), General, "El archivo de llaves '%1' está dañado o incompleto."},
        {"uid-primero.gpg", packets[1] + rsa, Sequence, "La secuencia de paquetes del archivo de llaves '%1' no es válida."},
        {"firma-primero.gpg", packets[2] + rsa, Sequence,
         "La secuencia de paquetes del archivo de llaves '%1' no es válida."},
        {"sin-primaria.gpg", rsa.mid(packets[0].size()), Sequence,
         "La secuencia de paquetes del archivo de llaves '%1' no es válida."},
        {"mensaje.gpg", message, Sequence, "La secuencia de paquetes del archivo de llaves '%1' no es válida."},
        {"crc.asc", withBrokenCrc(ReadFileBytes(keys.File("rsa.asc"))), General,
         "La armadura ASCII del archivo de llaves '%1' está dañada: su suma de control (CRC-24) no coincide."},
        {"sin-fin.asc", noEnd, General, "La armadura ASCII del archivo de llaves '%1' está dañada o incompleta."},
        {"carpeta", QByteArray(), General, "'%1' es una carpeta, no un archivo de llaves."},
        {"no-existe.gpg", QByteArray(), General, "No existe el archivo de llaves '%1'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.path() + "/" + c.name;
        // The folder and the missing file both have a null array, so the folder is told apart by
        // its name.
        if (QString(c.name) == "carpeta") {
            QDir().mkdir(file);
        } else if (!c.content.isNull()) {
            // f closes at the end of this branch, so the content is written out before Load opens
            // the file.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        for (bool asSecret : {false, true}) {
            for (bool clear : {true, false}) {
                TElPGPKeyring ring;
                // One key in each list beforehand, so a load that drops or adds something shows in
                // the counts.
                ring.Load(keys.File("ed.gpg"), keys.File("ed-sec.gpg"), true);
                bool raised = false;
                // The sequence error is caught ahead of the general class, so an error of the
                // wrong class shows as a mismatch of kind.
                try {
                    ring.Load(asSecret ? QString() : file, asSecret ? file : QString(), clear);
                } catch (const EElPGPInvalidPacketSequenceError& e) {
                    raised = true;
                    EXPECT_EQ(c.kind, Sequence);
                    EXPECT_EQ(e.Message(), c.message.arg(file));
                } catch (const EElPGPError& e) {
                    raised = true;
                    EXPECT_EQ(c.kind, General);
                    EXPECT_EQ(e.Message(), c.message.arg(file));
                }
                EXPECT_TRUE(raised);
                // The ring is emptied even though the load then fails. Without the flag the
                // earlier keys stay, and nothing from the bad file is added.
                EXPECT_EQ(ring.PublicCount(), clear ? 0 : 1) << "secret " << asSecret << " clear " << clear;
                EXPECT_EQ(ring.SecretCount(), clear ? 0 : 1);
            }
        }
    }
}

TEST(PGPKeyringTest, EmptyFileLoadsNoKey)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/vacio.pkr";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    TElPGPKeyring ring;
    // No packets at all make an empty keyring, not a damaged one, whether the file is given as
    // public or as secret.
    ring.Load(file, file, true);
    EXPECT_EQ(ring.PublicCount(), 0);
    EXPECT_EQ(ring.SecretCount(), 0);
}

// Older keyrings (GnuPG 1 pubring.gpg, PGP .pkr) keep trust packets after
// keys, user IDs and signatures, and may start with a marker packet.
TEST(PGPKeyringTest, TrustAndMarkerPacketsOfOlderKeyrings)
{
    const auto& keys = GnuPGKeys::Get();
    // 0xa8 is tag 10, from (0xa8 >> 2) & 0x0F, with a one-byte length: the 3 letters of PGP.
    QByteArray keyring("\xa8\x03PGP", 5); // marker packet, old format
    // 0xb0 is tag 12 with a one-byte length, here 2. These packets also land between a key and its
    // signatures, so the reader has to skip them without losing the key it is building.
    for (const QByteArray& packet : SplitPackets(ReadFileBytes(keys.File("two.gpg"))))
        keyring += packet + QByteArray("\xb0\x02\x00\x00", 4); // trust packet after each
    QTemporaryDir dir;
    const QString file = dir.path() + "/pubring.pkr";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(keyring);
    f.close();
    TElPGPKeyring ring;
    ring.Load(file, QString(), true);
    ASSERT_EQ(ring.PublicCount(), 2);
    expectPublic(ring.PublicKey(0), rsaKey, "rsa");
    expectPublic(ring.PublicKey(1), edKey, "ed");
}

} // namespace
