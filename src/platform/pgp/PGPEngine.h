// The librnp context behind a keyring: the keys' public parts, nothing
// secret, its log sent to nowhere. A message that is signed gets a context
// of its own, which holds the signing part's secret for that message only.
#pragma once

#include "platform/pgp/TElPGPKeyring.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <QByteArray>
#include <QString>

namespace pgp {

struct Engine {
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Imports the public parts of the keys in `binary`; an rnp error code.
    rnp_result_t ImportPublic(const QByteArray& binary);
    // A handle for the key with this 16-digit key ID, or nullptr; the
    // caller destroys it.
    rnp_key_handle_t Locate(const QString& keyId) const;
    // The same by fingerprint (upper-case hex).
    rnp_key_handle_t LocateFingerprint(const QString& fingerprint) const;
    // Imports public and secret packets; an rnp error code.
    rnp_result_t ImportWithSecrets(const QByteArray& binary);

    rnp_ffi_t ffi = nullptr;

private:
    rnp_result_t Import(const QByteArray& binary, uint32_t flags);
    int FNullFd = -1;
};

// The text of an rnp result code, for error messages.
QString RnpResultText(rnp_result_t result);

// Imports into `engine` only what signing with `signer` (the primary
// `primary` or one of its subkeys) needs, read again from the file the key
// was loaded from, since keyrings keep no secret; every buffer that held
// the file is wiped before this returns. Returns the signer's handle (the
// caller destroys it). Raises EElPGPError.
rnp_key_handle_t ImportSigningKey(Engine& engine, const TPGPSecretKey& primary, const TPGPSecretKey& signer);

// Opens a locked secret key with `passphrase` (its UTF-8 copy wiped);
// an rnp error code, RNP_ERROR_BAD_PASSWORD for a wrong one.
rnp_result_t UnlockKey(rnp_key_handle_t key, const QString& passphrase);

// "'First user ID' (FINGERPRINT)", how messages name a key.
QString KeyName(const TPGPCustomKey& key);

} // namespace pgp
