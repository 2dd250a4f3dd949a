/*
 * Encrypts files with the OpenPGP writer and lets GnuPG judge the messages, by decrypting them and
 * by listing their packets. A test loads public keys into encr, puts the writer in a known state
 * with screenSettings, makes its own changes, sets the file name and calls EncryptFile. The order
 * matters, because screenSettings overwrites what was set before it. Writer, keyrings and
 * directory are shared by the rounds of a loop, so each round has to undo or overwrite what the
 * last one left. Failure tests check the raised text and that the directory holds neither a
 * message nor a temporary file.
 */
#include "WriterFixture.h"
#include "platform/ProcessSignals.h"

#include "support/RaisedText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Covers a full round trip through gpg for sizes where buffering or padding can go wrong: nothing
// at all, one zero byte, 48 and 47 bytes, and files of several megabytes. The CRLF and LF samples
// would show any line-ending conversion, since the comparison is byte for byte.
TEST_F(PGPWriterTest, GnuPGDecryptsEveryInputToItsExactBytes)
{
    encr.Load(keys.File("rsa.asc"), QString(), true);
    sign.Load(QString(), keys.File("rsa-sec.gpg"), true);
    screenSettings(writer, &encr, &sign);
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"vacio.txt", QByteArray()},
        {"lineas-lf.txt", "NIT;CUENTA;VALOR\n900123;510506;1000.00\n900124;510506;250.50\n"},
        {"lineas-crlf.txt", "NIT;CUENTA;VALOR\r\n900123;510506;1000.00\r\n\r\n"},
        {"un-byte.bin", QByteArray(1, '\0')},
        {"linea-exacta.bin", randomBytes(48)},   // one full armour line
        {"casi-linea.bin", randomBytes(47)},
        {"aleatorio.bin", randomBytes(3 * 1024 * 1024 + 5)},
        {"grande.bin", randomBytes(50 * 1024 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = path(c.name), dst = path(QString(c.name) + ".pgp");
        writeAll(src, c.data);
        writer.SetFilename(dir.path() + "/" + c.name);
        writer.EncryptFile(src, dst);
        EXPECT_EQ(ReadFileBytes(src), c.data) << "source untouched";
        const Decrypted d = gpgDecrypt(allSecrets(), dst, dir.path());
        // Stops the test here when gpg fails, because the data compared below would then mean
        // nothing.
        ASSERT_TRUE(d.ok) << d.status.toStdString();
        // Compares inside EXPECT_TRUE and prints only the two sizes. EXPECT_EQ would print both
        // arrays on a mismatch, and the largest case is 50 MiB.
        EXPECT_TRUE(d.data == c.data) << "decrypted " << d.data.size() << " bytes of " << c.data.size();
        // The two numbers are the MDC method and the cipher: method 2 and cipher 9, the one
        // screenSettings selects.
        EXPECT_TRUE(d.status.contains("[GNUPG:] DECRYPTION_INFO 2 9")) << "MDC, AES-256: " << d.status.toStdString();
        EXPECT_TRUE(d.status.contains("[GNUPG:] GOODMDC"));
        // Source and message go before the directory is listed, so that any name left other than
        // gpgDecrypt's output must come from the writer.
        QFile::remove(src);
        QFile::remove(dst);
        EXPECT_EQ(leftovers(dir.path(), {"decrypted"}), QStringList());
    }
}

