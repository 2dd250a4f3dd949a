// Keyring files made with GnuPG, the independent OpenPGP peer of the tests.
// They are generated once (RSA, DSA/Elgamal and elliptic-curve keys take a
// while) into a folder beside the test programs and reused by every later
// test process; a lock keeps parallel processes from generating twice.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct GpgRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The whole content of a file (empty when it cannot be read).
QByteArray ReadFileBytes(const QString& path);

// The packets of a binary OpenPGP file, each with its header (no partial
// lengths: keyring exports).
QList<QByteArray> SplitPackets(const QByteArray& data);

// Runs gpg in batch mode on `home` (no passphrase, no terminal).
GpgRun RunGpg(const QString& home, const QStringList& args, const QByteArray& input = {});

class GnuPGKeys {
public:
    // The files, each a GnuPG export (".gpg" binary, ".asc" armoured):
    //   rsa       "RSA Receptor <rsa@example.com>": RSA 2048 sign/certify
    //             with an RSA 2048 encryption subkey
    //   dsa       "DSA Receptor <dsa@example.com>": DSA 2048 with Elgamal 2048
    //   ecc       "ECDSA Receptor <ecc@example.com>": ECDSA P-256 with ECDH P-256
    //   ed        "Ed Receptor <ed@example.com>": EdDSA Ed25519 with ECDH Curve25519
    //   signonly  "Solo Firma <sign@example.com>": RSA 1024, sign/certify, no subkey
    //   protegida "Emisor Protegido <protegida@example.com>": as rsa, its
    //             secret parts protected with Passphrase
    //   subfirma  "Firma Subllave <subfirma@example.com>": RSA 2048 certify
    //             only, an RSA encryption subkey, then an RSA signing subkey
    //   sinfirma  "Sin Firma <sinfirma@example.com>": RSA 2048 certify only
    //             with an RSA encryption subkey (nothing can sign)
    //   vencida   "Emisor Vencido <vencida@example.com>": as rsa, made in
    //             2020 to expire after a year
    //   revocada  "Emisor Revocado <revocada@example.com>": as rsa, revoked
    //   nouid     the ecc key without its user ID (and its certification)
    //   two       rsa and ed in one file
    // and "<name>-sec.gpg"/".asc" with the secret keys of each generated key.
    static const GnuPGKeys& Get();
    static constexpr const char* Passphrase = "frase de prueba ñ";

    QString File(const QString& name) const; // full path, e.g. File("rsa.gpg")
    QString Fingerprint(const QString& name) const; // primary key of "rsa", "dsa"…
    // A GnuPG home holding only the secret keys of these files (made once
    // per process, its agent stopped at exit).
    QString HomeWithSecrets(const QStringList& secretFiles) const;

private:
    QString FDir;
};
