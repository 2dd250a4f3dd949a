// What the writer's tests share: test files, the writer as the interface
// screen sets it, and GnuPG's view of a message.
#pragma once

#include "platform/pgp/TElPGPWriter.h"

#include "support/GnuPGKeys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

void writeAll(const QString& path, const QByteArray& data);
// The same pseudo-random bytes for the same length.
QByteArray randomBytes(qsizetype n);

// 2026-03-14 09:26:53, local time, and its seconds since 1970.
extern const TDateTime stamp;
qint64 stampSeconds();

// The writer as the interface screen sets it.
void screenSettings(TElPGPWriter& w, TElPGPKeyring* encr, TElPGPKeyring* sign);

struct Decrypted {
    bool ok = false;
    QByteArray data;
    QByteArray status; // gpg's status lines and messages
};
Decrypted gpgDecrypt(const QString& home, const QString& message, const QString& scratch);

// The packets gpg lists, one "tag=N" header line per packet followed by
// its description.
QByteArray gpgPackets(const QString& home, const QString& message);

// Entries of `dir` other than `expected`.
QStringList leftovers(const QString& dir, const QStringList& expected);

class PGPWriterTest : public ::testing::Test {
protected:
    const GnuPGKeys& keys = GnuPGKeys::Get();
    QTemporaryDir dir;
    TElPGPKeyring encr, sign;
    TElPGPWriter writer;

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QString allSecrets() const { return keys.HomeWithSecrets({"rsa-sec.gpg", "ed-sec.gpg", "ecc-sec.gpg"}); }
};
