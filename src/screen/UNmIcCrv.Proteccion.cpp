// Output protection: the keyring choice, loading and describing the keys,
// the check before a run and the encryption of the downloaded files.
#include "screen/UNmIcCrv.h"

#include "platform/Dialogs.h"
#include "platform/pgp/TElPGPKeyring.h"
#include "platform/pgp/TElPGPWriter.h"
#include "screen/CarpetaPreparacion.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Shown in place of the keyring loader's own error when the packets of a key file are out of
// sequence; CargarKeyring does the swap.
const QString MsgSecuenciaInvalida =
    QStringLiteral("La secuencia de paquetes en el archivo de llaves no es válida. Se debe volver a generar.");

// Turns the key's numeric algorithm code into the text the screen shows. A code with no case here
// becomes "Unknown", so a description can still be built for it.
QString NombreAlgoritmo(int pAlgoritmo)
{
    switch (pAlgoritmo) {
    case 1: return QStringLiteral("RSA");
    case 2: return QStringLiteral("RSA (encrypt-only)");
    case 3: return QStringLiteral("RSA (sign-only)");
    case 16: return QStringLiteral("Elgamal (encrypt-only)");
    case 17: return QStringLiteral("DSA");
    case 18: return QStringLiteral("ECDH");
    case 19: return QStringLiteral("ECDSA");
    case 20: return QStringLiteral("Elgamal");
    default: return QStringLiteral("Unknown");
    }
}

// " (RSA 2048bit)"
QString Algoritmo(const TPGPCustomKey& k)
{
    return QStringLiteral(" (") + NombreAlgoritmo(k.Algorithm()) + QLatin1Char(' ') + IntToStr(k.Bits()) +
           QStringLiteral("bit)");
}

// A key without user IDs still gets a visible placeholder; otherwise the first ID is the name.
QString Nombre(const TPGPCustomKey& k) { return k.UserIDCount() > 0 ? k.UserID(0) : QStringLiteral("<no name>"); }

// A key counts as usable when either its primary key or one of its subkeys can encrypt. A DSA
// primary with an Elgamal subkey passes through the loop, not through the first test.
bool PuedeCifrar(const TPGPKey& k)
{
    if (k.CanEncrypt())
        return true;
    for (int i = 0; i < k.SubkeyCount(); ++i)
        if (k.Subkey(i)->CanEncrypt())
            return true;
    return false;
}

// Quotes the label's caption, so the message names the box at fault: 'Llave Pública Receptor' No
// es válida. Verifique.
QString NoEsValida(const QLabel* pLabel)
{
    return QLatin1Char('\'') + pLabel->text() + QStringLiteral("' No es válida. Verifique.");
}

// The platform's "description|patterns" filter in Qt's form; the patterns
// in both cases, since Linux file names are case-sensitive. Qt shows the
// patterns after the description itself, so a list the description already
// ends with is left out.
QString FiltroDialogo(const QString& pFiltro)
{
    // "Keys (*.pkr)|*.pkr;*.skr" splits into two parts, the patterns become *.pkr *.PKR *.skr
    // *.SKR, the description is cut to "Keys", and the result is "Keys (*.pkr *.PKR *.skr *.SKR)".
    // A filter that does not split into exactly two parts is returned as it came.
    const QStringList partes = pFiltro.split(u'|');
    if (partes.size() != 2)
        return pFiltro;
    QStringList patrones;
    for (const QString& p : partes.at(1).split(u';', Qt::SkipEmptyParts))
        patrones << p.toLower() << p.toUpper();
    // A pattern without letters, such as *.*, is the same in both cases and would otherwise be
    // listed twice.
    patrones.removeDuplicates();
    QString descripcion = partes.at(0).trimmed();
    if (descripcion.endsWith(u')') && descripcion.contains(QLatin1String(" (")))
        descripcion.truncate(descripcion.lastIndexOf(QLatin1String(" (")));
    return descripcion + QStringLiteral(" (") + patrones.join(u' ') + u')';
}

} // namespace

void TFrmNmIcCrv::ElegirKeyring(QLabel* pLabel, QLineEdit* pEdit)
{
    // The dialog starts in the folder of the file already chosen, or gets an empty path when there
    // is none. Setting a different path fires textChanged, and that handler loads and describes
    // the key. Cancelling leaves the box as it was.
    QString archivo = pEdit->text();
    if (!archivo.isEmpty())
        archivo = QFileInfo(archivo).absolutePath() + QLatin1Char('/');
    if (Dialogs().OpenFile(pLabel->text(), FiltroDialogo(FiltroKeyring), archivo))
        pEdit->setText(archivo);
}

