/*
 * Signs and encrypts files with the writer and lets gpg judge the result, so the messages are held
 * to another implementation's reading. The usual path is sender(), which loads the signing key,
 * then signAndEncrypt(), then a decryption in a home that holds the recipient's secret and the
 * senders' public keys. Other tests take a message apart packet by packet, alter it, or ask for
 * keys and hashes that must be refused. The last two look at the keyring and at
 * pgp::SigningPackets without writing a message.
 */
#include "WriterFixture.h"

#include "platform/pgp/PGPArmor.h"
#include "platform/pgp/PGPPackets.h"
#include "support/RaisedText.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Recipient rsa's secret, and the public keys of every sender.
QString verifyingHome(const GnuPGKeys& keys)
{
    return keys.HomeWithSecrets({"rsa-sec.gpg", "ed.gpg", "protegida.gpg", "subfirma.gpg"});
}

// gpg's VALIDSIG fields: signing key, date, timestamp, expiry, version,
// reserved, public-key algorithm, hash, class, primary key.
QStringList validSignature(const QByteArray& status)
{
    // Without a VALIDSIG line the list is empty, so callers check its size or read it with value()
    // instead of indexing straight away.
    const auto m = QRegularExpression("\\[GNUPG:\\] VALIDSIG ([^\\n]*)").match(QString::fromLatin1(status));
    return m.hasMatch() ? m.captured(1).split(' ') : QStringList();
}

// Tags as decimal text in the order gpg lists them; packets inside an encrypted one follow it in
// the same flat list.
QStringList packetTags(const QByteArray& listing)
{
    QStringList tags;
    for (const auto& m : QRegularExpression("# off=\\d+ ctb=[0-9a-f]{2} tag=(\\d+)").globalMatch(QString::fromLatin1(listing)))
        tags << m.captured(1);
    return tags;
}

// The packets of a stream in new-format headers, partial lengths joined
// into one definite length.
QList<QByteArray> SplitStream(const QByteArray& data)
{
    QList<QByteArray> packets;
    qsizetype pos = 0;
    // Reads the length at pos and moves past it. Below 192 the byte is the length itself; C1 05
    // gives (1 << 8) + 5 + 192 = 453; E9 is a partial chunk of 1 << 9 = 512 bytes, with another
    // length after it; FF is followed by four bytes, highest first.
    auto length = [&](bool& partial) {
        const auto b = uint8_t(data[pos]);
        partial = false;
        if (b < 192) { pos += 1; return qsizetype(b); }
        if (b < 224) { const qsizetype n = ((b - 192) << 8) + uint8_t(data[pos + 1]) + 192; pos += 2; return n; }
        if (b < 255) { partial = true; pos += 1; return qsizetype(1) << (b & 0x1F); }
        qsizetype n = 0;
        for (int i = 1; i <= 4; ++i) n = (n << 8) | uint8_t(data[pos + i]);
        pos += 5;
        return n;
    };
    while (pos < data.size()) {
        const auto ctb = uint8_t(data[pos++]);
        // A new-format header has both top bits set. An old one keeps the size of its length field
        // in the low two bits: 0x99 gives 1 << 1 = 2 bytes.
        if ((ctb & 0xC0) != 0xC0) {
            // An old-format header with a definite length.
            const int n = 1 << (ctb & 3);
            qsizetype len = 0;
            for (int i = 0; i < n; ++i) len = (len << 8) | uint8_t(data[pos + i]);
            // Its length is definite already, so the packet is copied as it stands, from the
            // header byte before pos.
            packets << data.mid(pos - 1, 1 + n + len);
            pos += n + len;
            continue;
        }
        QByteArray body;
        // Starts true just to enter the loop; length() then sets it, and the first chunk of
        // definite length is the last.
        bool partial = true;
        while (partial) {
            const qsizetype n = length(partial);
            body += data.mid(pos, n);
            pos += n;
        }
        // The tag byte is kept and the length takes the five-byte form whatever its size: 10 bytes
        // become FF 00 00 00 0A.
        QByteArray packet(1, char(ctb));
        packet.append(char(0xFF));
        for (int s = 24; s >= 0; s -= 8) packet.append(char((body.size() >> s) & 0xFF));
        packets << packet + body;
    }
    return packets;
}

