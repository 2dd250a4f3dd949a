// Choosing keyring files on the screen: the key description, the enabled
// marks and the errors, over keyrings that GnuPG made.
#include "ScreenFixture.h"
#include "support/GnuPGKeys.h"

#include "platform/pgp/TElPGPKeyring.h"
#include "screen/UNmIcCrv.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Keys come from one shared set, so tests only read its files and build variants in a folder of
// their own.
const GnuPGKeys& K() { return GnuPGKeys::Get(); }

// The tag of a packet, new or old header format.
int EtiquetaPaquete(const QByteArray& p)
{
    const auto c = static_cast<unsigned char>(p.at(0));
    // A user ID has tag 13 in both formats: 0xCD gives 0x0D, and 0xB4 gives (0xB4 >> 2) & 0x0F,
    // also 13.
    return (c & 0x40) ? (c & 0x3F) : ((c >> 2) & 0x0F);
}

// Keyring files the shared set does not have, built from its exports.
class TArchivos {
public:
    // Public keys in this order, one file.
    QString Juntos(const QStringList& archivos, const QString& nombre)
    {
        // Binary exports can simply be put one after another to make a larger keyring; armoured
        // files could not be joined this way.
        QByteArray todo;
        for (const QString& a : archivos)
            todo += ReadFileBytes(K().File(a));
        return Escribir(nombre, todo);
    }
    // A user ID before the key it belongs to.
    QString FueraDeOrden()
    {
        QList<QByteArray> p = SplitPackets(ReadFileBytes(K().File("rsa.gpg")));
        for (int i = 0; i < p.size(); ++i)
            if (EtiquetaPaquete(p[i]) == 13) {
                // The first user ID goes to the front, ahead of its primary key. The loop stops
                // there, so the other packets keep their order.
                p.move(i, 0);
                break;
            }
        return Escribir("desorden.gpg", p.join());
    }
    // A path inside the folder that no method creates.
    QString Falta() const { return FDir.filePath("no-existe.gpg"); }

private:
    // The file is closed on return, so it is complete when the screen opens it. It lasts as long
    // as this object, which must therefore outlive the clicks that load it.
    QString Escribir(const QString& nombre, const QByteArray& bytes)
    {
        QFile f(FDir.filePath(nombre));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    QTemporaryDir FDir;
};

// The same text is expected for public and secret keyrings.
const QString Secuencia =
    QStringLiteral("La secuencia de paquetes en el archivo de llaves no es válida. Se debe volver a generar.");

class KeyringsTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        AbrirPantalla();
    }
};

TEST_F(KeyringsTest, DescriptionMarksAndErrorsOfEachKindOfKeyring)
{
    TArchivos a;
    struct TCaso {
        const char* Nombre;
        bool Publica;
        // A function rather than a path, so the file is built when its case runs. Some of these
        // capture the local TArchivos by reference, which is why it is declared before the table.
        std::function<QString()> Archivo;
        QString Descripcion;
        QString Error; // exact; "*" any non-empty text
    };
    // The inner lambda keeps only the pointer, which is enough for the string literals passed
    // here.
    auto f = [](const char* nombre) { return [nombre] { return K().File(nombre); }; };
    const QString rsa = QStringLiteral("RSA Receptor <rsa@example.com> (RSA 2048bit) - Subkey (RSA 2048bit)");
    const QString ecc = QStringLiteral("ECDSA Receptor <ecc@example.com> (ECDSA 256bit) - Subkey (ECDH 256bit)");
    // An empty description goes with an error and the reverse. The same rsa.gpg is good as a
    // public keyring and refused as a secret one, because it holds no secret keys; the
    // out-of-order file fails on both sides.
    const std::vector<TCaso> casos = {
        {"RSA with an RSA subkey, binary", true, f("rsa.gpg"), rsa, {}},
        {"the same armoured", true, f("rsa.asc"), rsa, {}},
        {"DSA with Elgamal", true, f("dsa.gpg"),
         "DSA Receptor <dsa@example.com> (DSA 2048bit) - Subkey (Elgamal (encrypt-only) 2048bit)", {}},
        {"ECDSA with ECDH", true, f("ecc.gpg"), ecc, {}},
        {"EdDSA with Curve25519", true, f("ed.asc"),
         "Ed Receptor <ed@example.com> (Unknown 255bit) - Subkey (ECDH 255bit)", {}},
        {"two receivers: the first is described", true, f("two.gpg"), rsa, {}},
        {"a sign-only receiver is not valid", true, f("signonly.gpg"), {},
         "'Llave Pública Receptor' No es válida. Verifique."},
        {"a key without user ID", true, f("nouid.gpg"), "<no name> (ECDSA 256bit) - Subkey (ECDH 256bit)", {}},
        {"packets out of order", true, [&] { return a.FueraDeOrden(); }, {}, Secuencia},
        {"a missing file", true, [&] { return a.Falta(); }, {}, "*"},
        {"secret RSA keyring", false, f("rsa-sec.gpg"), rsa, {}},
        {"secret keyring armoured", false, f("ecc-sec.asc"), ecc, {}},
        {"a secret keyring without secret keys", false, f("rsa.gpg"), {},
         "'Llave Privada Emisor' No es válida. Verifique."},
        {"secret packets out of order", false, [&] { return a.FueraDeOrden(); }, {}, Secuencia},
    };
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Nombre);
        dialogs->History.clear();
        QLineEdit* caja = c.Publica ? Frm().edPubKeyring : Frm().edSecKeyring;
        QLineEdit* descripcion = c.Publica ? Frm().EdtNombrePubKeyring : Frm().EdtNombreSecKeyring;
        caja->clear();
        // Cleared again after emptying the box, so that the checks below see nothing but what the
        // click brings about.
        dialogs->History.clear();
        const QString archivo = c.Archivo();
        // The answer must be queued before the click, which opens the dialog and takes it.
        dialogs->FileAnswers.push_back(archivo);
        (c.Publica ? Frm().BitBtn2 : Frm().BitBtn3)->click();
        EXPECT_EQ(caja->text(), archivo); // the path stays, also after an error
        EXPECT_EQ(descripcion->text(), c.Descripcion);
        EXPECT_EQ(descripcion->cursorPosition(), 0) << "the description shows its start";
        // Qt's dialog lists the patterns after the description: once.
        ASSERT_FALSE(dialogs->FileFilters.isEmpty());
        EXPECT_EQ(dialogs->FileFilters.last(),
                  "PGP Keyring Files (*.pkr *.PKR *.skr *.SKR *.pgp *.PGP *.gpg *.GPG "
                  "*.asc *.ASC)");
        // Just the error messages: the history also holds the file dialog.
        const QStringList errores = Mostrados("ShowException");
        if (c.Error.isEmpty())
            EXPECT_TRUE(errores.isEmpty()) << errores.join(" | ").toStdString();
        else if (c.Error == "*")
            EXPECT_EQ(errores.size(), 1);
        else
            EXPECT_EQ(errores, QStringList{c.Error});
        // The dialog is titled with the label's caption.
        ASSERT_FALSE(dialogs->History.isEmpty());
        // The file dialog comes first in the history, as an error can only follow the choice of a
        // file.
        EXPECT_EQ(dialogs->History.first().Text, c.Publica ? "Llave Pública Receptor" : "Llave Privada Emisor");
    }
}

