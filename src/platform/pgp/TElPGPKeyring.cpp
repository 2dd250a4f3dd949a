/*
 * Loads keyring files into key objects and reopens a secret file when one of its keys must sign.
 * Load reads and dearmours each file, has ReadKeyring split it into blocks, imports the public
 * parts into an engine, and lets PGPKeyBuilder join the parsed numbers with librnp's answers on
 * usage, expiry and validity, so the import has to come first. The keyring's engine gets public
 * parts only. ImportSigningKey brings the secret packets of one signer into an engine given by its
 * caller, reading the source file again, so that file must still be in place.
 */
#include "platform/pgp/TElPGPKeyring.h"

#include "platform/pgp/PGPArmor.h"
#include "platform/pgp/PGPEngine.h"
#include "platform/pgp/PGPPackets.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// ---------------------------------------------------------------- engine

pgp::Engine::Engine()
{
    // This comes before the descriptor is opened: a throwing constructor runs no destructor, and
    // here there is nothing to release yet.
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS)
        throw EElPGPError("No se pudo iniciar la biblioteca OpenPGP.");
    FNullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Sends librnp's diagnostics to /dev/null. If that cannot be opened, the engine still works
    // and the log stays as librnp set it up.
    if (FNullFd >= 0) rnp_ffi_set_log_fd(ffi, FNullFd);
}

pgp::Engine::~Engine()
{
    rnp_ffi_destroy(ffi);
    if (FNullFd >= 0) ::close(FNullFd);
}

rnp_result_t pgp::Engine::Import(const QByteArray& binary, uint32_t flags)
{
    // An empty buffer is a success, so Load can import both files without asking whether each was
    // given.
    if (binary.isEmpty()) return RNP_SUCCESS;
    rnp_input_t input = nullptr;
    // The last argument tells librnp not to copy: the input refers to `binary`, which has to live
    // until the input is destroyed below.
    rnp_result_t r = rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(binary.constData()),
                                           binary.size(), false);
    if (r != RNP_SUCCESS) return r;
    r = rnp_import_keys(ffi, input, flags, nullptr);
    rnp_input_destroy(input);
    return r;
}

rnp_result_t pgp::Engine::ImportPublic(const QByteArray& binary)
{
    // Public parts only, also from a secret keyring: no secret material is
    // held. Keys librnp cannot use are skipped, not fatal.
    return Import(binary, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_PERMISSIVE);
}

// Returns null both for a failed lookup and for a key that is not there. A non-null handle belongs
// to the caller, who must destroy it.
rnp_key_handle_t pgp::Engine::Locate(const QString& keyId) const
{
    rnp_key_handle_t handle = nullptr;
    if (keyId.isEmpty() || rnp_locate_key(ffi, "keyid", keyId.toLatin1().constData(), &handle) != RNP_SUCCESS)
        return nullptr;
    return handle;
}

rnp_key_handle_t pgp::Engine::LocateFingerprint(const QString& fingerprint) const
{
    rnp_key_handle_t handle = nullptr;
    // Keys before version 4 carry an empty fingerprint here and cannot be found this way.
    if (fingerprint.isEmpty()
        || rnp_locate_key(ffi, "fingerprint", fingerprint.toLatin1().constData(), &handle) != RNP_SUCCESS)
        return nullptr;
    return handle;
}

rnp_result_t pgp::Engine::ImportWithSecrets(const QByteArray& binary)
{
    // Without the permissive flag, a key librnp cannot use is not skipped as in ImportPublic.
    return Import(binary, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS);
}

rnp_result_t pgp::UnlockKey(rnp_key_handle_t key, const QString& passphrase)
{
    // The UTF-8 copy is a second place where the passphrase lies in memory, so it is wiped as soon
    // as librnp has used it. The caller's string is left alone.
    QByteArray secret = passphrase.toUtf8();
    const rnp_result_t r = rnp_key_unlock(key, secret.constData());
    explicit_bzero(secret.data(), size_t(secret.size()));
    return r;
}

