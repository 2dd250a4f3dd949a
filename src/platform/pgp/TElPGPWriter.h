// The OpenPGP message writer: encrypts a file for the enabled,
// encryption-capable public keys of a keyring, and signs it too when asked,
// streaming, into an ASCII-armoured (or binary) message written atomically.
#pragma once

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/pgp/TElPGPKeyring.h"

#include <QObject>
#include <QString>

#include <functional>

enum TPGPEncryptionType { etPublicKey, etPassphrase, etBoth };
enum TPGPProtectionType { ptNone, ptLow, ptNormal, ptHigh };
enum TPGPSignBufferingMethod { sbmRewind, sbmTemporaryStream };

class TElPGPWriter : public QObject {
    Q_OBJECT
public:
    explicit TElPGPWriter(QObject* owner = nullptr);
    ~TElPGPWriter() override;

    bool Armor() const { return FArmor; }
    void SetArmor(bool value) { FArmor = value; }
    // "Name: value" lines written after the armour's first line; the caller
    // clears and fills the list.
    TStringList* ArmorHeaders() { return &FArmorHeaders; }
    // The armour type: "PGP MESSAGE" gives "-----BEGIN PGP MESSAGE-----".
    QString ArmorBoundary() const { return FArmorBoundary; }
    void SetArmorBoundary(const QString& value) { FArmorBoundary = value; }

    bool Compress() const { return FCompress; }
    void SetCompress(bool value) { FCompress = value; }
    int CompressionLevel() const { return FCompressionLevel; }          // 0..9
    void SetCompressionLevel(int value) { FCompressionLevel = value; }
    int CompressionAlgorithm() const { return FCompressionAlgorithm; }  // 1 ZIP, 2 ZLIB, 3 BZip2
    void SetCompressionAlgorithm(int value) { FCompressionAlgorithm = value; }

    // Recipients: the enabled, encryption-capable public keys and subkeys of
    // this keyring (its keys loaded from secret files are not recipients).
    TElPGPKeyring* EncryptingKeys() const { return FEncryptingKeys; }
    void SetEncryptingKeys(TElPGPKeyring* value) { FEncryptingKeys = value; }
    // Signers of EncryptAndSignFile: every secret key of this keyring that
    // is enabled or has an enabled subkey, each signing with its
    // SigningKey(). EncryptFile never signs.
    TElPGPKeyring* SigningKeys() const { return FSigningKeys; }
    void SetSigningKeys(TElPGPKeyring* value) { FSigningKeys = value; }
    // RFC 4880 9.4 number of the signatures' hash: 8 SHA-256 (the
    // default), 9 SHA-384, 10 SHA-512, 11 SHA-224. A signer whose key
    // prefers a hash at least as strong signs with that one.
    int HashAlgorithm() const { return FHashAlgorithm; }
    void SetHashAlgorithm(int value) { FHashAlgorithm = value; }

    TPGPEncryptionType EncryptionType() const { return FEncryptionType; }
    void SetEncryptionType(TPGPEncryptionType value) { FEncryptionType = value; }
    // Literal data in text mode ('t'); false writes binary mode ('b').
    bool InputIsText() const { return FInputIsText; }
    void SetInputIsText(bool value) { FInputIsText = value; }
    // Passphrases for passphrase encryption (EncryptionType etPassphrase or
    // etBoth); never written anywhere but into the message's key packets.
    TStringList* Passphrases() { return &FPassphrases; }
    TPGPProtectionType Protection() const { return FProtection; }
    void SetProtection(TPGPProtectionType value) { FProtection = value; }
    TPGPSignBufferingMethod SignBufferingMethod() const { return FSignBufferingMethod; }
    void SetSignBufferingMethod(TPGPSignBufferingMethod value) { FSignBufferingMethod = value; }
    // RFC 4880 9.2 number: 7 AES-128, 8 AES-192, 9 AES-256, 2 TripleDES,
    // 3 CAST5, 10 Twofish, 11..13 Camellia…
    int SymmetricKeyAlgorithm() const { return FSymmetricKeyAlgorithm; }
    void SetSymmetricKeyAlgorithm(int value) { FSymmetricKeyAlgorithm = value; }
    // Local date-time stored in the literal data packet (0: the time of
    // the encryption).
    TDateTime Timestamp() const { return FTimestamp; }
    void SetTimestamp(TDateTime value) { FTimestamp = value; }
    // Integrity-protected data (modification detection code); false asks
    // for the unprotected packet, which is refused.
    bool UseNewFeatures() const { return FUseNewFeatures; }
    void SetUseNewFeatures(bool value) { FUseNewFeatures = value; }
    // Old-format packet headers; true is refused (new-format headers only).
    bool UseOldPackets() const { return FUseOldPackets; }
    void SetUseOldPackets(bool value) { FUseOldPackets = value; }
    // Its file-name part goes into the literal data packet.
    QString Filename() const { return FFilename; }
    void SetFilename(const QString& value) { FFilename = value; }

    // Asked once per message for the passphrase of a protected signing key
    // (the part that signs), before anything is written; encryption to
    // public keys never raises it. Without a handler, or with `cancel`
    // set, the message is refused. The writer wipes its copy after use.
    std::function<void(QObject* sender, TPGPSecretKey* key, QString& passphrase, bool& cancel)> OnKeyPassphrase;

    // Encrypts `source` into `destination` (replaced when it exists),
    // streaming with flat memory. The message goes to a temporary file in
    // the destination's folder, flushed to disk and renamed into place; on
    // any failure (EElPGPError) neither it nor the destination is left (a
    // destination from before is removed too, so no stale message stands in
    // for this one) and the source is untouched.
    void EncryptFile(const QString& source, const QString& destination);
    // The same, signed in the same pass by the signers of SigningKeys: a
    // one-pass signature packet, the literal data and the signature, all
    // inside the encrypted data. A signer that cannot sign, a passphrase
    // that is missing (EElPGPError) or wrong (EElPGPBadPassphraseError)
    // refuse the message before its file is created.
    void EncryptAndSignFile(const QString& source, const QString& destination);

private:
    void Write(const QString& source, const QString& destination, bool sign);
    void WriteMessage(const QString& source, const QString& destination, bool sign);

    bool FArmor = false;
    TStringList FArmorHeaders;
    QString FArmorBoundary = "PGP MESSAGE";
    bool FCompress = false;
    int FCompressionLevel = 9;
    int FCompressionAlgorithm = 2;
    TElPGPKeyring* FEncryptingKeys = nullptr;
    TElPGPKeyring* FSigningKeys = nullptr;
    int FHashAlgorithm = 8;
    TPGPEncryptionType FEncryptionType = etPublicKey;
    bool FInputIsText = false;
    TStringList FPassphrases;
    TPGPProtectionType FProtection = ptNormal;
    TPGPSignBufferingMethod FSignBufferingMethod = sbmRewind;
    int FSymmetricKeyAlgorithm = 9;
    TDateTime FTimestamp = 0;
    bool FUseNewFeatures = true;
    bool FUseOldPackets = false;
    QString FFilename;
};
