// ASCII armour (RFC 4880 6): base64 with a CRC-24 check line, written in a
// stream and read back from keyring files.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pgp {

constexpr uint32_t Crc24Init = 0xB704CEu;
// CRC-24 of RFC 4880 6.1, continued from `crc`.
uint32_t Crc24(uint32_t crc, const uint8_t* data, std::size_t length);

// Encodes a stream into armour lines and hands the text to `sink` in large
// blocks; the sink returns false when it could not take them.
class ArmorEncoder {
public:
    using Sink = std::function<bool(const char* data, std::size_t length)>;
    // `head` is the text before the base64 (BEGIN line, header lines, blank
    // line); `type` ends up in the END line.
    ArmorEncoder(Sink sink, const QByteArray& head, const QByteArray& type);
    bool Write(const uint8_t* data, std::size_t length);
    // Last line, CRC line and END line; flushes everything.
    bool Finish();

private:
    bool Flush();
    void EncodeLines(const uint8_t* data, std::size_t lines);

    Sink FSink;
    QByteArray FType;
    QByteArray FOut;   // pending text, flushed when large
    std::size_t FUsed = 0;
    uint8_t FPending[48];
    std::size_t FPendingCount = 0;
    uint32_t FCrc = Crc24Init;
    bool FHeadWritten = false;
    QByteArray FHead;
};

enum class DearmorResult { Ok, NotArmored, Damaged, BadCrc };
// Concatenates the binary of every armoured block in `text`. NotArmored when
// there is no BEGIN line; Damaged for a block that does not end, bad base64
// or a malformed check line; BadCrc when the check line does not match.
DearmorResult Dearmor(const QByteArray& text, QByteArray& binary);

} // namespace pgp
