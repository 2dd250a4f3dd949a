/*
 * Turns binary data into armoured text as it streams in, and turns such text back into binary. The
 * encoder sends its head before anything else, cuts the input into lines of 48 bytes, keeps an
 * incomplete line for the next Write and runs the checksum over the raw bytes; Finish then adds
 * the remainder, the check line and the END line. Dearmor goes through the text line by line,
 * decodes one block after another into a single buffer and checks each against its own check line
 * where there is one. Both directions share the checksum tables, built on first use.
 */
#include "platform/pgp/PGPArmor.h"

#include <array>
#include <cstring>

#include <string.h>

namespace pgp {
namespace {

constexpr uint32_t Crc24Poly = 0x1864CFBu;
constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t LineBytes = 48; // 64 characters a line
constexpr std::size_t OutBlock = 1u << 20;

// Slicing-by-8 tables over the CRC held in the top 24 bits of a word.
struct Crc24Tables {
    uint32_t t[8][256];
    Crc24Tables()
    {
        for (uint32_t b = 0; b < 256; ++b) {
            // The CRC sits in the top 24 bits, so the polynomial is shifted up by 8 and its
            // highest bit falls out of the word. For b = 1, seven shifts bring the bit to the top
            // and the eighth leaves 0x864CFB00.
            uint32_t crc = b << 24;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ (Crc24Poly << 8) : (crc << 1);
            t[0][b] = crc;
        }
        // t[k][b] is the effect of byte b followed by k zero bytes, each table taking the one
        // before it a byte further. This lets Crc24 look up eight bytes independently and XOR the
        // results.
        for (int k = 1; k < 8; ++k)
            for (uint32_t b = 0; b < 256; ++b)
                t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    }
};
const Crc24Tables& crcTables()
{
    static const Crc24Tables tables;
    return tables;
}

// Two base64 characters for every 12-bit value.
struct Base64Pairs {
    std::array<uint16_t, 4096> pair;
    Base64Pairs()
    {
        for (uint32_t v = 0; v < 4096; ++v) {
            const char c[2] = {Base64Alphabet[v >> 6], Base64Alphabet[v & 63]};
            // Copying the characters as bytes keeps them in text order on any machine, as long as
            // encodeGroup copies them out the same way.
            std::memcpy(&pair[v], c, 2);
        }
    }
};
const Base64Pairs& base64Pairs()
{
    static const Base64Pairs pairs;
    return pairs;
}

// v must be below 2^24, or its upper half would index past the 4096 pairs. The bytes 4D 61 6E give
// the halves 0x4D6 and 0x16E, which come out as "TW" and "Fu".
inline char* encodeGroup(char* out, uint32_t v)
{
    const auto& p = base64Pairs().pair;
    std::memcpy(out, &p[v >> 12], 2);
    std::memcpy(out + 2, &p[v & 0xFFF], 2);
    return out + 4;
}

// Base64 of up to two trailing bytes, with '=' padding.
char* encodeTail(char* out, const uint8_t* data, std::size_t n)
{
    // n can be more than two: whole groups of three go first and only the rest is padded. 47 bytes
    // make 15 groups and a rest of 2, so 64 characters ending in one '='.
    for (std::size_t i = 0; i + 3 <= n; i += 3)
        out = encodeGroup(out, uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2]);
    const std::size_t rest = n % 3;
    if (rest) {
        const uint8_t* r = data + n - rest;
        // The missing bytes count as zero. A single 4D becomes "TQ==".
        const uint32_t v = uint32_t(r[0]) << 16 | (rest == 2 ? uint32_t(r[1]) << 8 : 0);
        out[0] = Base64Alphabet[v >> 18];
        out[1] = Base64Alphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? Base64Alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes base64 (whitespace already removed). False on a bad character or
// a bad length.
bool decodeBase64(const QByteArray& text, QByteArray& out)
{
    qsizetype n = text.size();
    if (n % 4 != 0) return false;
    int pad = 0;
    // At most two '=' are taken off; a third, or one further inside, reaches base64Value and fails
    // as a bad character.
    while (pad < 2 && n > 0 && text[n - 1] == '=') { --n; ++pad; }
    // Output is appended, never cleared, so that several blocks can follow each other in one
    // buffer. After a failure out may already hold the bytes decoded before the bad character.
    out.reserve(out.size() + n * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int v = base64Value(static_cast<unsigned char>(text[i]));
        if (v < 0) return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // A byte is taken out as soon as 8 bits are there. Bits left at the end are ignored:
        // "TWE=" carries 18 bits, which give 2 bytes and leave 2 bits over.
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    return true;
}

// One line of `text` from `pos` without its line break; moves `pos` on.
QByteArray nextLine(const QByteArray& text, qsizetype& pos)
{
    qsizetype end = text.indexOf('\n', pos);
    if (end < 0) end = text.size();
    QByteArray line = text.mid(pos, end - pos);
    // After a last line without a line break this is one past the end of the text, so callers test
    // pos against the size before each call.
    pos = end + 1;
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.chop(1);
    return line;
}

} // namespace

uint32_t Crc24(uint32_t crc, const uint8_t* data, std::size_t length)
{
    const auto& t = crcTables().t;
    // Works on the CRC moved to the top of the word, as in the tables, and moves it back on
    // return. The result can be passed in again as crc, so data may be cut anywhere between calls.
    uint32_t c = crc << 8;
    while (length >= 8) {
        // The running CRC only overlaps the first bytes of the eight, so it is mixed into those;
        // the first byte has seven more behind it and therefore uses t[7], the last uses t[0].
        const uint32_t a = c ^ (uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
        c = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF]
            ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        length -= 8;
    }
    while (length--)
        c = (c << 8) ^ t[0][(c >> 24) ^ *data++];
    return (c >> 8) & 0xFFFFFFu;
}

ArmorEncoder::ArmorEncoder(Sink sink, const QByteArray& head, const QByteArray& type)
    : FSink(std::move(sink)), FType(type), FHead(head)
{
    FOut.resize(OutBlock + 4096);
}

bool ArmorEncoder::Flush()
{
    if (FUsed == 0) return true;
    const bool ok = FSink(FOut.constData(), FUsed);
    // The buffer counts as empty even when the sink refused it. That text is gone, so after a
    // false the stream cannot be continued.
    FUsed = 0;
    return ok;
}

void ArmorEncoder::EncodeLines(const uint8_t* data, std::size_t lines)
{
    char* out = FOut.data() + FUsed;
    for (std::size_t l = 0; l < lines; ++l) {
        for (std::size_t i = 0; i < LineBytes; i += 3)
            out = encodeGroup(out, uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2]);
        *out++ = '\n';
        data += LineBytes;
    }
    FUsed = out - FOut.data();
}

bool ArmorEncoder::Write(const uint8_t* data, std::size_t length)
{
    if (!FHeadWritten) {
        FHeadWritten = true;
        if (!FSink(FHead.constData(), FHead.size())) return false;
    }
    FCrc = Crc24(FCrc, data, length);
    // An incomplete line is filled up first. With 40 bytes pending, a Write of 100 takes 8 to
    // finish that line, encodes another 48 directly and keeps 44.
    if (FPendingCount) {
        const std::size_t take = std::min(length, LineBytes - FPendingCount);
        std::memcpy(FPending + FPendingCount, data, take);
        FPendingCount += take;
        data += take;
        length -= take;
        if (FPendingCount < LineBytes) return true;
        EncodeLines(FPending, 1);
        FPendingCount = 0;
    }
    while (length >= LineBytes) {
        // A line takes 65 characters with its line break. Flushing when none fits makes lines at
        // least 1, so the loop always advances; an empty buffer takes 16131 lines.
        if (FUsed + 65 > OutBlock && !Flush()) return false;
        const std::size_t lines = std::min(length / LineBytes, (OutBlock - FUsed) / 65);
        EncodeLines(data, lines);
        data += lines * LineBytes;
        length -= lines * LineBytes;
    }
    std::memcpy(FPending, data, length);
    FPendingCount = length;
    return true;
}

bool ArmorEncoder::Finish()
{
    // With no Write before it, the head still has to go out. An empty stream then gets no base64
    // lines, just the check line "=twTO" and the END line.
    if (!FHeadWritten) {
        FHeadWritten = true;
        if (!FSink(FHead.constData(), FHead.size())) return false;
    }
    char* out = FOut.data() + FUsed;
    if (FPendingCount) {
        out = encodeTail(out, FPending, FPendingCount);
        *out++ = '\n';
    }
    *out++ = '=';
    // The CRC's 24 bits are exactly one group, so the check line needs no padding.
    out = encodeGroup(out, FCrc);
    *out++ = '\n';
    FUsed = out - FOut.data();
    const QByteArray end = "-----END " + FType + "-----\n";
    std::memcpy(FOut.data() + FUsed, end.constData(), end.size());
    FUsed += end.size();
    return Flush();
}

// The first bad block ends the work. binary may then hold earlier blocks, or even the bad one, so
// its content counts only when the result is Ok.
DearmorResult Dearmor(const QByteArray& text, QByteArray& binary)
{
    binary.clear();
    qsizetype pos = 0;
    bool found = false;
    while (pos < text.size()) {
        QByteArray line = nextLine(text, pos);
        if (!line.startsWith("-----BEGIN PGP ") || !line.endsWith("-----")) continue;
        found = true;
        // 11 is the length of "-----BEGIN " and 16 adds the five closing dashes. A line of 36
        // characters leaves the 20 of "PGP PUBLIC KEY BLOCK", which the END line must repeat.
        const QByteArray type = line.mid(11, line.size() - 16);
        // Header lines "Key: value" up to the blank line; a block without
        // headers may start its base64 at once.
        QByteArray body;
        qsizetype save = pos;
        while (pos < text.size()) {
            save = pos;
            const QByteArray h = nextLine(text, pos);
            if (h.isEmpty()) break;
            // The first line that is not a header already belongs to the base64, so pos goes back
            // to its start.
            if (!h.contains(": ")) { pos = save; break; }
        }
        bool ended = false;
        QByteArray crcText;
        while (pos < text.size()) {
            const QByteArray l = nextLine(text, pos);
            if (l.startsWith("-----END PGP ")) {
                if (l != "-----END " + type + "-----") return DearmorResult::Damaged;
                ended = true;
                break;
            }
            // Five characters starting with '=' can only be the check line, because padding at the
            // start of a line is at most two characters long. A block without one is accepted
            // unchecked.
            if (l.startsWith('=') && l.size() == 5) {
                crcText = l.mid(1);
                continue;
            }
            if (!crcText.isEmpty()) return DearmorResult::Damaged; // data after the check line
            body += l.trimmed();
        }
        if (!ended) return DearmorResult::Damaged;
        // binary may already hold earlier blocks; the check line covers only the bytes from here
        // on.
        const qsizetype start = binary.size();
        const bool decoded = decodeBase64(body, binary);
        if (!body.isEmpty()) explicit_bzero(body.data(), body.size()); // may be a secret key
        if (!decoded) return DearmorResult::Damaged;
        if (!crcText.isEmpty()) {
            QByteArray crcBytes;
            if (!decodeBase64(crcText, crcBytes) || crcBytes.size() != 3) return DearmorResult::Damaged;
            const uint32_t expected = uint32_t(uint8_t(crcBytes[0])) << 16 | uint32_t(uint8_t(crcBytes[1])) << 8
                                      | uint8_t(crcBytes[2]);
            const uint32_t actual = Crc24(Crc24Init, reinterpret_cast<const uint8_t*>(binary.constData()) + start,
                                          binary.size() - start);
            if (expected != actual) return DearmorResult::BadCrc;
        }
    }
    return found ? DearmorResult::Ok : DearmorResult::NotArmored;
}

} // namespace pgp
