// Demo keyrings made by GnuPG, as the demo script makes them: a receiver key
// (its secret kept in a GnuPG home for decrypting) and a sender key, each an
// RSA primary key with an RSA encryption subkey, exported as the keyring
// files the screen reads. Made once per program.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TDemoKeyrings {
    QString Home; // GnuPG home holding the receiver's secret key
    QString ReceiverPublic;
    QString SenderSecret;
};
const TDemoKeyrings& DemoKeyrings();

// GnuPG on the demo home; raises Exception when it fails.
QByteArray RunGpg(const QStringList& args, const QByteArray& input = {});
// The plain text of a message.
QByteArray GpgDecrypt(const QString& file);