QString pgp::KeyName(const TPGPCustomKey& key)
{
    // A subkey has no user ID of its own, so the name is taken from its primary key while the
    // identifier stays its own.
    const TPGPCustomKey* named = &key;
    if (auto* s = dynamic_cast<const TPGPSecretKey*>(&key); s && s->PrimaryKey()) named = s->PrimaryKey();
    if (auto* p = dynamic_cast<const TPGPKey*>(&key); p && p->PrimaryKey()) named = p->PrimaryKey();
    const QString name = named->UserIDCount() > 0 ? named->UserID(0) : QStringLiteral("<no name>");
    // Both values go into one arg call, so a user ID that contains %2 is not itself expanded.
    return QStringLiteral("'%1' (%2)").arg(name, key.Fingerprint().isEmpty() ? key.KeyID() : key.Fingerprint());
}

void PGPWipeString(QString& secret)
{
    // size() counts UTF-16 units of two bytes: 10 units need 20 bytes wiped.
    if (!secret.isEmpty()) explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

QString pgp::RnpResultText(rnp_result_t result)
{
    return QString::fromUtf8(rnp_result_to_string(result));
}

// ---------------------------------------------------------------- keys

TPGPCustomKey::~TPGPCustomKey() = default;
TPGPKey::~TPGPKey() = default;
TPGPSecretKey::~TPGPSecretKey() = default;

// The engine given to these functions must already hold the block's public parts. If Locate finds
// nothing, the key comes out unable to encrypt or sign.
struct PGPKeyBuilder {
    static void fill(TPGPCustomKey& key, const pgp::KeyInfo& info, bool isSubkey, const QStringList& userIds,
                     const pgp::Engine& engine)
    {
        key.FAlgorithm = info.algorithm;
        key.FBits = info.bits;
        key.FIsSubkey = isSubkey;
        key.FVersion = info.version;
        key.FCreationTime = info.created;
        key.FKeyID = QString::fromLatin1(info.keyId.toHex().toUpper());
        // A version 3 fingerprint is an MD5 and is not passed on; such keys are shown by key ID.
        if (info.version >= 4) key.FFingerprint = QString::fromLatin1(info.fingerprint.toHex().toUpper());
        key.FUserIDs = userIds;
        // librnp knows the usage flags of the valid self-signatures, or the
        // algorithm's uses when there are none.
        bool allows = false;
        if (rnp_key_handle_t h = engine.Locate(key.FKeyID)) {
            // A failed query counts as not allowed.
            if (rnp_key_allows_usage(h, "encrypt", &allows) != RNP_SUCCESS) allows = false;
            rnp_key_handle_destroy(h);
        }
        bool signs = false;
        if (rnp_key_handle_t h = engine.Locate(key.FKeyID)) {
            bool flag = false;
            if (rnp_key_allows_usage(h, "sign", &flag) == RNP_SUCCESS) signs = flag;
            if (rnp_key_is_expired(h, &flag) == RNP_SUCCESS) key.FExpired = flag;
            if (rnp_key_is_revoked(h, &flag) == RNP_SUCCESS) key.FRevoked = flag;
            // Comes after the expiry and revocation queries because it combines their results: a
            // key librnp calls valid is still not valid here once expired or revoked.
            if (rnp_key_is_valid(h, &flag) == RNP_SUCCESS) key.FValid = flag && !key.FExpired && !key.FRevoked;
            rnp_key_handle_destroy(h);
        }
        // Both must agree: a DSA key (17) cannot encrypt whatever the flags say, and an RSA key
        // (1) only when its flags allow it.
        key.FCanEncrypt = pgp::AlgorithmCanEncrypt(info.algorithm) && allows;
        key.FCanSign = pgp::AlgorithmCanSign(info.algorithm) && signs;
        key.FEnabled = true;
    }

    static std::unique_ptr<TPGPKey> publicKey(const pgp::KeyBlock& block, const pgp::Engine& engine)
    {
        std::unique_ptr<TPGPKey> key(new TPGPKey);
        fill(*key, block.primary, false, block.userIds, engine);
        for (const auto& s : block.subkeys) {
            std::unique_ptr<TPGPKey> sub(new TPGPKey);
            fill(*sub, s, true, {}, engine);
            // A plain back pointer: the primary owns its subkeys, so it outlives them, and moving
            // the unique_ptr does not move the object it points to.
            sub->FPrimary = key.get();
            key->FSubkeys.push_back(std::move(sub));
        }
        return key;
    }

    static void fillSecret(TPGPSecretKey& key, const pgp::KeyInfo& info)
    {
        // A stub and a packet whose secret state is unknown both count as having no secret, so
        // SigningKey passes them over.
        key.FHasSecret = info.secretState == pgp::SecretState::Plain || info.secretState == pgp::SecretState::Protected;
        key.FProtected = info.secretState == pgp::SecretState::Protected;
    }

    static std::unique_ptr<TPGPSecretKey> secretKey(const pgp::KeyBlock& block, const pgp::Engine& engine,
                                                    const QString& file)
    {
        std::unique_ptr<TPGPSecretKey> key(new TPGPSecretKey);
        fill(*key, block.primary, false, block.userIds, engine);
        fillSecret(*key, block.primary);
        key->FPreferredHashes = block.preferredHashes;
        key->FSourceFile = file;
        // The public counterpart is built from the same block, so a secret keyring loaded alone
        // still yields public keys. The secret key owns it.
        key->FOwnedPublicKey = publicKey(block, engine);
        key->FPublicKey = key->FOwnedPublicKey.get();
        for (std::size_t i = 0; i < block.subkeys.size(); ++i) {
            std::unique_ptr<TPGPSecretKey> sub(new TPGPSecretKey);
            fill(*sub, block.subkeys[i], true, {}, engine);
            fillSecret(*sub, block.subkeys[i]);
            // A subkey cannot outlive its primary key.
            const TPGPCustomKey& primary = *key;
            // Needs the primary's own flags, which the fill call above has set.
            sub->FExpired = sub->FExpired || primary.Expired();
            sub->FRevoked = sub->FRevoked || primary.Revoked();
            sub->FValid = sub->FValid && primary.Valid();
            sub->FPrimary = key.get();
            // Index i fits because publicKey adds the subkeys in the block's order, one for each
            // entry.
            sub->FPublicKey = key->FPublicKey->Subkey(int(i));
            key->FSubkeys.push_back(std::move(sub));
        }
        return key;
    }
};

// ---------------------------------------------------------------- files

namespace {

QByteArray readFile(const QString& path)
{
    const QFileInfo info(path);
    // Missing files and folders are tested first so that each gets its own message instead of a
    // general read error.
    if (!info.exists())
        throw EElPGPError(QString("No existe el archivo de llaves '%1'.").arg(path));
    if (info.isDir())
        throw EElPGPError(QString("'%1' es una carpeta, no un archivo de llaves.").arg(path));
    QFile file(path);
    // Unbuffered keeps QFile from holding file bytes in a read buffer of its own, which this code
    // could not wipe.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EElPGPError(QString("No se puede leer el archivo de llaves '%1': %2.").arg(path, file.errorString()));
    QByteArray data = file.readAll();
    // readAll returns what it got even when reading stops early, so only error() tells a short
    // read from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw EElPGPError(QString("No se puede leer el archivo de llaves '%1': %2.").arg(path, file.errorString()));
    return data;
}

// The binary packets of a keyring file, armoured or not, with its blocks.
// An empty file holds no key.
struct KeyringFile {
    QByteArray raw;
    QByteArray binary;
    QByteArray keyPackets; // what librnp reads
    std::vector<pgp::KeyBlock> blocks;
    // Set this before reading: the destructor wipes only when it is true, and it also runs when
    // readKeyring throws halfway.
    bool secret = false;
    ~KeyringFile()
    {
        if (!secret) return;
        if (!raw.isEmpty()) explicit_bzero(raw.data(), raw.size());
        // For a binary file, raw and binary share one buffer. data() on raw detaches it into a
        // copy, which is wiped there; binary is then the sole holder and wipes the original.
        if (!binary.isEmpty()) explicit_bzero(binary.data(), binary.size());
        if (!keyPackets.isEmpty()) explicit_bzero(keyPackets.data(), keyPackets.size());
    }
};

void readKeyring(const QString& path, KeyringFile& file)
{
    file.raw = readFile(path);
    // Leaves the file without blocks or packets, which the import accepts as nothing to do.
    if (file.raw.isEmpty()) return;
    // A binary packet header has its high bit set, while armour is ASCII text and starts below
    // 0x80.
    if (static_cast<uint8_t>(file.raw[0]) & 0x80) {
        file.binary = file.raw;
    } else {
        switch (pgp::Dearmor(file.raw, file.binary)) {
        case pgp::DearmorResult::Ok: break;
        case pgp::DearmorResult::NotArmored:
            throw EElPGPError(QString("El archivo '%1' no es un archivo de llaves OpenPGP.").arg(path));
        case pgp::DearmorResult::Damaged:
            throw EElPGPError(QString("La armadura ASCII del archivo de llaves '%1' está dañada o incompleta.").arg(path));
        case pgp::DearmorResult::BadCrc:
            throw EElPGPError(QString("La armadura ASCII del archivo de llaves '%1' está dañada: "
                                      "su suma de control (CRC-24) no coincide.").arg(path));
        }
    }
    switch (pgp::ReadKeyring(file.binary, file.blocks, file.keyPackets)) {
    case pgp::KeyringResult::Ok: break;
    case pgp::KeyringResult::NotOpenPGP:
        throw EElPGPError(QString("El archivo '%1' no es un archivo de llaves OpenPGP.").arg(path));
    case pgp::KeyringResult::Damaged:
        throw EElPGPError(QString("El archivo de llaves '%1' está dañado o incompleto.").arg(path));
    case pgp::KeyringResult::InvalidSequence:
        throw EElPGPInvalidPacketSequenceError(
            QString("La secuencia de paquetes del archivo de llaves '%1' no es válida.").arg(path));
    }
}

void import(pgp::Engine& engine, const KeyringFile& file, const QString& path)
{
    const rnp_result_t r = engine.ImportPublic(file.keyPackets);
    if (r != RNP_SUCCESS)
        throw EElPGPError(QString("No se pudieron cargar las llaves del archivo '%1': %2.").arg(path, pgp::RnpResultText(r)));
}

} // namespace

// ---------------------------------------------------------------- keyring

TElPGPKeyring::TElPGPKeyring(QObject* owner) : QObject(owner) {}

TElPGPKeyring::~TElPGPKeyring() = default;

void TElPGPKeyring::Clear()
{
    FPublicKeys.clear();
    FSecretKeys.clear();
    FEngine.reset();
}

void TElPGPKeyring::Load(const QString& publicFile, const QString& secretFile, bool clear)
{
    KeyringFile pub, sec;
    // Set before the read, so the secret file's bytes are wiped on every way out of this function.
    sec.secret = true;
    try {
        if (!publicFile.isEmpty()) readKeyring(publicFile, pub);
        if (!secretFile.isEmpty()) readKeyring(secretFile, sec);
    } catch (...) {
        // A replacing load leaves an empty keyring when it fails; a joining load has changed
        // nothing at this point.
        if (clear) Clear();
        throw;
    }
    // Everything is read into a fresh context first, so that a failure
    // changes nothing; it replaces the old one, or joins it.
    auto fresh = std::make_unique<pgp::Engine>();
    std::vector<std::unique_ptr<TPGPKey>> publicKeys;
    std::vector<std::unique_ptr<TPGPSecretKey>> secretKeys;
    try {
        import(*fresh, pub, publicFile);
        import(*fresh, sec, secretFile);
        // Both files are in the engine by now, so librnp answers for a key with what either file
        // holds about it.
        for (const auto& block : pub.blocks) publicKeys.push_back(PGPKeyBuilder::publicKey(block, *fresh));
        // A block in the secret file that starts with a public key packet gives no secret key.
        for (const auto& block : sec.blocks)
            if (block.primary.secret)
                secretKeys.push_back(PGPKeyBuilder::secretKey(block, *fresh, QFileInfo(secretFile).absoluteFilePath()));
        // When joining, the old engine is touched only after the fresh one has accepted both
        // files.
        if (!clear && FEngine) {
            import(*FEngine, pub, publicFile);
            import(*FEngine, sec, secretFile);
        }
    } catch (...) {
        if (clear) Clear();
        throw;
    }
    // The key objects keep no handle into the engine that filled them, so when joining, the fresh
    // engine can be dropped and its keys kept. A first load without `clear` has no old engine and
    // takes the fresh one.
    if (clear || !FEngine) {
        if (clear) Clear();
        FEngine = std::move(fresh);
    }
    // The lists grow only after all imports have gone through. Keys are appended without a search
    // for one already listed.
    for (auto& k : publicKeys) FPublicKeys.push_back(std::move(k));
    for (auto& k : secretKeys) FSecretKeys.push_back(std::move(k));
}

// ---------------------------------------------------------------- signing

TPGPSecretKey* TPGPSecretKey::SigningKey() const
{
    // Asked of a subkey, the answer is null: the choice is made from the primary key.
    if (FPrimary) return nullptr;
    TPGPSecretKey* best = nullptr;
    // Picks the newest usable subkey. With >= a tie goes to the later one: creation times 100,
    // 200, 200 select the third.
    for (const auto& sub : FSubkeys)
        if (sub->CanSign() && sub->Valid() && sub->HasSecret() && (!best || sub->CreationTime() >= best->CreationTime()))
            best = sub.get();
    if (best) return best;
    // The primary key signs only when no subkey can, even if it is newer than they are. The
    // const_cast is needed because a const method hands out a mutable key.
    if (CanSign() && Valid() && HasSecret()) return const_cast<TPGPSecretKey*>(this);
    return nullptr;
}

rnp_key_handle_t pgp::ImportSigningKey(Engine& engine, const TPGPSecretKey& primary, const TPGPSecretKey& signer)
{
    // The path is taken from the primary key because secretKey sets it there and not on the
    // subkeys.
    const QString path = primary.SourceFile();
    KeyringFile file;
    file.secret = true;
    readKeyring(path, file);
    // The key objects hold fingerprints as hex text, while SigningPackets compares raw bytes. If
    // signer and primary are the same key, the two arguments are equal and the primary's secret
    // packet is kept.
    QByteArray packets = SigningPackets(file.binary, QByteArray::fromHex(primary.Fingerprint().toLatin1()),
                                        QByteArray::fromHex(signer.Fingerprint().toLatin1()));
    // Import reports success for an empty buffer, so a key no longer in the file needs its own
    // error here.
    const rnp_result_t r = packets.isEmpty() ? rnp_result_t(RNP_ERROR_KEY_NOT_FOUND) : engine.ImportWithSecrets(packets);
    if (!packets.isEmpty()) explicit_bzero(packets.data(), size_t(packets.size()));
    rnp_key_handle_t handle = r == RNP_SUCCESS ? engine.LocateFingerprint(signer.Fingerprint()) : nullptr;
    bool secret = false;
    // Finding the key is not enough: librnp may hold only its public part, and such a handle is
    // released and treated as not found.
    if (handle && (rnp_key_have_secret(handle, &secret) != RNP_SUCCESS || !secret)) {
        rnp_key_handle_destroy(handle);
        handle = nullptr;
    }
    if (!handle)
        throw EElPGPError(QStringLiteral("La llave %1 ya no está en el archivo de llaves '%2'.").arg(KeyName(signer), path));
    // The caller must destroy this handle, and do so while the engine still exists.
    return handle;
}

bool TPGPSecretKey::PassphraseOpens(const QString& passphrase) const
{
    // A separate engine for this one check, so the secret never enters the keyring's engine and is
    // gone when the function returns.
    pgp::Engine engine;
    rnp_key_handle_t handle = pgp::ImportSigningKey(engine, FPrimary ? *FPrimary : *this, *this);
    const rnp_result_t r = pgp::UnlockKey(handle, passphrase);
    // Lock and release come before the result is examined, so the throw below leaks no handle.
    rnp_key_lock(handle);
    rnp_key_handle_destroy(handle);
    // A wrong passphrase is an ordinary answer, false. Other failures say nothing about the
    // passphrase and are thrown.
    if (r != RNP_SUCCESS && r != RNP_ERROR_BAD_PASSWORD)
        throw EElPGPError(QStringLiteral("No se pudo abrir la llave %1: %2.").arg(pgp::KeyName(*this), pgp::RnpResultText(r)));
    return r == RNP_SUCCESS;
}