// Checks the text layer line by line first, then the binary packets inside it through gpg's
// listing. Decryption alone would not catch a changed layout, as gpg accepts many variants.
TEST_F(PGPWriterTest, MessageHasTheArmourAndPacketShape)
{
    encr.Load(keys.File("rsa.gpg"), QString(), true);
    screenSettings(writer, &encr, &sign);
    const QString src = path("nomina.txt"), dst = path("nomina.txt.pgp");
    writeAll(src, randomBytes(100000));
    writer.SetFilename(dir.path() + "/nomina.txt");
    writer.EncryptFile(src, dst);

    const QList<QByteArray> lines = ReadFileBytes(dst).split('\n');
    // Seven is the smallest valid count: BEGIN line, Version line, blank line, one data line,
    // checksum, END line and the empty piece after the last line break. With fewer, the fixed
    // indexes below would overlap or run out of range.
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[0], "-----BEGIN PGP MESSAGE-----");
    EXPECT_EQ(lines[1], "Version: EldoS OpenPGPBlackbox");
    EXPECT_EQ(lines[2], "");
    const qsizetype n = lines.size();
    EXPECT_EQ(lines[n - 1], "") << "ends with a line break";
    EXPECT_EQ(lines[n - 2], "-----END PGP MESSAGE-----");
    // The armour checksum is 24 bits, which base64 turns into exactly four characters after the
    // equals sign.
    EXPECT_TRUE(QRegularExpression("^=[A-Za-z0-9+/]{4}$").match(QString::fromLatin1(lines[n - 3])).hasMatch());
    // Data lines run from index 3 to n - 4. All but the last must be full at 64 characters, so the
    // loop stops before n - 4, and the next check lets that one be shorter and end in padding.
    for (qsizetype i = 3; i < n - 4; ++i) ASSERT_EQ(lines[i].size(), 64) << "line " << i;
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]{1,64}={0,2}$").match(QString::fromLatin1(lines[n - 4])).hasMatch());

    // The listing needs a home with the secret keys, because gpg can show the literal packet only
    // after decrypting the data around it.
    const QByteArray packets = gpgPackets(allSecrets(), dst);
    // Packet headers: one session key for the encryption subkey, the
    // integrity-protected data, the literal data inside; no compression.
    QStringList tags;
    for (const auto& m : QRegularExpression("# off=\\d+ ctb=([0-9a-f]{2}) tag=(\\d+)").globalMatch(QString::fromLatin1(packets))) {
        tags << m.captured(2);
        // Bit 7 is set in any packet header and bit 6 marks the new format, so a new-format byte
        // is at least 0xC0. Tag 1 gives 0xC0 + 1 = 0xC1, while the old format would stay below
        // 0xC0.
        EXPECT_GE(m.captured(1).toInt(nullptr, 16), 0xC0) << "new-format header: " << m.captured(0).toStdString();
    }
    EXPECT_EQ(tags, QStringList({"1", "18", "11"})) << packets.toStdString();
    // The session key must name the subkey, not the primary key, so the expected ID is read from
    // the loaded keyring.
    const QString subkeyId = encr.PublicKey(0)->Subkey(0)->KeyID();
    EXPECT_TRUE(packets.contains(":pubkey enc packet: version 3, algo 1, keyid " + subkeyId.toLatin1())) << packets.toStdString();
    EXPECT_TRUE(packets.contains(":encrypted data packet:")) << packets.toStdString();
    EXPECT_TRUE(packets.contains("mdc_method: 2"));
    EXPECT_FALSE(packets.contains("compressed packet"));
    // The name in the packet is the last part of the path given to SetFilename, without the
    // directory. The creation time must equal the timestamp set in screenSettings, converted to
    // seconds.
    EXPECT_TRUE(packets.contains(QString(":literal data packet:\n\tmode b (62), created %1, name=\"nomina.txt\"")
                                     .arg(stampSeconds()).toLatin1()))
        << packets.toStdString();
}

} // namespace

