/*
 * Holds the CRC-24 and the ASCII armour encoder to an independent answer: the checksum to a slow
 * bitwise one, the encoder to Dearmor, which must give back the bytes that went in. The random
 * data comes from fixed seeds, so a failure repeats on the next run.
 */
#include "platform/pgp/PGPArmor.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Bit by bit, as RFC 4880 6.1 writes it.
uint32_t referenceCrc24(const QByteArray& data)
{
    uint32_t crc = 0xB704CE;
    for (char ch : data) {
        // The byte enters at bits 16 to 23. After a shift, bit 24 is the one pushed out, and the
        // polynomial has that bit set too, so the XOR clears it.
        crc ^= uint32_t(uint8_t(ch)) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

TEST(PGPArmorTest, Crc24MatchesTheBitwiseDefinitionAtEveryLengthAndSplit)
{
    EXPECT_EQ(pgp::Crc24(pgp::Crc24Init, reinterpret_cast<const uint8_t*>("123456789"), 9), 0x21CF02u);
    EXPECT_EQ(pgp::Crc24(pgp::Crc24Init, nullptr, 0), 0xB704CEu);
    QRandomGenerator gen(7);
    QByteArray data(300, Qt::Uninitialized);
    for (char& c : data) c = char(gen.generate());
    // Lengths run from 0 to 280 in steps of 7. The result of one call must serve as the start of
    // the next: 7 bytes are split into 2 and 5.
    for (int n = 0; n <= 40; ++n) {
        const QByteArray part = data.left(n * 7);
        const auto* p = reinterpret_cast<const uint8_t*>(part.constData());
        const uint32_t whole = pgp::Crc24(pgp::Crc24Init, p, part.size());
        EXPECT_EQ(whole, referenceCrc24(part)) << part.size();
        const qsizetype split = part.size() / 3;
        EXPECT_EQ(pgp::Crc24(pgp::Crc24(pgp::Crc24Init, p, split), p + split, part.size() - split), whole);
    }
}

TEST(PGPArmorTest, EncodedStreamDecodesBackWhateverTheWriteSizes)
{
    QRandomGenerator gen(11);
    // 48 bytes fill a 64-character line, so 47 and 49 fall either side of it; 0 to 3 cover the
    // empty body and the padding.
    for (int size : {0, 1, 2, 3, 47, 48, 49, 1000, 200000}) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data) c = char(gen.generate());
        QByteArray text;
        pgp::ArmorEncoder enc([&](const char* d, std::size_t n) { text.append(d, qsizetype(n)); return true; },
                              "-----BEGIN PGP MESSAGE-----\nComment: x\n\n", "PGP MESSAGE");
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype n = std::min<qsizetype>(data.size() - at, 1 + gen.bounded(5000));
            ASSERT_TRUE(enc.Write(reinterpret_cast<const uint8_t*>(data.constData()) + at, n));
            at += n;
        }
        ASSERT_TRUE(enc.Finish());
        EXPECT_TRUE(text.endsWith("-----END PGP MESSAGE-----\n"));
        QByteArray back;
        ASSERT_EQ(pgp::Dearmor(text, back), pgp::DearmorResult::Ok) << size;
        EXPECT_TRUE(back == data) << size;
        for (const QByteArray& line : text.split('\n')) EXPECT_LE(line.size(), 64);
    }
}

} // namespace
