// OpenPGP keyrings (RFC 4880) and the keys they hold: public and secret keys
// with their subkeys, each with an enabled mark that chooses the recipients
// of an encrypted message.
#pragma once

#include "platform/SysUtils.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TElPGPKeyring;
class TElPGPWriter;
namespace pgp { struct Engine; }

// Any failure of the OpenPGP kit: unreadable or damaged keyring files,
// settings the writer cannot produce, a message that could not be written.
class EElPGPError : public Exception {
public:
    using Exception::Exception;
};

// A passphrase that does not open a secret key.
class EElPGPBadPassphraseError : public EElPGPError {
public:
    using EElPGPError::EElPGPError;
};

// A keyring file whose packets are readable but not in a valid keyring order
// (a signature or user ID before any key, a message instead of keys…).
class EElPGPInvalidPacketSequenceError : public EElPGPError {
public:
    using EElPGPError::EElPGPError;
};

// What public and secret keys have in common. Keys belong to their keyring
// and live until it is cleared or destroyed.
class TPGPCustomKey {
public:
    virtual ~TPGPCustomKey();
    TPGPCustomKey(const TPGPCustomKey&) = delete;
    TPGPCustomKey& operator=(const TPGPCustomKey&) = delete;

    // User IDs of the primary key, in file order (a subkey has none).
    int UserIDCount() const { return static_cast<int>(FUserIDs.size()); }
    QString UserID(int index) const { return FUserIDs.at(index); }

    // Public-key algorithm number (RFC 4880 9.1, RFC 6637): 1 RSA, 2 RSA
    // encrypt-only, 3 RSA sign-only, 16 Elgamal encrypt-only, 17 DSA,
    // 18 ECDH, 19 ECDSA, 20 Elgamal, 22 EdDSA…
    int Algorithm() const { return FAlgorithm; }
    // Modulus size for RSA, DSA and Elgamal; 256/384/521 for the NIST
    // curves, 255 for Curve25519 and Ed25519; 0 when unknown.
    int Bits() const { return FBits; }
    // The algorithm can encrypt and the key's usage flags, when it has any,
    // allow encryption.
    bool CanEncrypt() const { return FCanEncrypt; }
    // The same for signing.
    bool CanSign() const { return FCanSign; }
    // Past its expiration time (a subkey: or its primary key's), revoked
    // (by itself or, for a subkey, by its primary key's revocation or its
    // own), and valid: a good self-signature, neither expired nor revoked.
    bool Expired() const { return FExpired; }
    bool Revoked() const { return FRevoked; }
    bool Valid() const { return FValid; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }

    bool IsSubkey() const { return FIsSubkey; }
    int Version() const { return FVersion; }            // key packet version (3, 4, 5)
    QString KeyID() const { return FKeyID; }            // 16 upper-case hex digits
    QString Fingerprint() const { return FFingerprint; } // upper-case hex (empty for version 3)
    uint32_t CreationTime() const { return FCreationTime; } // seconds since 1970 (UTC)

protected:
    TPGPCustomKey() = default;

private:
    friend class TElPGPKeyring;
    friend struct PGPKeyBuilder;

    QStringList FUserIDs;
    int FAlgorithm = 0;
    int FBits = 0;
    bool FCanEncrypt = false;
    bool FCanSign = false;
    bool FExpired = false;
    bool FRevoked = false;
    bool FValid = false;
    bool FEnabled = true;
    bool FIsSubkey = false;
    int FVersion = 0;
    QString FKeyID;
    QString FFingerprint;
    uint32_t FCreationTime = 0;
};

// A public key or public subkey.
class TPGPKey : public TPGPCustomKey {
public:
    ~TPGPKey() override;
    int SubkeyCount() const { return static_cast<int>(FSubkeys.size()); }
    TPGPKey* Subkey(int index) const { return FSubkeys.at(index).get(); }
    // The primary key of a subkey; nullptr for a primary key.
    TPGPKey* PrimaryKey() const { return FPrimary; }

private:
    friend class TElPGPKeyring;
    friend struct PGPKeyBuilder;
    TPGPKey() = default;