void TFrmNmIcCrv::BitBtn2Click(QObject* /*Sender*/) { ElegirKeyring(Label5, edPubKeyring); }
void TFrmNmIcCrv::BitBtn3Click(QObject* /*Sender*/) { ElegirKeyring(Label6, edSecKeyring); }
void TFrmNmIcCrv::edPubKeyringKeyPress(QObject* /*Sender*/, QChar& /*Key*/) { BitBtn2->click(); }
void TFrmNmIcCrv::edSecKeyringKeyPress(QObject* /*Sender*/, QChar& /*Key*/) { BitBtn3->click(); }

void TFrmNmIcCrv::CargarKeyring(TElPGPKeyring* pKeyring, const QString& pPublico, const QString& pSecreto)
{
    // Only the packet sequence error is reworded; other load errors go on to the caller with their
    // own message.
    try {
        pKeyring->Load(pPublico, pSecreto, true);
    } catch (const EElPGPInvalidPacketSequenceError&) {
        throw Exception(MsgSecuenciaInvalida);
    }
}

void TFrmNmIcCrv::edPubKeyringChange(QObject* /*Sender*/)
{
    // Cleared before loading, so that a file that fails to load does not leave the previous key's
    // name on the screen.
    EdtNombrePubKeyring->clear();
    CargarKeyring(PGPKeyringEncr, edPubKeyring->text(), QString());
    EdtNombrePubKeyring->setText(DescripcionLlave(PGPKeyringEncr, true));
    EdtNombrePubKeyring->setCursorPosition(0); // the key's name first, not the end of the text
    // An empty description means that no public key in the file can encrypt. The exception reaches
    // Evento, which shows it.
    if (EdtNombrePubKeyring->text().isEmpty())
        throw Exception(NoEsValida(Label5));
}

void TFrmNmIcCrv::edSecKeyringChange(QObject* /*Sender*/)
{
    EdtNombreSecKeyring->clear();
    CargarKeyring(PGPKeyringSign, QString(), edSecKeyring->text());
    EdtNombreSecKeyring->setText(DescripcionLlave(PGPKeyringSign, false));
    EdtNombreSecKeyring->setCursorPosition(0);
    // The description is empty here only when the file holds no secret key.
    if (EdtNombreSecKeyring->text().isEmpty())
        throw Exception(NoEsValida(Label6));
}

// Builds the text shown for the chosen key and, as a side effect, sets which of its parts is
// enabled, so ValidarKeyrings calls it even though it only tests the text. An unnamed DSA key with
// an Elgamal subkey gives "<no name> (DSA 1024bit) - Subkey (Elgamal (encrypt-only) 2048bit)". An
// empty result means no usable key was found.
QString TFrmNmIcCrv::DescripcionLlave(TElPGPKeyring* pKeyring, bool pPublica)
{
    TPGPCustomKey* llave = nullptr;
    TPGPCustomKey* sub = nullptr;
    QString texto;
    if (pPublica) {
        // Stops at the first public key that can encrypt, by itself or through a subkey.
        for (int i = 0; i < pKeyring->PublicCount() && !llave; ++i) {
            TPGPKey* k = pKeyring->PublicKey(i);
            if (!PuedeCifrar(*k))
                continue;
            llave = k;
            texto = Nombre(*k);
            // The first subkey able to encrypt is preferred, even when the primary key could do it
            // too.
            for (int j = 0; j < k->SubkeyCount() && !sub; ++j)
                if (k->Subkey(j)->CanEncrypt())
                    sub = k->Subkey(j);
        }
    } else if (pKeyring->SecretCount() > 0) {
        TPGPSecretKey* k = pKeyring->SecretKey(0);
        llave = k;
        // The name is read from the public half when the secret key has one, and from the secret
        // key itself otherwise.
        texto = k->PublicKey() ? Nombre(*k->PublicKey()) : Nombre(*k);
        if (k->SubkeyCount() > 0)
            sub = k->Subkey(0);
    }
    if (!llave)
        return QString();
    texto += Algoritmo(*llave);
    llave->SetEnabled(true);
    // Primary and subkey are not left enabled together: with a subkey chosen, the primary enabled
    // just above is switched off again.
    if (sub) {
        texto += QStringLiteral(" - Subkey") + Algoritmo(*sub);
        llave->SetEnabled(false);
        sub->SetEnabled(true);
    }
    return texto;
}

void TFrmNmIcCrv::chkPgpClick(QObject* /*Sender*/)
{
    const bool b = chkPgp->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{edPubKeyring, edSecKeyring, BitBtn2, BitBtn3,
                                                     EdtNombrePubKeyring, EdtNombreSecKeyring, Label5, Label6})
        w->setEnabled(b);
}

