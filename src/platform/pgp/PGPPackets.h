// Our own reading of OpenPGP packet headers and key packets: it tells a file
// that is not OpenPGP from a damaged one and from packets out of keyring
// order, and gives each key its algorithm number, size and identifiers.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace pgp {

enum PacketTag {
    TagPKESK = 1, TagSignature = 2, TagSecretKey = 5, TagPublicKey = 6, TagSecretSubkey = 7,
    TagMarker = 10, TagTrust = 12, TagUserID = 13, TagPublicSubkey = 14, TagUserAttribute = 17,
    TagPadding = 21,
};

struct Packet {
    int tag = 0;
    qsizetype start = 0;  // header
    qsizetype offset = 0; // body
    qsizetype length = 0;
};

enum class WalkResult { Ok, NotOpenPGP, Damaged };
// Splits `data` into packets by their headers (old and new format).
WalkResult WalkPackets(const QByteArray& data, std::vector<Packet>& packets);

struct KeyInfo {
    bool secret = false;
    int version = 0;
    uint32_t created = 0;
    int algorithm = 0;
    int bits = 0;
    QByteArray keyId;       // 8 bytes
    QByteArray fingerprint; // 20 (v4), 32 (v5) or 16 (v3) bytes
};

struct KeyBlock {
    KeyInfo primary;
    QStringList userIds;
    std::vector<KeyInfo> subkeys;
};

enum class KeyringResult { Ok, NotOpenPGP, Damaged, InvalidSequence };
// Walks a binary keyring: every key block with its user IDs and subkeys,
// and `keyPackets`, the file without its marker and padding packets (which
// librnp does not skip).
KeyringResult ReadKeyring(const QByteArray& data, std::vector<KeyBlock>& blocks, QByteArray& keyPackets);

// Public-key algorithms that can encrypt (RFC 4880 9.1, RFC 6637, RFC 9580).
bool AlgorithmCanEncrypt(int algorithm);

} // namespace pgp
