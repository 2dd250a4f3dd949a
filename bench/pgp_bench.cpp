// Our OpenPGP writer as a command, for whole-process timing against gpg and
// rnp (bench/pgp_bench.sh): encrypts SOURCE into DESTINATION for the
// encryption keys of KEYRING with the interface screen's settings (armour
// with its header line, AES-256 with MDC, no compression, literal data 'b'),
// signed in the same pass by the keys of SECRET_KEYRING with --sign.
//
//   pgp_bench [--sign SECRET_KEYRING] KEYRING SOURCE DESTINATION
//
// Exit status 0 on success, 1 when the encryption failed, 2 on bad usage.
#include "platform/pgp/TElPGPWriter.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
        std::printf("uso: pgp_bench [--sign ANILLO_SECRETO] ANILLO ORIGEN DESTINO\n"
                    "  cifra ORIGEN en DESTINO (armadura) para la llave de ANILLO, y lo firma con la de\n"
                    "  ANILLO_SECRETO; lo mide bench/pgp_bench.sh\n");
        return 0;
    }
    QString secret;
    if (args.size() > 2 && args[1] == "--sign") {
        secret = args[2];
        args.remove(1, 2);
    }
    if (args.size() != 4) {
        std::fprintf(stderr, "uso: pgp_bench [--sign ANILLO_SECRETO] ANILLO ORIGEN DESTINO\n");
        return 2;
    }
    try {
        TElPGPKeyring keyring, signing;
        keyring.Load(args[1], QString(), true);
        if (!secret.isEmpty()) signing.Load(QString(), secret, true);
        TElPGPWriter writer;
        writer.SetArmor(true);
        writer.ArmorHeaders()->Clear();
        writer.ArmorHeaders()->Add("Version: EldoS OpenPGPBlackbox");
        writer.SetArmorBoundary("PGP MESSAGE");
        writer.SetCompress(false);
        writer.SetEncryptingKeys(&keyring);
        writer.SetSigningKeys(&signing);
        writer.SetSymmetricKeyAlgorithm(9);
        writer.SetTimestamp(Now());
        writer.SetFilename(args[2]);
        if (secret.isEmpty()) writer.EncryptFile(args[2], args[3]);
        else writer.EncryptAndSignFile(args[2], args[3]);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