    std::vector<std::unique_ptr<TPGPKey>> FSubkeys;
    TPGPKey* FPrimary = nullptr;
};

// A secret key or secret subkey. Only its public attributes are kept: the
// secret material stays in the file it was read from, which signing reads
// again for each message.
class TPGPSecretKey : public TPGPCustomKey {
public:
    ~TPGPSecretKey() override;
    // The file holds its secret part (not a GnuPG stub), and that part is
    // encrypted with a passphrase.
    bool HasSecret() const { return FHasSecret; }
    bool Protected() const { return FProtected; }
    // The part of a primary key that signs its messages, as GnuPG chooses
    // it: the newest valid signing-capable subkey whose secret is in the
    // file, else the primary key itself when it is valid and can sign;
    // nullptr when none can (or for a subkey).
    TPGPSecretKey* SigningKey() const;
    // Hash algorithms (RFC 4880 9.4) the key prefers, in its order (the
    // primary key's self-certification); subkeys have their primary's.
    QList<int> PreferredHashes() const { return FPrimary ? FPrimary->FPreferredHashes : FPreferredHashes; }
    // True when `passphrase` opens this key's secret part (always, when it
    // is not protected). Raises EElPGPError when the file it came from no
    // longer holds it.
    bool PassphraseOpens(const QString& passphrase) const;
    // The file the key was loaded from.
    QString SourceFile() const { return FPrimary ? FPrimary->FSourceFile : FSourceFile; }
    int SubkeyCount() const { return static_cast<int>(FSubkeys.size()); }
    TPGPSecretKey* Subkey(int index) const { return FSubkeys.at(index).get(); }
    TPGPSecretKey* PrimaryKey() const { return FPrimary; }
    // The public half: the same key as a public key (its subkeys are the
    // public halves of the secret subkeys). Not a recipient of messages.
    TPGPKey* PublicKey() const { return FPublicKey; }

private:
    friend class TElPGPKeyring;
    friend struct PGPKeyBuilder;
    TPGPSecretKey() = default;

    std::vector<std::unique_ptr<TPGPSecretKey>> FSubkeys;
    TPGPSecretKey* FPrimary = nullptr;
    std::unique_ptr<TPGPKey> FOwnedPublicKey; // primary keys own their public half
    TPGPKey* FPublicKey = nullptr;
    bool FHasSecret = false;
    bool FProtected = false;
    QList<int> FPreferredHashes;
    QString FSourceFile;
};

// Overwrites a secret's characters (a passphrase) and empties it; copies
// that share its text are detached first, so only this one is wiped.
void PGPWipeString(QString& secret);

// A keyring loaded from a public keyring file and/or a secret keyring file,
// binary or ASCII-armoured (GnuPG exports, older PGP .pkr/.skr keyrings).
class TElPGPKeyring : public QObject {
    Q_OBJECT
public:
    explicit TElPGPKeyring(QObject* owner = nullptr);
    ~TElPGPKeyring() override;

    // Loads the keys of both files (an empty path: no file of that kind),
    // after emptying the keyring when `clear`. Raises
    // EElPGPInvalidPacketSequenceError for packets out of keyring order and
    // EElPGPError for a missing, unreadable, damaged or non-OpenPGP file; a
    // failed load leaves the keyring as it was (empty, with `clear`).
    void Load(const QString& publicFile, const QString& secretFile, bool clear);
    void Clear();

    // Keys loaded from public files, in file order.
    int PublicCount() const { return static_cast<int>(FPublicKeys.size()); }
    TPGPKey* PublicKey(int index) const { return FPublicKeys.at(index).get(); }
    // Keys loaded from secret files, in file order.
    int SecretCount() const { return static_cast<int>(FSecretKeys.size()); }
    TPGPSecretKey* SecretKey(int index) const { return FSecretKeys.at(index).get(); }

private:
    friend class TElPGPWriter;

    std::unique_ptr<pgp::Engine> FEngine; // the keys' public parts in librnp
    std::vector<std::unique_ptr<TPGPKey>> FPublicKeys;
    std::vector<std::unique_ptr<TPGPSecretKey>> FSecretKeys;
};