// SetUp loads the recipient but no sender: a test picks one with sender(), or fills the sign
// keyring itself, before it writes.
class PGPSigningTest : public PGPWriterTest {
protected:
    void SetUp() override
    {
        encr.Load(keys.File("rsa.gpg"), QString(), true);
        screenSettings(writer, &encr, &sign);
    }
    // The sender's secret keyring, its passphrase given when asked.
    void sender(const QString& name)
    {
        // The flag drops the previous sender, so the new one is SecretKey(0).
        sign.Load(QString(), keys.File(name + "-sec.gpg"), true);
        asked = 0;
        // The key asked about must be the one that signs, which can be a subkey and not
        // SecretKey(0) itself. The keyring is read when the question comes, so it is that of the
        // sender loaded by then.
        writer.OnKeyPassphrase = [this](QObject* s, TPGPSecretKey* key, QString& passphrase, bool&) {
            ++asked;
            EXPECT_EQ(s, &writer);
            EXPECT_EQ(key, sign.SecretKey(0)->SigningKey());
            passphrase = GnuPGKeys::Passphrase;
        };
    }
    // The writer gets the source's full path as the file name, while the packet test below expects
    // just the last part of it in the message. Errors pass through to the caller.
    QString signAndEncrypt(const QString& name, const QByteArray& data)
    {
        const QString src = path(name), dst = path(name + ".pgp");
        writeAll(src, data);
        writer.SetFilename(src);
        writer.EncryptAndSignFile(src, dst);
        return dst;
    }
    int asked = 0;
};

TEST_F(PGPSigningTest, GnuPGVerifiesTheSenderAndGetsTheExactBytes)
{
    const struct {
        const char* sender;
        int algorithm;
        bool protectedKey;
        int signingSubkey; // -1: the primary key signs
    } senders[] = {
        {"rsa", 1, false, -1},
        {"ed", 22, false, -1},
        {"protegida", 1, true, -1},
        {"subfirma", 1, false, 1},
    };
    const struct {
        const char* name;
        QByteArray data;
    } inputs[] = {
        {"vacio.txt", QByteArray()},
        {"lineas-crlf.txt", "NIT;CUENTA;VALOR\r\n900123;510506;1000.00\r\n\r\n"},
        {"grande.bin", randomBytes(50 * 1024 * 1024)},
    };
    for (const auto& s : senders) {
        sender(s.sender);
        const TPGPSecretKey* key = sign.SecretKey(0);
        const QString signer = s.signingSubkey < 0 ? key->Fingerprint() : key->Subkey(s.signingSubkey)->Fingerprint();
        for (const auto& in : inputs) {
            SCOPED_TRACE(QString("%1 %2").arg(s.sender, in.name).toStdString());
            // The signature's time counts whole seconds, so the clock is read on both sides of the
            // write and the stamp must lie between them, ends included.
            const qint64 before = QDateTime::currentSecsSinceEpoch();
            const QString dst = signAndEncrypt(in.name, in.data);
            const qint64 after = QDateTime::currentSecsSinceEpoch();
            const Decrypted d = gpgDecrypt(verifyingHome(keys), dst, dir.path());
            ASSERT_TRUE(d.ok) << d.status.toStdString();
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both arrays on a mismatch,
            // up to 50 MiB each.
            EXPECT_TRUE(d.data == in.data) << "decrypted " << d.data.size() << " bytes of " << in.data.size();
            EXPECT_TRUE(d.status.contains("Good signature from \"" + key->UserID(0).toUtf8() + "\""))
                << d.status.toStdString();
            EXPECT_TRUE(d.status.contains("[GNUPG:] GOODSIG"));
            EXPECT_TRUE(d.status.contains("[GNUPG:] GOODMDC"));
            const QStringList valid = validSignature(d.status);
            // Fatal, because fields up to index 9 are read below.
            ASSERT_EQ(valid.size(), 10) << d.status.toStdString();
            // Field 0 is the key that signed and field 9 its primary. They differ for subfirma,
            // whose subkey 1 signs.
            EXPECT_EQ(valid[0], signer);
            EXPECT_GE(valid[2].toLongLong(), before) << "signed when written";
            EXPECT_LE(valid[2].toLongLong(), after);
            EXPECT_EQ(valid[6], QString::number(s.algorithm));
            EXPECT_EQ(valid[7], "10") << "GnuPG's keys prefer SHA-512 to the SHA-256 asked for";
            EXPECT_EQ(valid[8], "00") << "a signature of binary data";
            EXPECT_EQ(valid[9], key->Fingerprint());
            // Source and message go, so the check after the loops sees just what the writer left
            // behind.
            QFile::remove(path(in.name));
            QFile::remove(dst);
        }
        // sender() set the counter to 0, so protegida must reach 3, one for each input, and the
        // others stay at 0.
        EXPECT_EQ(asked, s.protectedKey ? int(std::size(inputs)) : 0) << "asked once per message, protected keys only";
    }
    EXPECT_EQ(leftovers(dir.path(), {"decrypted"}), QStringList());
}