TEST_F(KeyringsTest, TheChosenKeyGivesWayToItsSubkeyAndLaterKeysStayAsLoaded)
{
    TArchivos a;
    // The order matters: the sign-only key becomes index 0, the RSA key 1 and the Ed key 2.
    dialogs->FileAnswers.push_back(a.Juntos({"signonly.gpg", "rsa.gpg", "ed.gpg"}, "tres.gpg"));
    Frm().BitBtn2->click();
    TElPGPKeyring* r = Frm().PGPKeyringEncr;
    // Fatal, because the checks below index the three keys.
    ASSERT_EQ(r->PublicCount(), 3);
    EXPECT_TRUE(Frm().EdtNombrePubKeyring->text().startsWith("RSA Receptor"));
    EXPECT_TRUE(r->PublicKey(0)->Enabled()); // passed over, not changed
    // The RSA key is the first that can receive, so it is the one chosen: its primary key is
    // switched off and its subkey stays on, which leaves the subkey to encrypt with.
    EXPECT_FALSE(r->PublicKey(1)->Enabled());
    EXPECT_TRUE(r->PublicKey(1)->Subkey(0)->Enabled());
    EXPECT_TRUE(r->PublicKey(2)->Enabled()); // after the chosen one: not looked at
    EXPECT_TRUE(r->PublicKey(2)->Subkey(0)->Enabled());
}

TEST_F(KeyringsTest, EncriptarSwitchesTheEightKeyringControls)
{
    const QList<QWidget*> controles{Frm().edPubKeyring, Frm().edSecKeyring, Frm().BitBtn2, Frm().BitBtn3,
                                    Frm().EdtNombrePubKeyring, Frm().EdtNombreSecKeyring, Frm().Label5, Frm().Label6};
    // The expected state starts at false because the box is ticked when the screen opens: the
    // first click clears it and disables all the controls, the second brings them back.
    for (bool marcado : {false, true}) {
        Frm().chkPgp->click();
        EXPECT_EQ(Frm().chkPgp->isChecked(), marcado);
        for (QWidget* w : controles)
            EXPECT_EQ(w->isEnabled(), marcado) << w->objectName().toStdString();
    }
}

TEST_F(KeyringsTest, AKeyTypedInAKeyringBoxOpensItsDialog)
{
    dialogs->FileAnswers.push_back(QString()); // cancelled
    QKeyEvent tecla(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // sendEvent delivers the key at once, so the dialog has already been answered when it returns.
    QCoreApplication::sendEvent(Frm().edSecKeyring, &tecla);
    EXPECT_EQ(Mostrados("OpenFile"), QStringList{"Llave Privada Emisor"});
    // The typed letter must not reach the box, and a cancelled dialog leaves it empty.
    EXPECT_TRUE(Frm().edSecKeyring->text().isEmpty());
}

} // namespace
