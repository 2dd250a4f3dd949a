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

// What a secret key packet holds of its secret part.
enum class SecretState { None, Plain, Protected, Stub };

struct KeyInfo {
    bool secret = false;
    SecretState secretState = SecretState::None; // secret packets only
    qsizetype publicLength = 0; // of the body: its public part (0 when unknown)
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
    // Hash algorithms (RFC 4880 9.4) the key's first self-certification
    // prefers, in its order.
    QList<int> preferredHashes;
};

enum class KeyringResult { Ok, NotOpenPGP, Damaged, InvalidSequence };
// Walks a binary keyring: every key block with its user IDs and subkeys,
// and `keyPackets`, the file without its marker and padding packets (which
// librnp does not skip).
KeyringResult ReadKeyring(const QByteArray& data, std::vector<KeyBlock>& blocks, QByteArray& keyPackets);

// The packets of one key block of the binary keyring `data` that signing
// with one of its keys needs, and no other secret: the primary key (as a
// public key packet when `signer` is a subkey), its user IDs and attributes
// with their signatures, and, for a subkey, that secret subkey with its
// binding signatures. Empty when the block or the signer is not there.
// Fingerprints are binary.
QByteArray SigningPackets(const QByteArray& data, const QByteArray& primary, const QByteArray& signer);

// Public-key algorithms that can encrypt, and that can sign (RFC 4880 9.1,
// RFC 6637, RFC 9580).
bool AlgorithmCanEncrypt(int algorithm);
bool AlgorithmCanSign(int algorithm);

} // namespace pgp
