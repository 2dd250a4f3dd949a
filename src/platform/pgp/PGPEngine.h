// The librnp context behind a keyring: the keys' public parts, nothing
// secret, its log sent to nowhere.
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

    rnp_ffi_t ffi = nullptr;

private:
    int FNullFd = -1;
};

// The text of an rnp result code, for error messages.
QString RnpResultText(rnp_result_t result);

} // namespace pgp
