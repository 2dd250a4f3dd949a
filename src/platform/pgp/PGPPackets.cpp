/*
 * Splits a byte array into OpenPGP packets, reads the key packets among them and copies out chosen
 * ranges. WalkPackets turns headers into offsets into the caller's array, and both ReadKeyring and
 * SigningPackets work from that list, each with a small state that says which key the next packet
 * belongs to. Key bodies go through readKey, which works out where the public part ends, because
 * version 4 and 5 fingerprints cover just that part. Signatures are read for their fields and are
 * not verified here.
 */
#include "platform/pgp/PGPPackets.h"

#include <QCryptographicHash>

#include <string.h>

namespace pgp {
namespace {

// Data packets: the only ones whose body may come in partial lengths.
bool mayBePartial(int tag)
{
    // Compressed, encrypted and literal data. WalkPackets refuses chunks for other tags, so key
    // and signature code can treat a body as one contiguous run.
    return tag == 8 || tag == 9 || tag == 11 || tag == 18 || tag == 20;
}

// Reads a new-format length at `pos`; false when it runs past the end.
// `partial` is set for a partial body length.
bool newLength(const uint8_t* p, qsizetype size, qsizetype& pos, qsizetype& length, bool& partial)
{
    partial = false;
    if (pos >= size) return false;
    const uint8_t b = p[pos];
    if (b < 192) {
        length = b;
        pos += 1;
    } else if (b < 224) {
        if (pos + 2 > size) return false;
        // Two octets cover 192 to 8383. With b = 193 and a next octet of 8: (1 << 8) + 8 + 192 =
        // 456.
        length = (qsizetype(b - 192) << 8) + p[pos + 1] + 192;
        pos += 2;
    } else if (b < 255) {
        // The low five bits are a power of two: 0xE9 gives 1 << 9 = 512 bytes, after which another
        // length header must follow.
        length = qsizetype(1) << (b & 0x1F);
        partial = true;
        pos += 1;
    } else {
        if (pos + 5 > size) return false;
        // Each octet is widened before its shift; as a plain int, a first octet of 0x80 or more
        // would not fit after << 24.
        length = qsizetype(p[pos + 1]) << 24 | qsizetype(p[pos + 2]) << 16 | qsizetype(p[pos + 3]) << 8 | p[pos + 4];
        pos += 5;
    }
    return true;
}

// Bounds-checked cursor over one packet body. It keeps a pointer and no copy, so the bytes must
// outlive it. Mpi and Field may have passed their length prefix when they fail, so callers give up
// on the body after a false instead of trying another read.
class Reader {
public:
    Reader(const uint8_t* p, qsizetype n) : FP(p), FN(n) {}
    bool U8(uint32_t& v) { if (FPos + 1 > FN) return false; v = FP[FPos++]; return true; }
    bool U16(uint32_t& v) { if (FPos + 2 > FN) return false; v = uint32_t(FP[FPos]) << 8 | FP[FPos + 1]; FPos += 2; return true; }
    bool U32(uint32_t& v)
    {
        if (FPos + 4 > FN) return false;
        v = uint32_t(FP[FPos]) << 24 | uint32_t(FP[FPos + 1]) << 16 | uint32_t(FP[FPos + 2]) << 8 | FP[FPos + 3];
        FPos += 4;
        return true;
    }
    bool Skip(qsizetype n) { if (n < 0 || FPos + n > FN) return false; FPos += n; return true; }
    // An MPI: its bit count and where its bytes are.
    bool Mpi(uint32_t& bits, qsizetype& at, qsizetype& len)
    {
        if (!U16(bits)) return false;
        at = FPos;
        // The count is in bits and the bytes are rounded up: 2047 bits take 256 bytes, and a count
        // of 0 takes none.
        len = (bits + 7) / 8;
        return Skip(len);
    }
    // A length-prefixed field (curve OID, KDF parameters).
    bool Field(QByteArray& out)
    {
        uint32_t n;
        // Length octets 0 and 0xFF are reserved for this kind of field, so they count as malformed
        // and not as an empty or long one.
        if (!U8(n) || n == 0 || n == 0xFF || FPos + n > FN) return false;
        out = QByteArray(reinterpret_cast<const char*>(FP + FPos), n);
        FPos += n;
        return true;
    }
    qsizetype Pos() const { return FPos; }
    const uint8_t* Data() const { return FP; }

private:
    const uint8_t* FP;
    qsizetype FN;
    qsizetype FPos = 0;
};

// Takes the OID's content bytes without a DER tag or length. An unlisted curve gives 0, which
// callers store as the size without failing, so the key is still listed.
int curveBits(const QByteArray& oid)
{
    static const struct { const char* hex; int bits; } curves[] = {
        {"2a8648ce3d030107", 256},         // NIST P-256
        {"2b81040022", 384},               // NIST P-384
        {"2b81040023", 521},               // NIST P-521
        {"2b06010401da470f01", 255},       // Ed25519
        {"2b060104019755010501", 255},     // Curve25519
        {"2b8104000a", 256},               // secp256k1
        {"2b2403030208010107", 256},       // brainpoolP256r1
        {"2b240303020801010b", 384},       // brainpoolP384r1
        {"2b240303020801010d", 512},       // brainpoolP512r1
        {"2b6570", 448},                   // Ed448
        {"2b656f", 448},                   // X448
    };
    // toHex writes lower case, so the entries of the table have to be lower case too.
    const QByteArray hex = oid.toHex();
    for (const auto& c : curves)
        if (hex == c.hex) return c.bits;
    return 0;
}

// Key material after the algorithm octet: its size in bits and where the
// public part ends. False for malformed material; `known` false for an
// algorithm we cannot measure.
bool readMaterial(Reader& r, int algorithm, int& bits, QByteArray& v3Id, QByteArray& v3Hash, bool& known)
{
    // Each case must consume exactly the public numbers: readKey takes the reader's position
    // afterwards as the end of a version 4 public part, and one number too few or too many changes
    // the fingerprint.
    known = true;
    uint32_t b;
    qsizetype at, len;
    QByteArray oid, kdf;
    switch (algorithm) {
    // RSA: modulus, then exponent. The modulus gives the key size.
    case 1: case 2: case 3: {
        uint32_t eb;
        qsizetype eat, elen;
        if (!r.Mpi(b, at, len) || !r.Mpi(eb, eat, elen)) return false;
        bits = int(b);
        const char* d = reinterpret_cast<const char*>(r.Data());
        // A version 3 key ID is the low 8 bytes of the modulus. A shorter modulus leaves it empty.
        if (len >= 8) v3Id = QByteArray(d + at + len - 8, 8);
        // The version 3 fingerprint is taken over the bare number bytes, without their two-octet
        // bit counts.
        v3Hash = QByteArray(d + at, len) + QByteArray(d + eat, elen);
        return true;
    }
    // Elgamal: prime, generator, public value. Only the prime's size is kept; the later reads
    // reuse b just to move on.
    case 16: case 20:
        if (!r.Mpi(b, at, len)) return false;
        bits = int(b);
        return r.Mpi(b, at, len) && r.Mpi(b, at, len);
    // DSA has four numbers: prime, group order, generator and public value.
    case 17:
        if (!r.Mpi(b, at, len)) return false;
        bits = int(b);
        return r.Mpi(b, at, len) && r.Mpi(b, at, len) && r.Mpi(b, at, len);
    // ECDH carries KDF parameters after the point. The size comes from the curve, since the
    // point's own bit count includes its prefix: an uncompressed P-256 point counts 515 bits, not
    // 256.
    case 18:
        if (!r.Field(oid) || !r.Mpi(b, at, len) || !r.Field(kdf)) return false;
        bits = curveBits(oid);
        return true;
    case 19: case 22:
        if (!r.Field(oid) || !r.Mpi(b, at, len)) return false;
        bits = curveBits(oid);
        return true;
    // From here on the public key is a fixed run of raw bytes with no bit count in front.
    case 25: bits = 255; return r.Skip(32); // X25519
    case 26: bits = 448; return r.Skip(56); // X448
    case 27: bits = 255; return r.Skip(32); // Ed25519
    case 28: bits = 448; return r.Skip(57); // Ed448
    default:
        // Nothing is consumed, so the reader's position says nothing about the end of the public
        // part. The caller needs `known` to tell this from a measured key.
        known = false;
        return true;
    }
}

bool readKey(const uint8_t* body, qsizetype size, bool secret, KeyInfo& key)
{
    Reader r(body, size);
    uint32_t version, created, algorithm;
    if (!r.U8(version) || !r.U32(created)) return false;
    key.secret = secret;
    key.version = int(version);
    key.created = created;
    // Versions 2 and 3 return from this branch with publicLength at 0 and secretState at None,
    // also for a secret packet.
    if (version == 2 || version == 3) {
        uint32_t validity;
        // The validity period is read only to get past it to the algorithm octet.
        if (!r.U16(validity) || !r.U8(algorithm)) return false;
        key.algorithm = int(algorithm);
        QByteArray id, hashed;
        bool known;
        if (!readMaterial(r, key.algorithm, key.bits, id, hashed, known)) return false;
        key.keyId = id;
        // The hash input is filled for RSA only; other algorithms leave the fingerprint empty.
        if (!hashed.isEmpty()) key.fingerprint = QCryptographicHash::hash(hashed, QCryptographicHash::Md5);
        return true;
    }
    if (version != 4 && version != 5) return true; // unknown version: listed, never matched
    if (!r.U8(algorithm)) return false;
    key.algorithm = int(algorithm);
    // This default holds for a version 4 public packet of an unknown algorithm, where the whole
    // body is public.
    qsizetype publicEnd = size;
    uint32_t materialLength = 0;
    // Version 5 states the length of its public material, so the end can be found even when the
    // algorithm is unknown.
    if (version == 5 && !r.U32(materialLength)) return false;
    const qsizetype materialStart = r.Pos();
    QByteArray unusedId, unusedHash;
    bool known;
    if (!readMaterial(r, key.algorithm, key.bits, unusedId, unusedHash, known)) return false;
    if (version == 5) {
        publicEnd = materialStart + materialLength;
        // The stated length comes from the file and must stay inside the body, as the hash below
        // reads that far.
        if (publicEnd > size) return false;
    } else if (known) {
        publicEnd = r.Pos();
    } else if (secret) {
        // The key keeps its version, date and algorithm, but no key ID, fingerprint or public
        // length, so a search by fingerprint does not find it.
        return true; // cannot tell where the public part ends
    }
    key.publicLength = publicEnd;
    if (secret) {
        // The octet after the public part says how the secret part is kept;
        // GnuPG's extension 101 marks a key whose secret is not there.
        key.secretState = SecretState::Protected;
        // A 0 octet means unencrypted. After 254 or 255 come the cipher and then the S2K type,
        // hence the look at publicEnd + 2. Anything else stays Protected.
        if (publicEnd < size && body[publicEnd] == 0) key.secretState = SecretState::Plain;
        else if (version == 4 && publicEnd + 3 < size && (body[publicEnd] == 254 || body[publicEnd] == 255)
                 && body[publicEnd + 2] == 101)
            key.secretState = SecretState::Stub;
    }
    // Leaving out the secret part gives the public and the secret packet of one key the same
    // fingerprint, which is what SigningPackets compares.
    const QByteArray publicPart(reinterpret_cast<const char*>(body), publicEnd);
    QByteArray prefix;
    if (version == 4) {
        // Version 4 hashes 0x99 and a two-octet length before the body: a public part of 269 bytes
        // is preceded by 99 01 0D. The key ID is the end of the hash.
        prefix.append(char(0x99)).append(char(publicEnd >> 8)).append(char(publicEnd & 0xFF));
        key.fingerprint = QCryptographicHash::hash(prefix + publicPart, QCryptographicHash::Sha1);
        key.keyId = key.fingerprint.right(8);
    } else {
        // Version 5 uses another prefix octet and a four-octet length, and takes the key ID from
        // the front of the hash.
        prefix.append(char(0x9A));
        for (int s = 24; s >= 0; s -= 8) prefix.append(char((publicEnd >> s) & 0xFF));
        key.fingerprint = QCryptographicHash::hash(prefix + publicPart, QCryptographicHash::Sha256);
        key.keyId = key.fingerprint.left(8);
    }
    return true;
}

// A version 4 self-certification's preferred hash algorithms (subpacket
// 21); false when the signature is not one by `primary`.
bool preferredHashes(const uint8_t* body, qsizetype size, const KeyInfo& primary, QList<int>& hashes)
{
    Reader r(body, size);
    uint32_t version, type, algorithm, hash, hashedLength;
    // Types 0x10 to 0x13 are the certifications of a user ID. Revocations, binding signatures and
    // other versions are turned away here.
    if (!r.U8(version) || version != 4 || !r.U8(type) || type < 0x10 || type > 0x13 || !r.U8(algorithm)
        || !r.U8(hash) || !r.U16(hashedLength))
        return false;
    const qsizetype hashedStart = r.Pos();
    if (!r.Skip(hashedLength)) return false;
    uint32_t unhashedLength;
    // After this skip r.Pos() is the end of the unhashed area, which the second walk uses as its
    // limit.
    if (!r.U16(unhashedLength) || !r.Skip(unhashedLength)) return false;
    QList<int> found;
    bool byOther = false;
    // Subpacket lengths have no partial form: 224 to 254 also start a two-octet length, so
    // newLength cannot be used here. A truncated subpacket ends the walk and keeps what was found
    // before it.
    auto walk = [&](qsizetype at, qsizetype end, bool hashed) {
        while (at < end) {
            qsizetype length = body[at++];
            if (length >= 192 && length < 255) {
                if (at >= end) return;
                length = ((length - 192) << 8) + body[at++] + 192;
            } else if (length == 255) {
                if (at + 4 > end) return;
                length = qsizetype(body[at]) << 24 | qsizetype(body[at + 1]) << 16 | qsizetype(body[at + 2]) << 8 | body[at + 3];
                at += 4;
            }
            // The length counts the type octet, so 0 is invalid and the data is one byte shorter
            // than the length.
            if (length < 1 || at + length > end) return;
            // The top bit marks a critical subpacket and is not part of the type.
            const int kind = body[at] & 0x7F;
            const QByteArray data(reinterpret_cast<const char*>(body + at + 1), length - 1);
            // Only the hashed area is covered by the signature, so preferences in the unhashed one
            // are ignored.
            if (kind == 21 && hashed)
                for (char c : data) found << uint8_t(c);
            // An issuer in either area that differs from the primary key rules the signature out.
            // One that names no issuer is accepted as the key's own.
            if (kind == 16 && data != primary.keyId) byOther = true;
            // The first octet of an issuer fingerprint is the key version; the fingerprint itself
            // starts after it.
            if (kind == 33 && data.mid(1) != primary.fingerprint) byOther = true;
            at += length;
        }
    };
    walk(hashedStart, hashedStart + hashedLength, true);
    // The 2 steps over the unhashed area's own length field.
    walk(hashedStart + hashedLength + 2, r.Pos(), false);
    if (byOther) return false;
    // The list may be empty: a self-certification without preferences still counts and ends the
    // caller's search.
    hashes = found;
    return true;
}

// Writes a new-format header in the shortest length form, then the body. This is the inverse of
// newLength without partial lengths: 456 becomes C1 08.
void appendPacket(QByteArray& out, int tag, const char* body, qsizetype length)
{
    out.append(char(0xC0 | tag));
    if (length < 192) {
        out.append(char(length));
    } else if (length < 8384) {
        out.append(char(((length - 192) >> 8) + 192)).append(char((length - 192) & 0xFF));
    } else {
        out.append(char(0xFF));
        for (int s = 24; s >= 0; s -= 8) out.append(char((length >> s) & 0xFF));
    }
    out.append(body, length);
}

} // namespace

WalkResult WalkPackets(const QByteArray& data, std::vector<Packet>& packets)
{
    packets.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype size = data.size();
    qsizetype pos = 0;
    while (pos < size) {
        const uint8_t ctb = p[pos];
        // Every packet header has its high bit set. Its absence at the first byte means another
        // kind of file; later on it means the stream broke.
        if (!(ctb & 0x80)) return pos == 0 ? WalkResult::NotOpenPGP : WalkResult::Damaged;
        Packet packet;
        const qsizetype start = pos++;
        packet.start = start;
        // A first packet of no OpenPGP kind: some other file that happens to
        // start with its high bit set (an image, a document).
        const int tag = (ctb & 0x40) ? (ctb & 0x3F) : ((ctb >> 2) & 0x0F);
        if (start == 0 && (tag < 1 || tag > TagPadding)) return WalkResult::NotOpenPGP;
        if (ctb & 0x40) {
            packet.tag = ctb & 0x3F;
            bool partial;
            qsizetype length;
            if (!newLength(p, size, pos, length, partial)) return WalkResult::Damaged;
            if (partial && !mayBePartial(packet.tag)) return WalkResult::Damaged;
            // The body starts after the first length header, also when more chunks follow.
            packet.offset = pos;
            qsizetype total = 0;
            while (partial) {
                if (pos + length > size) return WalkResult::Damaged;
                pos += length;
                total += length;
                // Each chunk is followed by a new length, and the first one that is not partial
                // closes the packet. Chunks of 512 and 100 bytes give a length of 612.
                if (!newLength(p, size, pos, length, partial)) return WalkResult::Damaged;
            }
            if (pos + length > size) return WalkResult::Damaged;
            pos += length;
            packet.length = total + length; // chunks are not contiguous; only data packets do this
        } else {
            // Old format: 0x99 is tag 6 with length type 1, so two length octets follow.
            packet.tag = (ctb >> 2) & 0x0F;
            const int type = ctb & 3;
            qsizetype length = 0;
            if (type == 3) {
                length = size - pos; // indeterminate: to the end of the file
            } else {
                const int n = 1 << type;
                if (pos + n > size) return WalkResult::Damaged;
                for (int i = 0; i < n; ++i) length = (length << 8) | p[pos + i];
                pos += n;
            }
            if (length < 0 || pos + length > size) return WalkResult::Damaged;
            packet.offset = pos;
            packet.length = length;
            pos += length;
        }
        // Tag 0 is reserved. A first packet with it has already been reported as NotOpenPGP, so
        // this catches later ones.
        if (packet.tag == 0) return WalkResult::Damaged;
        packets.push_back(packet);
    }
    // Empty input also ends here, with no packets.
    return WalkResult::Ok;
}

KeyringResult ReadKeyring(const QByteArray& data, std::vector<KeyBlock>& blocks, QByteArray& keyPackets)
{
    // Cleared before parsing. After a result other than Ok they may hold the blocks read up to the
    // failure.
    blocks.clear();
    keyPackets.clear();
    std::vector<Packet> packets;
    switch (WalkPackets(data, packets)) {
    case WalkResult::NotOpenPGP: return KeyringResult::NotOpenPGP;
    case WalkResult::Damaged: return KeyringResult::Damaged;
    case WalkResult::Ok: break;
    }
    // Transferable keys (RFC 4880 11.1, 11.2): a primary key, its signatures,
    // user IDs and attributes with theirs, then subkeys with theirs.
    enum { BeforeKey, InPrimary, InSubkey } state = BeforeKey;
    // True from a block's first user ID until a self-certification is accepted or a packet other
    // than a signature or trust packet follows, so later user IDs cannot change the preferences.
    bool lookForPreferences = false;
    const auto* base = reinterpret_cast<const uint8_t*>(data.constData());
    for (const Packet& packet : packets) {
        const uint8_t* body = base + packet.offset;
        switch (packet.tag) {
        case TagMarker:
        // Skipped before the copy at the end of the loop, and without touching the state or the
        // search for preferences.
        case TagPadding:
            continue;
        // Allowed in any state: a primary key closes the previous block and opens a new one.
        case TagPublicKey:
        case TagSecretKey: {
            KeyBlock block;
            if (!readKey(body, packet.length, packet.tag == TagSecretKey, block.primary)) return KeyringResult::Damaged;
            blocks.push_back(std::move(block));
            state = InPrimary;
            break;
        }
        case TagPublicSubkey:
        case TagSecretSubkey: {
            if (state == BeforeKey) return KeyringResult::InvalidSequence;
            KeyInfo sub;
            if (!readKey(body, packet.length, packet.tag == TagSecretSubkey, sub)) return KeyringResult::Damaged;
            blocks.back().subkeys.push_back(std::move(sub));
            state = InSubkey;
            break;
        }
        case TagUserID:
            // User IDs belong before the first subkey; one found after it is out of order.
            if (state != InPrimary) return KeyringResult::InvalidSequence;
            blocks.back().userIds.append(QString::fromUtf8(reinterpret_cast<const char*>(body), packet.length));
            lookForPreferences = blocks.back().userIds.size() == 1;
            break;
        case TagUserAttribute:
            if (state != InPrimary) return KeyringResult::InvalidSequence;
            break;
        case TagSignature:
        case TagTrust:
            // Signatures may directly follow the primary key, before any user ID, as direct-key
            // signatures and revocations do.
            if (state == BeforeKey) return KeyringResult::InvalidSequence;
            if (packet.tag == TagSignature && lookForPreferences
                && preferredHashes(body, packet.length, blocks.back().primary, blocks.back().preferredHashes))
                lookForPreferences = false;
            break;
        default:
            return KeyringResult::InvalidSequence;
        }
        if (packet.tag != TagUserID && packet.tag != TagSignature && packet.tag != TagTrust) lookForPreferences = false;
        // Copies header and body as they stand. The range is contiguous because the tags that may
        // be partial have ended in the default case.
        keyPackets.append(data.constData() + packet.start, packet.offset + packet.length - packet.start);
    }
    return KeyringResult::Ok;
}

QByteArray SigningPackets(const QByteArray& data, const QByteArray& primary, const QByteArray& signer)
{
    std::vector<Packet> packets;
    if (WalkPackets(data, packets) != WalkResult::Ok) return {};
    const auto* base = reinterpret_cast<const uint8_t*>(data.constData());
    const char* raw = data.constData();
    enum { Elsewhere, InPrimary, InSigner, InOtherSubkey } state = Elsewhere;
    QByteArray out;
    bool found = false, signerFound = false;
    for (const Packet& packet : packets) {
        const uint8_t* body = base + packet.offset;
        const bool key = packet.tag == TagPublicKey || packet.tag == TagSecretKey;
        const bool subkey = packet.tag == TagPublicSubkey || packet.tag == TagSecretSubkey;
        if (key || subkey) {
            KeyInfo info;
            if (!readKey(body, packet.length, packet.tag == TagSecretKey || packet.tag == TagSecretSubkey, info))
                return {};
            if (key) {
                // Only the first block with this fingerprint is used; the next primary key ends
                // it.
                if (found) break; // the next block
                if (info.fingerprint != primary) continue;
                found = true;
                state = InPrimary;
                if (signer == primary) {
                    // When the primary key signs, its packet is copied whole, but it counts as the
                    // signer only if it is a secret packet.
                    signerFound = packet.tag == TagSecretKey;
                    out.append(raw + packet.start, packet.offset + packet.length - packet.start);
                } else {
                    if (info.publicLength <= 0) return {};
                    // Rebuilds the primary key from its public part under the public tag. The
                    // hashed bytes are unchanged, so its fingerprint and the signatures over it
                    // still match, while its secret part stays out.
                    appendPacket(out, TagPublicKey, raw + packet.offset, info.publicLength);
                }
                continue;
            }
            if (!found) continue;
            if (info.fingerprint == signer && packet.tag == TagSecretSubkey) {
                state = InSigner;
                signerFound = true;
                out.append(raw + packet.start, packet.offset + packet.length - packet.start);
            } else {
                // This state drops the signatures that follow, which belong to a subkey that was
                // not copied.
                state = InOtherSubkey;
            }
            continue;
        }
        if (state == Elsewhere || state == InOtherSubkey || packet.tag == TagTrust || packet.tag == TagMarker
            || packet.tag == TagPadding)
            continue;
        out.append(raw + packet.start, packet.offset + packet.length - packet.start);
    }
    if (!signerFound) {
        // explicit_bzero is used because a plain memset of a buffer about to be freed may be
        // optimised away.
        explicit_bzero(out.data(), size_t(out.size()));
        return {};
    }
    return out;
}

bool AlgorithmCanEncrypt(int algorithm)
{
    // RSA has three numbers: 1 for both uses, 2 for encryption only, 3 for signing only. This is
    // what the algorithm can do; a key's usage flags are weighed separately.
    switch (algorithm) {
    case 1: case 2: case 16: case 18: case 20: case 25: case 26: return true;
    default: return false;
    }
}

bool AlgorithmCanSign(int algorithm)
{
    switch (algorithm) {
    case 1: case 3: case 17: case 19: case 22: case 27: case 28: return true;
    default: return false;
    }
}

} // namespace pgp