TEST_F(PGPSigningTest, SignatureAndLiteralDataAreInsideTheEncryptedData)
{
    sender("ed");
    const QString dst = signAndEncrypt("nomina.txt", randomBytes(100000));
    const QList<QByteArray> lines = ReadFileBytes(dst).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "-----BEGIN PGP MESSAGE-----");
    EXPECT_EQ(lines[1], "Version: EldoS OpenPGPBlackbox");
    EXPECT_EQ(lines[2], "");

    // The message: session key and integrity-protected data, no
    // compressed packet.
    const QByteArray packets = gpgPackets(verifyingHome(keys), dst);
    // Tag 1 is the encrypted session key, 18 the integrity-protected data, 4 the one-pass
    // signature and 11 the literal data.
    EXPECT_EQ(packetTags(packets).mid(0, 4), QStringList({"1", "18", "4", "11"})) << packets.toStdString();
    EXPECT_FALSE(packets.contains("compressed packet"));
    // gpg lists no further than literal data of partial lengths (its own
    // streamed messages too), so the packets inside the encrypted data are
    // read from the message with the encryption layer removed: the one-pass
    // signature, the literal data and the signature.
    const GpgRun unwrapped = RunGpg(verifyingHome(keys), {"--decrypt", "--unwrap", dst});
    ASSERT_EQ(unwrapped.exitCode, 0) << unwrapped.err.toStdString();
    // SplitStream gives the literal data one definite length, which lets gpg list it from a file
    // of its own below.
    const QList<QByteArray> inner = SplitStream(unwrapped.out);
    ASSERT_EQ(inner.size(), 3);
    const TPGPSecretKey* key = sign.SecretKey(0);
    const QString onePass = path("onepass.gpg"), literal = path("literal.gpg"), signature = path("signature.gpg");
    writeAll(onePass, inner[0]);
    writeAll(literal, inner[1]);
    writeAll(signature, inner[2]);
    // The one-pass packet announces what the signature must then repeat: the same key ID, class
    // 0x00, hash 10 and algorithm 22.
    EXPECT_TRUE(gpgPackets(verifyingHome(keys), onePass)
                    .contains(":onepass_sig packet: keyid " + key->KeyID().toLatin1()
                              + "\n\tversion 3, sigclass 0x00, digest 10, pubkey 22, last=1"));
    // gpg prints the mode as its letter and hex code, 0x62 for b. The date is the one
    // stampSeconds() gives, checked apart from the signature's own.
    const QByteArray literalPackets = gpgPackets(verifyingHome(keys), literal);
    EXPECT_TRUE(literalPackets.contains(":literal data packet:\n\tmode b (62), created " + QByteArray::number(stampSeconds())
                                        + ", name=\"nomina.txt\""))
        << literalPackets.toStdString();
    const QByteArray signaturePackets = gpgPackets(verifyingHome(keys), signature);
    EXPECT_TRUE(signaturePackets.contains(":signature packet: algo 22, keyid " + key->KeyID().toLatin1()
                                          + "\n\tversion 4, created "))
        << signaturePackets.toStdString();
    EXPECT_TRUE(signaturePackets.contains("sigclass 0x00\n\tdigest algo 10"));
    // Both subpackets must be in the hashed area, which the signature covers. The time takes 4
    // bytes; the issuer takes 21, one for the key version and 20 for the fingerprint.
    EXPECT_TRUE(signaturePackets.contains("hashed subpkt 2 len 4 (sig created"));
    EXPECT_TRUE(signaturePackets.contains("hashed subpkt 33 len 21 (issuer fpr v4 " + key->Fingerprint().toLatin1() + ")"))
        << signaturePackets.toStdString();
}