void TFrmNmIcCrv::ValidarKeyrings()
{
    // Both files are read again here, not taken from the change handlers, and the encryption
    // keyring now receives the secret file as well as the public one. Loading comes before
    // DescripcionLlave because that call enables the key on the freshly loaded ring.
    CargarKeyring(PGPKeyringEncr, edPubKeyring->text(), edSecKeyring->text());
    if (DescripcionLlave(PGPKeyringEncr, true).isEmpty())
        throw Exception(NoEsValida(Label5));
    CargarKeyring(PGPKeyringSign, QString(), edSecKeyring->text());
    if (FFirmar)
        ValidarFirma();
}

// Encryption alone never asks; signing takes the passphrase given before
// the run.
void TFrmNmIcCrv::PGPWriterKeyPassphrase(QObject* /*Sender*/, TPGPSecretKey* Key, QString& Passphrase, bool& Cancel)
{
    // Passphrases are looked up by key fingerprint. A key without an entry cancels the request, so
    // a run is not stopped by a prompt.
    const auto frase = FFrasesDePaso.constFind(Key ? Key->Fingerprint() : QString());
    if (frase == FFrasesDePaso.constEnd())
        Cancel = true;
    else
        Passphrase = *frase;
}

void TFrmNmIcCrv::EncriptarArchivos()
{
    if (!chkPgp->isChecked())
        return;
    PGPWriter->SetArmor(true);
    PGPWriter->ArmorHeaders()->Clear();
    PGPWriter->ArmorHeaders()->Add(QStringLiteral("Version: EldoS OpenPGPBlackbox"));
    PGPWriter->SetArmorBoundary(QStringLiteral("PGP MESSAGE"));
    PGPWriter->SetCompress(false);
    PGPWriter->SetEncryptingKeys(PGPKeyringEncr);
    PGPWriter->SetSigningKeys(PGPKeyringSign);
    PGPWriter->SetCompressionLevel(9);
    PGPWriter->SetCompressionAlgorithm(2);
    PGPWriter->SetEncryptionType(etPublicKey);
    PGPWriter->SetInputIsText(false);
    // The files are encrypted to the recipient's public key; emptying the list keeps passphrases
    // set earlier in the writer out of this run.
    PGPWriter->Passphrases()->Clear();
    PGPWriter->SetProtection(ptHigh);
    PGPWriter->SetSignBufferingMethod(sbmRewind);
    PGPWriter->SetSymmetricKeyAlgorithm(9);
    // Taken once before the loop, so the files of one run share the same time.
    PGPWriter->SetTimestamp(Now());
    PGPWriter->SetUseNewFeatures(true);
    PGPWriter->SetUseOldPackets(false);

    struct TOlvido {
        TFrmNmIcCrv* Forma;
        // The destructor forgets the passphrases on each way out from here on, including an
        // exception halfway through the files.
        ~TOlvido() { Forma->OlvidarFrasesDePaso(); }
    } olvido{this};
    // The plain files are in the run's staging folder (or, for a caller
    // that wrote them itself, in the destination).
    const QString origen = FPreparacion ? FPreparacion->Ruta() : FRutaArchivos;
    for (const QString& nombre : ArchivosProducidos()) {
        // The name is checked before it is joined to either folder path.
        if (!EsNombreArchivoSimple(nombre))
            throw Exception(MensajeNombreNoValido(nombre));
        const QString plano = origen + nombre;
        const QString mensaje = FRutaArchivos + nombre + QStringLiteral(".pgp");
        // The writer is told the destination path without ".pgp", not the staging path: for a.txt
        // the message goes to a.txt.pgp while the name given here ends in a.txt.
        PGPWriter->SetFilename(FRutaArchivos + nombre);
        if (FFirmar)
            PGPWriter->EncryptAndSignFile(plano, mensaje);
        else
            PGPWriter->EncryptFile(plano, mensaje);
        // Recorded before the plain copy is deleted, so a failed delete still leaves the encrypted
        // file in the list.
        FArchivosEscritos << nombre + QStringLiteral(".pgp");
        // The message is complete on disk (the writer renames it into place
        // after flushing it); only now may the plain copy go.
        if (!QFile::remove(plano))
            throw EInOutError(QStringLiteral("No se pudo borrar el archivo %1 ya encriptado").arg(plano));
    }
    // Reached only when the whole list was encrypted and its plain copies removed; an exception in
    // the loop skips it.
    if (FPreparacion)
        FPreparacion->Retirar();
}
