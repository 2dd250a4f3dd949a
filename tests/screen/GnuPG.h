// GnuPG as the independent peer of the screen's tests: keys made in a
// temporary home without passphrases, their exports, decryption of the
// screen's messages, and keyring files rearranged at the packet level.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TGnuPG {
public:
    TGnuPG();

    // Output of a gpg command; a failing command raises std::runtime_error
    // with its error output.
    QByteArray Run(const QStringList& args, const QByteArray& input = QByteArray()) const;

    // A primary key (algorithm as gpg's quick-gen-key names it, usage
    // "sign", "cert"…) and, when subAlgo is given, an encryption subkey;
    // the fingerprint of the primary key.
    QString NewKey(const QString& uid, const QString& algo, const QString& usage, const QString& subAlgo = QString());

    // Exports into a file of the home; the file's path.
    QString ExportPublic(const QStringList& fingerprints, const QString& fileName, bool armor = false) const;
    QString ExportSecret(const QStringList& fingerprints, const QString& fileName, bool armor = false) const;
    QString WriteFile(const QString& fileName, const QByteArray& bytes) const;

    // The plain text of a message to one of the home's keys.
    QByteArray Decrypt(const QString& messageFile) const;
    // The packet listing of a message (gpg --list-packets).
    QString ListPackets(const QString& messageFile) const;

    QString Home() const { return FHome.path(); }

private:
    QTemporaryDir FHome;
};

// OpenPGP packets of a binary keyring, as (tag, whole packet bytes).
struct TPaquete {
    int Tag = 0;
    QByteArray Bytes;
};
QList<TPaquete> Paquetes(const QByteArray& binary);
QByteArray Unir(const QList<TPaquete>& paquetes);