TEST_F(PGPSigningTest, TheHashIsTheOneAskedForOrTheKeysStrongerChoice)
{
    sender("rsa");
    // The numbers are OpenPGP's: 2 SHA-1, 8 SHA-256, 10 SHA-512, 11 SHA-224. The key's first
    // preference is 10, so asking for 8 or 11 gives 10 too.
    const struct {
        int asked;
        QString result; // the hash gpg reports, or the error
    } cases[] = {
        {8, "10"},
        {10, "10"},
        {11, "10"},
        {2, "El algoritmo de resumen 2 no está soportado."},
        {99, "El algoritmo de resumen 99 no está soportado."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        writer.SetHashAlgorithm(c.asked);
        const QString raised = RaisedText([&] { signAndEncrypt("h.txt", "hash\n"); });
        // A hash number here has two characters, so a longer result is an error text.
        if (c.result.size() > 2) {
            EXPECT_EQ(raised, c.result);
            // The accepted cases ran first and wrote h.txt.pgp, so its absence shows that a
            // refused call also takes the old output away.
            EXPECT_FALSE(QFile::exists(path("h.txt.pgp")));
            continue;
        }
        ASSERT_EQ(raised, "<nothing raised>");
        const Decrypted d = gpgDecrypt(verifyingHome(keys), path("h.txt.pgp"), dir.path());
        ASSERT_TRUE(d.ok) << d.status.toStdString();
        // value(7) gives an empty string when there is no signature, so that case fails as a
        // mismatch and not on a bad index.
        EXPECT_EQ(validSignature(d.status).value(7), c.result);
    }
}

TEST_F(PGPSigningTest, AMessageAlteredAfterWritingFailsVerification)
{
    sender("rsa");
    for (bool armor : {true, false}) {
        SCOPED_TRACE(armor);
        writer.SetArmor(armor);
        // 15 bytes repeated 4000 times make 60000, so the middle of the message lies in the
        // encrypted data, far from the headers and the session key.
        const QString dst = signAndEncrypt("alterado.txt", QByteArray("valor;1000.00\r\n").repeated(4000));
        QByteArray message = ReadFileBytes(dst);
        // A character of the armour's base64 (the check line recomputed,
        // so only the signed data tells), or a byte of the binary message.
        const qsizetype at = message.size() / 2;
        if (armor) {
            QList<QByteArray> lines = message.split('\n');
            const qsizetype line = lines.size() / 2;
            // A full line decodes by itself: 64 characters are 16 groups of 4, or 48 bytes.
            // Flipping a bit leaves the size as it was, so the new line fits in the old one's
            // place.
            QByteArray binary = QByteArray::fromBase64(lines[line]);
            binary[10] = char(binary[10] ^ 0x01);
            lines[line] = binary.toBase64();
            QByteArray body;
            // Leaves out BEGIN, Version and the blank line at the top, and at the bottom the check
            // line, END and the empty piece after the last newline.
            for (qsizetype i = 3; i < lines.size() - 3; ++i) body += lines[i];
            const QByteArray all = QByteArray::fromBase64(body);
            const uint32_t crc =
                pgp::Crc24(pgp::Crc24Init, reinterpret_cast<const uint8_t*>(all.constData()), size_t(all.size())) & 0xFFFFFF;
            // Highest byte first; 3 bytes make exactly 4 base64 characters, with no padding.
            const char bytes[3] = {char(crc >> 16), char(crc >> 8), char(crc)};
            lines[lines.size() - 3] = "=" + QByteArray(bytes, 3).toBase64();
            message = lines.join('\n');
        } else {
            message[at] = char(message[at] ^ 0x01);
        }
        writeAll(dst, message);
        const Decrypted d = gpgDecrypt(verifyingHome(keys), dst, dir.path());
        EXPECT_FALSE(d.ok) << d.status.toStdString();
        EXPECT_FALSE(d.status.contains("[GNUPG:] GOODSIG")) << d.status.toStdString();
        EXPECT_FALSE(d.status.contains("CRC error")) << "the armour itself is sound";
    }
}

TEST_F(PGPSigningTest, KeysThatCannotSignAndMissingOrWrongPassphrasesWriteNothing)
{
    // Binding the lambda to a reference keeps it alive until the test ends.
    const auto& fpr = [&](const char* name) { return keys.Fingerprint(name); };
    const struct {
        const char* name;
        const char* secret; // nullptr: the keyring holds public keys only
        std::function<void(QString&, bool&)> answer; // empty: no handler
        QString error;
    } cases[] = {
        {"wrong passphrase", "protegida", [](QString& p, bool&) { p = "otra frase"; },
         "La frase de paso de la llave 'Emisor Protegido <protegida@example.com>' (" + fpr("protegida") + ") no es válida."},
        {"cancelled", "protegida", [](QString&, bool& c) { c = true; },
         "No se indicó la frase de paso de la llave 'Emisor Protegido <protegida@example.com>' (" + fpr("protegida") + ")."},
        {"no handler", "protegida", nullptr,
         "No se indicó la frase de paso de la llave 'Emisor Protegido <protegida@example.com>' (" + fpr("protegida") + ")."},
        {"sign-incapable", "sinfirma", nullptr,
         "La llave 'Sin Firma <sinfirma@example.com>' (" + fpr("sinfirma") + ") no puede firmar."},
        {"expired", "vencida", nullptr,
         "La llave 'Emisor Vencido <vencida@example.com>' (" + fpr("vencida") + ") no puede firmar."},
        {"revoked", "revocada", nullptr,
         "La llave 'Emisor Revocado <revocada@example.com>' (" + fpr("revocada") + ") no puede firmar."},
        {"no secret key", nullptr, nullptr, "Ninguna llave habilitada del anillo de llaves puede firmar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded here and not through sender(), whose handler would answer with the right
        // passphrase.
        if (c.secret) sign.Load(QString(), keys.File(QString(c.secret) + "-sec.gpg"), true);
        else sign.Load(keys.File("rsa.gpg"), QString(), true);
        // Without this the previous case's handler would stay, still referring to that case's c,
        // and the cases that need no handler would have one.
        writer.OnKeyPassphrase = nullptr;
        if (c.answer)
            writer.OnKeyPassphrase = [&](QObject*, TPGPSecretKey*, QString& p, bool& cancel) { c.answer(p, cancel); };
        // The destination already holds a message. Only f.txt may be left at the end, so a refused
        // run must remove the old message too.
        writeAll(path("f.txt.pgp"), "mensaje de una corrida anterior");
        const QString raised = RaisedText([&] { signAndEncrypt("f.txt", "datos"); });
        EXPECT_EQ(raised, c.error);
        // The passphrase that was tried must not turn up in the error text.
        EXPECT_FALSE(raised.contains("otra frase"));
        EXPECT_EQ(leftovers(dir.path(), {"f.txt"}), QStringList());
    }
    // Having no keyring at all gives a different error from a keyring in which no key can sign,
    // the last case above.
    writer.SetSigningKeys(nullptr);
    EXPECT_EQ(RaisedText([&] { signAndEncrypt("f.txt", "datos"); }), "No se indicó el anillo de llaves para firmar.");
    EXPECT_EQ(leftovers(dir.path(), {"f.txt"}), QStringList());
}

TEST(PGPSigningKeysTest, WhatEachSenderKeyringCanSignWith)
{
    const auto& keys = GnuPGKeys::Get();
    const struct {
        const char* name;
        int signingSubkey; // -1 the primary, -2 none
        bool protectedKey;
        bool expired;
        bool revoked = false;
    } cases[] = {
        {"rsa", -1, false, false},     {"ed", -1, false, false},       {"protegida", -1, true, false},
        {"subfirma", 1, false, false}, {"sinfirma", -2, false, false}, {"vencida", -2, false, true},
        {"revocada", -2, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TElPGPKeyring ring;
        // Reads the armoured exports, where the writing tests load the binary ones.
        ring.Load(QString(), keys.File(QString(c.name) + "-sec.asc"), true);
        ASSERT_EQ(ring.SecretCount(), 1);
        const TPGPSecretKey* key = ring.SecretKey(0);
        EXPECT_EQ(key->Fingerprint(), keys.Fingerprint(c.name));
        // Subkeys count from 0, so the 1 of subfirma is its second. Where no part of the key can
        // sign, SigningKey() must be null, as for sinfirma, vencida and revocada.
        const TPGPSecretKey* want = c.signingSubkey == -1 ? key : c.signingSubkey == -2 ? nullptr : key->Subkey(c.signingSubkey);
        EXPECT_EQ(key->SigningKey(), want);
        EXPECT_EQ(key->Protected(), c.protectedKey);
        EXPECT_TRUE(key->HasSecret());
        EXPECT_EQ(key->Expired(), c.expired);
        EXPECT_EQ(key->Valid(), !c.expired && !c.revoked);
        EXPECT_EQ(key->Revoked(), c.revoked);
        // The subkeys must report the same state as their primary: those of vencida are expired
        // and those of revocada revoked.
        for (int i = 0; i < key->SubkeyCount(); ++i) {
            EXPECT_EQ(key->Subkey(i)->Expired(), c.expired) << i;
            EXPECT_EQ(key->Subkey(i)->Revoked(), c.revoked) << i;
        }
        EXPECT_EQ(key->PreferredHashes().value(0), 10) << "GnuPG prefers SHA-512";
        // An unprotected key opens with whatever is given, so the empty passphrase and the wrong
        // one both succeed for it. Of the two tried on protegida, only its own may open it.
        EXPECT_TRUE(key->PassphraseOpens(c.protectedKey ? GnuPGKeys::Passphrase : ""));
        EXPECT_EQ(key->PassphraseOpens("otra frase"), !c.protectedKey);
    }
}

// Only the signing part's secret goes to librnp: for a signing subkey, the
// primary key as a public key and no other secret subkey.
TEST(PGPSigningKeysTest, SigningPacketsHoldOnlyTheSignersSecret)
{
    const auto& keys = GnuPGKeys::Get();
    // Reads the tag from either header form: 0x99 is old, and (0x99 >> 2) & 0x0F = 6; 0xC6 is new,
    // with the 6 in its low six bits.
    auto tagsOf = [](const QByteArray& data) {
        QStringList tags;
        for (const QByteArray& p : SplitPackets(data)) {
            const auto ctb = uint8_t(p[0]);
            tags << QString::number((ctb & 0x40) ? (ctb & 0x3F) : ((ctb >> 2) & 0x0F));
        }
        return tags;
    };
    const QByteArray sub = ReadFileBytes(keys.File("subfirma-sec.gpg"));
    TElPGPKeyring ring;
    ring.Load(QString(), keys.File("subfirma-sec.gpg"), true);
    // SigningPackets takes fingerprints as raw bytes, while the keys give them as hex text, two
    // characters to a byte.
    const QByteArray primary = QByteArray::fromHex(ring.SecretKey(0)->Fingerprint().toLatin1());
    const QByteArray signer = QByteArray::fromHex(ring.SecretKey(0)->Subkey(1)->Fingerprint().toLatin1());
    // The secret primary, tag 5, becomes a public one, tag 6, with its user ID and signature kept.
    // The first subkey goes together with its signature, and the signing one stays secret as tag
    // 7.
    EXPECT_EQ(tagsOf(pgp::SigningPackets(sub, primary, signer)), QStringList({"6", "13", "2", "7", "2"}));
    EXPECT_EQ(tagsOf(sub), QStringList({"5", "13", "2", "7", "2", "7", "2"}));

    const QByteArray rsa = ReadFileBytes(keys.File("rsa-sec.gpg"));
    const QByteArray rsaPrimary = QByteArray::fromHex(keys.Fingerprint("rsa").toLatin1());
    // Here the primary itself signs, so it stays secret and the subkey is left out altogether.
    EXPECT_EQ(tagsOf(pgp::SigningPackets(rsa, rsaPrimary, rsaPrimary)), QStringList({"5", "13", "2"}));
    EXPECT_TRUE(pgp::SigningPackets(rsa, rsaPrimary, signer).isEmpty()) << "a signer of another key";
}

} // namespace