namespace {

// Returns one "algorithm keyid" entry per public-key session packet in gpg's listing, in message
// order and with repeats kept. Tests rely on both: the order shows which recipient came first, and
// a repeated entry would reveal a duplicate recipient. A message without such packets gives an
// empty list.
QStringList sessionKeyIds(const QByteArray& packets)
{
    QStringList ids;
    for (const auto& m : QRegularExpression(":pubkey enc packet: version 3, algo (\\d+), keyid ([0-9A-F]{16})")
                             .globalMatch(QString::fromLatin1(packets)))
        ids << m.captured(1) + " " + m.captured(2);
    return ids;
}

// Each file is encrypted to on its own and opened with a home that holds only its matching secret
// key, so no other key can make the decryption succeed.
TEST_F(PGPWriterTest, EveryKindOfEncryptionKeyIsARecipient)
{
    const struct {
        const char* file;
        const char* secret;
        // Algorithm of the subkey that receives the session key, which may differ from the
        // primary's. DSA can only sign, so the DSA file expects 16, its Elgamal subkey.
        int algorithm;
    } cases[] = {{"rsa.gpg", "rsa-sec.gpg", 1}, {"dsa.asc", "dsa-sec.gpg", 16},
                 {"ecc.gpg", "ecc-sec.asc", 18}, {"ed.gpg", "ed-sec.gpg", 18}};
    const QByteArray data = randomBytes(70000);
    const QString src = path("datos.bin"), dst = path("datos.bin.pgp");
    writeAll(src, data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        encr.Load(keys.File(c.file), QString(), true);
        screenSettings(writer, &encr, &sign);
        writer.SetFilename(src);
        writer.EncryptFile(src, dst);
        const QString home = keys.HomeWithSecrets({c.secret});
        EXPECT_EQ(sessionKeyIds(gpgPackets(home, dst)),
                  QStringList{QString("%1 %2").arg(c.algorithm).arg(encr.PublicKey(0)->Subkey(0)->KeyID())});
        const Decrypted d = gpgDecrypt(home, dst, dir.path());
        ASSERT_TRUE(d.ok) << d.status.toStdString();
        EXPECT_TRUE(d.data == data);
    }
}

// Session keys must follow keyring order, and each recipient must be able to open the message
// alone. The homes in the loop therefore hold one secret key at a time; a home with both would
// pass even if one session key were broken.
TEST_F(PGPWriterTest, TwoRecipientsDecryptWithEitherKey)
{
    encr.Load(keys.File("two.gpg"), QString(), true);
    ASSERT_EQ(encr.PublicCount(), 2);
    screenSettings(writer, &encr, &sign);
    const QByteArray data = "periodo;valor\r\n2026-02;123.45\r\n";
    const QString src = path("provisiones.txt"), dst = path("provisiones.txt.pgp");
    writeAll(src, data);
    writer.SetFilename(src);
    writer.EncryptFile(src, dst);
    EXPECT_EQ(sessionKeyIds(gpgPackets(allSecrets(), dst)),
              QStringList({"1 " + encr.PublicKey(0)->Subkey(0)->KeyID(), "18 " + encr.PublicKey(1)->Subkey(0)->KeyID()}));
    for (const char* secret : {"rsa-sec.gpg", "ed-sec.gpg"}) {
        const Decrypted d = gpgDecrypt(keys.HomeWithSecrets({secret}), dst, dir.path());
        ASSERT_TRUE(d.ok) << secret << d.status.toStdString();
        EXPECT_EQ(d.data, data) << secret;
    }
}

// A keyring that repeats its keys (an export appended to itself many times)
// makes the same message as the keys once: one session key per key.
TEST_F(PGPWriterTest, AKeyRepeatedInTheKeyringIsARecipientOnce)
{
    const QString src = path("nomina.txt"), once = path("una.pgp"), repeated = path("repetida.pgp");
    writeAll(src, "N|20261130|510506|OL|LOG04|SUELDO|1000001|4515840.00\r\n");
    writer.SetFilename(src);
    encr.Load(keys.File("two.gpg"), QString(), true);
    screenSettings(writer, &encr, &sign);
    writer.EncryptFile(src, once);

    const QByteArray key = ReadFileBytes(keys.File("two.gpg"));
    const QString ring = path("repetidas.gpg");
    writeAll(ring, key.repeated(500));
    // The writer was given a pointer to encr, so reloading the keyring is enough for the next
    // EncryptFile to use the new contents. The settings stay as they were.
    encr.Load(ring, QString(), true);
    // Loading keeps duplicates: two keys repeated 500 times count as 1000. This proves that the
    // repeats reach the writer, and that it is the writer that reduces them to two recipients.
    ASSERT_EQ(encr.PublicCount(), 1000);
    writer.EncryptFile(src, repeated);

    const QStringList recipients = sessionKeyIds(gpgPackets(allSecrets(), once));
    ASSERT_EQ(recipients.size(), 2);
    EXPECT_EQ(sessionKeyIds(gpgPackets(allSecrets(), repeated)), recipients);
    // An equal size rules out extra packets that the session key pattern might not match.
    EXPECT_EQ(QFileInfo(repeated).size(), QFileInfo(once).size());
    const Decrypted d = gpgDecrypt(keys.HomeWithSecrets({"ed-sec.gpg"}), repeated, dir.path());
    EXPECT_TRUE(d.ok) << d.status.toStdString();
}

// Narrows the choice of recipients step by step on one source and one destination. Each Load
// replaces the keys and with them the enabled marks set in the step before. The settings are made
// once, before the first Load, as the writer looks at the keyring when it encrypts.
TEST_F(PGPWriterTest, EnabledMarksChooseTheRecipients)
{
    const QString src = path("f.txt"), dst = path("f.txt.pgp");
    writeAll(src, "x");
    writer.SetFilename(src);
    screenSettings(writer, &encr, &sign);

    // The second key's subkey disabled: only the first key's subkey.
    encr.Load(keys.File("two.gpg"), QString(), true);
    encr.PublicKey(1)->Subkey(0)->SetEnabled(false);
    writer.EncryptFile(src, dst);
    EXPECT_EQ(sessionKeyIds(gpgPackets(allSecrets(), dst)), QStringList({"1 " + encr.PublicKey(0)->Subkey(0)->KeyID()}));

    // A primary that can encrypt (no usage flags once its user ID is gone)
    // is used by itself when its subkey is disabled.
    encr.Load(keys.File("nouid.gpg"), QString(), true);
    ASSERT_FALSE(encr.PublicKey(0)->CanEncrypt()); // ECDSA never encrypts
    encr.PublicKey(0)->Subkey(0)->SetEnabled(false);
    EXPECT_EQ(RaisedText([&] { writer.EncryptFile(src, dst); }),
              "Ninguna llave habilitada del anillo de llaves puede encriptar.");
    EXPECT_FALSE(QFile::exists(dst)) << "the earlier message is not left standing";

    // Keys from the secret file are not recipients.
    encr.Load(keys.File("rsa.gpg"), keys.File("ed-sec.gpg"), true);
    // The keyring now holds an RSA public key and a secret key that could also encrypt. One
    // session key, for the RSA subkey, shows that the second was passed over.
    writer.EncryptFile(src, dst);
    EXPECT_EQ(sessionKeyIds(gpgPackets(allSecrets(), dst)), QStringList({"1 " + encr.PublicKey(0)->Subkey(0)->KeyID()}));

    // A sign-only key gives no recipient.
    encr.Load(keys.File("signonly.gpg"), QString(), true);
    EXPECT_EQ(RaisedText([&] { writer.EncryptFile(src, dst); }),
              "Ninguna llave habilitada del anillo de llaves puede encriptar.");
    // The message from the previous step was standing at dst when this call failed, so finding
    // only the source also shows that a refused run removes the old message.
    EXPECT_EQ(leftovers(dir.path(), {"f.txt"}), QStringList());
}

// Varies one choice at a time from the standard settings and looks for its trace in gpg's output,
// since a correct decryption alone would not show that the setting had been applied.
TEST_F(PGPWriterTest, OtherSettingsThatLibrnpWrites)
{
    encr.Load(keys.File("rsa.gpg"), QString(), true);
    const QByteArray data = QByteArray("abc\n").repeated(5000);
    const QString src = path("otros.txt"), dst = path("otros.txt.pgp");
    writeAll(src, data);
    const struct {
        const char* name;
        // Applied after screenSettings, so it needs to state only what differs. The ZLIB case, for
        // example, just turns compression on and gets algorithm 2 from the standard settings.
        std::function<void(TElPGPWriter&)> set;
        const char* inStatus;    // in gpg's decryption status
        const char* inPackets;   // in gpg's packet list
    } cases[] = {
        {"AES-128", [](TElPGPWriter& w) { w.SetSymmetricKeyAlgorithm(7); }, "DECRYPTION_INFO 2 7", ":literal data packet:"},
        {"ZLIB", [](TElPGPWriter& w) { w.SetCompress(true); }, "DECRYPTION_INFO 2 9", ":compressed packet: algo=2"},
        {"ZIP", [](TElPGPWriter& w) { w.SetCompress(true); w.SetCompressionAlgorithm(1); }, "DECRYPTION_INFO 2 9",
         ":compressed packet: algo=1"},
        {"binary", [](TElPGPWriter& w) { w.SetArmor(false); }, "DECRYPTION_INFO 2 9", "# off=0 ctb=c1 tag=1"},
        {"no header lines", [](TElPGPWriter& w) { w.ArmorHeaders()->Clear(); },
         "DECRYPTION_INFO 2 9", ":literal data packet:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the previous case changed; without it the cipher 7 of the first case
        // would carry over into the second.
        screenSettings(writer, &encr, &sign);
        c.set(writer);
        writer.SetFilename(src);
        writer.EncryptFile(src, dst);
        const Decrypted d = gpgDecrypt(allSecrets(), dst, dir.path());
        ASSERT_TRUE(d.ok) << d.status.toStdString();
        EXPECT_TRUE(d.data == data);
        EXPECT_TRUE(d.status.contains(c.inStatus)) << d.status.toStdString();
        const QByteArray packets = gpgPackets(allSecrets(), dst);
        EXPECT_TRUE(packets.contains(c.inPackets)) << packets.toStdString();
    }
}

// Runs refused settings and unusable paths through the same checks: the expected error, an
// untouched source, no message at the destination and no stray files. An older message is planted
// first, because a failed run must not leave it where it could be taken for the new one.
TEST_F(PGPWriterTest, RefusedSettingsAndBadFilesLeaveNothing)
{
    encr.Load(keys.File("rsa.gpg"), QString(), true);
    const QString src = path("plano.txt"), dst = path("plano.txt.pgp");
    writeAll(src, "contenido");
    QDir().mkdir(path("carpeta"));
    const struct {
        const char* name;
        std::function<void(TElPGPWriter&)> set;
        QString source;
        QString destination;
        QString error;
    } cases[] = {
        {"cipher", [](TElPGPWriter& w) { w.SetSymmetricKeyAlgorithm(99); }, src, dst,
         "El algoritmo simétrico 99 no está soportado."},
        {"old packets", [](TElPGPWriter& w) { w.SetUseOldPackets(true); }, src, dst,
         "Los mensajes OpenPGP se escriben solo con cabeceras de paquete de formato nuevo."},
        {"no MDC", [](TElPGPWriter& w) { w.SetUseNewFeatures(false); }, src, dst,
         "Los mensajes OpenPGP se escriben solo con datos protegidos contra modificaciones (MDC)."},
        {"text mode", [](TElPGPWriter& w) { w.SetInputIsText(true); }, src, dst,
         "Los datos del mensaje OpenPGP se escriben solo en modo binario."},
        {"compression", [](TElPGPWriter& w) { w.SetCompress(true); w.SetCompressionAlgorithm(7); }, src, dst,
         "El algoritmo de compresión 7 no está soportado."},
        {"level", [](TElPGPWriter& w) { w.SetCompress(true); w.SetCompressionLevel(12); }, src, dst,
         "El nivel de compresión 12 no es válido (0 a 9)."},
        {"header break", [](TElPGPWriter& w) { w.ArmorHeaders()->Add("Comment: a\n-----END PGP MESSAGE-----"); }, src,
         dst, "La línea de cabecera de armadura 'Comment: a\n-----END PGP MESSAGE-----' no es válida."},
        {"boundary", [](TElPGPWriter& w) { w.SetArmorBoundary("PGP MESSAGE-----\nX"); }, src, dst,
         "El tipo de armadura ASCII 'PGP MESSAGE-----\nX' no es válido."},
        {"no keyring", [](TElPGPWriter& w) { w.SetEncryptingKeys(nullptr); }, src, dst,
         "No se indicó el anillo de llaves para encriptar."},
        {"missing source", [](TElPGPWriter&) {}, path("no-existe.txt"), dst,
         "No existe el archivo '" + path("no-existe.txt") + "'."},
        {"source folder", [](TElPGPWriter&) {}, path("carpeta"), dst,
         "'" + path("carpeta") + "' es una carpeta, no un archivo."},
        {"missing folder", [](TElPGPWriter&) {}, src, path("no/hay/carpeta.pgp"),
         "No se puede crear el archivo '" + path("no/hay/carpeta.pgp") + "'"},
        // Opens, then fails on its first read.
        {"read error", [](TElPGPWriter&) {}, "/proc/self/mem", dst,
         "No se pudo encriptar el archivo '/proc/self/mem': error al leer: "},
        {"onto its source", [](TElPGPWriter&) {}, src, src,
         "El mensaje OpenPGP no puede reemplazar a su archivo de origen '" + src + "'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted anew for each case, as the previous round removed it.
        writeAll(dst, "mensaje de una corrida anterior");
        screenSettings(writer, &encr, &sign);
        // Must follow screenSettings, which would otherwise restore the keyring that one case sets
        // to null and clear the bad header line that another adds.
        c.set(writer);
        writer.SetFilename(src);
        const QString raised = RaisedText([&] { writer.EncryptFile(c.source, c.destination); });
        // Compares only the beginning, since some errors end with a reason from the system that
        // can vary.
        EXPECT_TRUE(raised.startsWith(c.error)) << raised.toStdString();
        // Matters most for the case that names the source as its own destination, where opening
        // the output too early would empty the file.
        EXPECT_EQ(ReadFileBytes(src), "contenido");
        // Two cases write elsewhere, to a missing folder and onto the source. The planted message
        // at dst is not their destination, so it is not expected to vanish and is removed by hand
        // below.
        if (c.destination == dst) {
            EXPECT_FALSE(QFile::exists(dst));
        }
        QFile::remove(dst);
        EXPECT_EQ(leftovers(dir.path(), {"plano.txt", "carpeta"}), QStringList());
    }
}

// A write that fails half-way (the file-size limit stands in for a full
// disk) leaves neither the message nor a temporary file behind.
TEST_F(PGPWriterTest, FailureMidWriteLeavesNothingBehind)
{
    encr.Load(keys.File("rsa.gpg"), QString(), true);
    const QString src = path("grande.bin"), dst = path("grande.bin.pgp");
    const QByteArray data = randomBytes(8 * 1024 * 1024);
    writeAll(src, data);
    writeAll(dst, "mensaje de una corrida anterior");
    screenSettings(writer, &encr, &sign);
    writer.SetFilename(src);
    // The size limit applies to a whole process and could not be raised again without privileges,
    // so a child takes it and the parent stays able to write files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing the limit raises SIGXFSZ, which kills a process by default. The signal has to be
        // ignored for the write to return an error that the writer can clean up after and raise.
        IgnoreWriteFailureSignals(); // as the programs start
        // The source has 8 MiB and base64 adds a third, so the message needs more than 10 MiB. At
        // 2 MiB the write fails well after it has started.
        const rlimit limit{2 * 1024 * 1024, 2 * 1024 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const QString raised = RaisedText([&] { writer.EncryptFile(src, dst); });
        // Leaves at once, without running destructors or the test runner's own ending in the
        // child; those belong to the parent, which still needs the directory. The exit code
        // carries the result: 0 for the expected error, 1 for any other outcome.
        _exit(raised.startsWith("No se pudo") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failure is raised";
    // The older message planted at dst must be gone too, not just the partial one.
    EXPECT_EQ(leftovers(dir.path(), {"grande.bin"}), QStringList());
    EXPECT_TRUE(ReadFileBytes(src) == data);
}

} // namespace

namespace {

// Covers a passphrase alone and a passphrase together with public keys. Decryption runs in a home
// without secret keys, so in both modes only the passphrase can open the message.
TEST_F(PGPWriterTest, PassphraseMessagesDecryptWithThePassphrase)
{
    encr.Load(keys.File("rsa.gpg"), QString(), true);
    const QByteArray data = "datos de la nomina\n";
    const QString src = path("clave.txt"), dst = path("clave.txt.pgp");
    writeAll(src, data);
    for (TPGPEncryptionType type : {etPassphrase, etBoth}) {
        SCOPED_TRACE(int(type));
        screenSettings(writer, &encr, &sign);
        writer.SetEncryptionType(type);
        // Added after screenSettings, which empties the list, so each round has exactly one
        // passphrase. Its non-ASCII letter makes the test pass only if writer and gpg derive the
        // key from the same bytes.
        writer.Passphrases()->Add("clave de prueba ñ");
        writer.SetFilename(src);
        writer.EncryptFile(src, dst);
        EXPECT_FALSE(ReadFileBytes(dst).contains("clave de prueba")) << "the passphrase is not in the message";
        const QString empty = keys.HomeWithSecrets({});
        const GpgRun r = RunGpg(empty, {"--passphrase", "clave de prueba ñ", "--decrypt", dst});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, data);
        // With both methods the RSA key still gets its one session key; with a passphrase alone
        // there must be none, even though the keyring is still set.
        EXPECT_EQ(sessionKeyIds(gpgPackets(empty, dst)).size(), type == etBoth ? 1 : 0);
    }
}

} // namespace
