// Signing the messages: the "Firmar" choice, the check that the sender's key
// can sign, and the passphrase of a protected one, asked once per run.
#include "screen/UNmIcCrv.h"

#include "framework/TFrmFormaProcesos.h"
#include "genlib/UGnLibre.h"
#include "platform/Dialogs.h"
#include "platform/IniFiles.h"
#include "platform/pgp/TElPGPKeyring.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

namespace {

const QString MsgFraseNoValida = QStringLiteral("La frase de paso de la llave del emisor no es válida");
const QString MsgSinFrase = QStringLiteral("No se indicó la frase de paso de la llave del emisor.");

// "'Zentar Emisor <emisor@zentar.example>' (fingerprint)"
QString NombreLlave(const TPGPSecretKey& pLlave)
{
    // The user ID is read from the public half when there is one, otherwise from the secret key
    // itself.
    const TPGPCustomKey& k = pLlave.PublicKey() ? static_cast<const TPGPCustomKey&>(*pLlave.PublicKey()) : pLlave;
    const QString nombre = k.UserIDCount() > 0 ? k.UserID(0) : QStringLiteral("<no name>");
    return QStringLiteral("'%1' (%2)").arg(nombre, pLlave.Fingerprint().isEmpty() ? pLlave.KeyID() : pLlave.Fingerprint());
}

// Called once a key has yielded no signing key. Revocation is tested before expiry, so a key that
// is both is reported as revoked.
QString MotivoSinFirma(const TPGPSecretKey& pLlave)
{
    if (pLlave.Revoked())
        return QStringLiteral("está revocada");
    if (pLlave.Expired())
        return QStringLiteral("está vencida");
    return QStringLiteral("ni ella ni sus subllaves sirven para firmar");
}

} // namespace

void TFrmNmIcCrv::CrearMenuFirmar()
{
    // A missing setting reads as 0, so signing starts switched off.
    FFirmar = TIniFile(TDtmGnLibre::ArchivoTextos()).ReadInteger(QStringLiteral("Protección"), QStringLiteral("Firmar"), 0) != 0;
    MnuFirmar = new QAction(QStringLiteral("Firmar"), this);
    MnuFirmar->setObjectName(QStringLiteral("MnuFirmar"));
    MnuFirmar->setCheckable(true);
    MnuFirmar->setChecked(FFirmar);
    // Before "Notas" and "Ayuda", with the run's own items.
    const QList<QAction*> items = MnuProceso->actions();
    // With two items or fewer the position is null, and insertAction then adds the item at the
    // end.
    MnuProceso->insertAction(items.size() > 2 ? items.at(2) : nullptr, MnuFirmar);
    connect(MnuFirmar, &QAction::triggered, this, [this] { MnuFirmarClick(MnuFirmar); });
}

void TFrmNmIcCrv::MnuFirmarClick(QObject* /*Sender*/) { FFirmar = MnuFirmar->isChecked(); }

void TFrmNmIcCrv::ValidarFirma()
{
    // Phrases of an earlier run are wiped first, so each check asks for them again.
    OlvidarFrasesDePaso();
    if (PGPKeyringSign->SecretCount() == 0)
        throw Exception(QLatin1Char('\'') + Label6->text() + QStringLiteral("' No es válida. Verifique."));
    // The writer signs with every key of the sender's file.
    for (int i = 0; i < PGPKeyringSign->SecretCount(); ++i) {
        TPGPSecretKey* llave = PGPKeyringSign->SecretKey(i);
        // The signing key may be a subkey of `llave`. Phrases are therefore filed under the
        // fingerprint of the key that signs, while the messages name the main key.
        TPGPSecretKey* firma = llave->SigningKey();
        if (!firma)
            throw Exception(QStringLiteral("La llave del emisor %1 no puede firmar: %2.")
                                .arg(NombreLlave(*llave), MotivoSinFirma(*llave)));
        // Nothing is asked for an unprotected key, nor for one whose phrase was already accepted
        // in this pass, such as a key that appears twice in the file.
        if (!firma->Protected() || FFrasesDePaso.contains(firma->Fingerprint()))
            continue;
        QString frase;
        if (!Dialogs().InputQuery(Label6->text(), QStringLiteral("Frase de paso de la llave %1").arg(NombreLlave(*llave)),
                                  frase, true)) {
            PGPWipeString(frase);
            throw Exception(MsgSinFrase);
        }
        bool abre = false;
        // The phrase is wiped even when the test itself throws; the exception then goes on
        // unchanged.
        try {
            abre = firma->PassphraseOpens(frase);
        } catch (...) {
            PGPWipeString(frase);
            throw;
        }
        // One wrong phrase ends the whole check without a second try. Phrases accepted for earlier
        // keys stay in FFrasesDePaso until OlvidarFrasesDePaso runs.
        if (!abre) {
            PGPWipeString(frase);
            throw Exception(MsgFraseNoValida);
        }
        FFrasesDePaso.insert(firma->Fingerprint(), frase);
        frase.clear(); // the copy kept above is the one wiped
    }
}

void TFrmNmIcCrv::OlvidarFrasesDePaso()
{
    // Taken by reference so that the stored strings themselves are wiped; clearing the map alone
    // would release their memory with the text still in it.
    for (QString& frase : FFrasesDePaso)
        PGPWipeString(frase);
    FFrasesDePaso.clear();
}
