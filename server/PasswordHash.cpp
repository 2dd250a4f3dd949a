/*
 * Turns a password into a self-describing text of scheme, iterations, salt and hash, and checks a
 * password against such a text. Hashing and checking share one derivation, so a check repeats it
 * with the salt and count read from the text and compares the resulting bytes.
 */
#include "PasswordHash.h"

#include "platform/SysUtils.h"

#include <QRandomGenerator>
#include <QStringList>

#include <openssl/evp.h>

namespace zentar::appserver {

namespace {

// Also the length a stored hash must decode to: changing it makes every hash already stored fail
// verification.
constexpr int kHashBytes = 32;

// PBKDF2-HMAC-SHA256 (RFC 8018) through libcrypto: the same bytes as any
// other implementation, at the speed the iteration count was chosen for.
QByteArray Derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray key(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          reinterpret_cast<unsigned char*>(key.data()))
        != 1)
        throw Exception(QStringLiteral("No se pudo calcular la clave de la contraseña"));
    return key;
}

bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of every byte pair with no early exit, so the time taken doesn't
    // tell where the first mismatch is.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString HashPassword(const QString& password, int iterations)
{
    QByteArray salt(16, '\0');
    // Filled as 32-bit words: 16 bytes / 4 = 4 words, so the salt's size must stay a multiple of
    // 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(Derive(password, salt, iterations).toBase64()));
}

bool VerifyPassword(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 has no '$', so a well-formed text splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The count comes from the stored text; the upper bound limits how long one check can run.
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    return ConstantTimeEqual(Derive(password, salt, iterations), expected);
}

} // namespace zentar::appserver
