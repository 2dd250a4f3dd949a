// Login passwords are kept as salted PBKDF2-HMAC-SHA256 hashes:
// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>".
#pragma once

#include <QString>

namespace zentar::appserver {

inline constexpr int PasswordIterations = 120000;

QString HashPassword(const QString& password, int iterations = PasswordIterations);
// Constant-time comparison; false for a malformed stored hash.
bool VerifyPassword(const QString& password, const QString& stored);

} // namespace zentar::appserver
