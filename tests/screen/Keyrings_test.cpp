// Choosing keyring files on the screen: the key description, the enabled
// marks and the errors, over keyrings that GnuPG made.
#include "GnuPG.h"
#include "ScreenFixture.h"

#include "platform/pgp/TElPGPKeyring.h"
#include "screen/UNmIcCrv.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// One GnuPG home with every kind of key the table needs, made once.
struct TLlaves {
    TGnuPG gpg;
    QString rsa, dsa, ecc, ed, soloFirma, segunda, sinUid;

    TLlaves()
    {
        rsa = gpg.NewKey(QStringLiteral("Receptor RSA <rsa@corvantina.test>"), QStringLiteral("rsa2048"),
                         QStringLiteral("sign"), QStringLiteral("rsa2048"));
        dsa = gpg.NewKey(QStringLiteral("Receptor DSA <dsa@corvantina.test>"), QStringLiteral("dsa2048"),
                         QStringLiteral("sign"), QStringLiteral("elg2048"));
        ecc = gpg.NewKey(QStringLiteral("Receptor P256 <p256@corvantina.test>"), QStringLiteral("nistp256"),
                         QStringLiteral("sign"), QStringLiteral("nistp256"));
        ed = gpg.NewKey(QStringLiteral("Receptor Ed <ed@corvantina.test>"), QStringLiteral("ed25519"),
                        QStringLiteral("sign"), QStringLiteral("cv25519"));
        soloFirma = gpg.NewKey(QStringLiteral("Solo Firma <firma@corvantina.test>"), QStringLiteral("rsa2048"),
                               QStringLiteral("sign"));
        segunda = gpg.NewKey(QStringLiteral("Segunda <segunda@corvantina.test>"), QStringLiteral("rsa2048"),
                             QStringLiteral("sign"), QStringLiteral("rsa2048"));
        sinUid = gpg.NewKey(QStringLiteral("Sin Nombre <sin@corvantina.test>"), QStringLiteral("rsa2048"),
                            QStringLiteral("sign"), QStringLiteral("rsa2048"));
    }

    // Public keys in this order (gpg exports in its own).
    QString Juntos(const QStringList& fprs, const QString& archivo)
    {
        QByteArray todo;
        for (const QString& f : fprs)
            todo += gpg.Run({QStringLiteral("--export"), f});
        return gpg.WriteFile(archivo, todo);
    }

    // The key without its user ID and the user ID's certifications.
    QString SinNombre()
    {
        QList<TPaquete> fuera;
        bool trasUid = false;
        for (const TPaquete& p : Paquetes(gpg.Run({QStringLiteral("--export"), sinUid}))) {
            if (p.Tag == 13)
                trasUid = true;
            else if (p.Tag != 2)
                trasUid = false;
            if (!trasUid)
                fuera << p;
        }
        return gpg.WriteFile(QStringLiteral("sinuid.pgp"), Unir(fuera));
    }

    // A user ID before the key it belongs to.
    QString FueraDeOrden()
    {
        QList<TPaquete> p = Paquetes(gpg.Run({QStringLiteral("--export"), rsa}));
        for (int i = 0; i < p.size(); ++i)
            if (p[i].Tag == 13) {
                p.move(i, 0);
                break;
            }
        return gpg.WriteFile(QStringLiteral("desorden.pgp"), Unir(p));
    }
};

TLlaves& Llaves()
{
    static TLlaves llaves;
    return llaves;
}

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
    TLlaves& k = Llaves();
    struct TCaso {
        const char* Nombre;
        bool Publica;
        std::function<QString()> Archivo;
        QString Descripcion;
        QString Error; // exact; "*" any non-empty text
    };
    const QString rsaDesc = QStringLiteral("Receptor RSA <rsa@corvantina.test> (RSA 2048bit) - Subkey (RSA 2048bit)");
    const std::vector<TCaso> casos = {
        {"RSA with an RSA subkey, binary", true, [&] { return k.gpg.ExportPublic({k.rsa}, "rsa.gpg"); }, rsaDesc, {}},
        {"the same armoured", true, [&] { return k.gpg.ExportPublic({k.rsa}, "rsa.asc", true); }, rsaDesc, {}},
        {"DSA with Elgamal", true, [&] { return k.gpg.ExportPublic({k.dsa}, "dsa.pkr"); },
         "Receptor DSA <dsa@corvantina.test> (DSA 2048bit) - Subkey (Elgamal (encrypt-only) 2048bit)", {}},
        {"ECDSA with ECDH", true, [&] { return k.gpg.ExportPublic({k.ecc}, "ecc.pgp"); },
         "Receptor P256 <p256@corvantina.test> (ECDSA 256bit) - Subkey (ECDH 256bit)", {}},
        {"EdDSA with Curve25519", true, [&] { return k.gpg.ExportPublic({k.ed}, "ed.pgp"); },
         "Receptor Ed <ed@corvantina.test> (Unknown 255bit) - Subkey (ECDH 255bit)", {}},
        {"two receivers: the first is described", true,
         [&] { return k.Juntos({k.segunda, k.rsa}, "dos.pgp"); },
         "Segunda <segunda@corvantina.test> (RSA 2048bit) - Subkey (RSA 2048bit)", {}},
        {"a sign-only receiver is not valid", true, [&] { return k.gpg.ExportPublic({k.soloFirma}, "firma.pgp"); },
         {}, "'Llave Pública Receptor' No es válida. Verifique."},
        {"a key without user ID", true, [&] { return k.SinNombre(); }, "<no name> (RSA 2048bit) - Subkey (RSA 2048bit)",
         {}},
        {"packets out of order", true, [&] { return k.FueraDeOrden(); }, {}, Secuencia},
        {"a missing file", true, [&] { return k.gpg.Home() + "/no-existe.pgp"; }, {}, "*"},
        {"secret RSA keyring", false, [&] { return k.gpg.ExportSecret({k.rsa}, "rsa.skr"); }, rsaDesc, {}},
        {"secret keyring armoured", false, [&] { return k.gpg.ExportSecret({k.ecc}, "ecc.asc", true); },
         "Receptor P256 <p256@corvantina.test> (ECDSA 256bit) - Subkey (ECDH 256bit)", {}},
        {"a secret keyring without secret keys", false, [&] { return k.gpg.ExportPublic({k.rsa}, "pub.skr"); }, {},
         "'Llave Privada Emisor' No es válida. Verifique."},
        {"secret packets out of order", false, [&] { return k.FueraDeOrden(); }, {}, Secuencia},
    };
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Nombre);
        dialogs->History.clear();
        QLineEdit* caja = c.Publica ? Frm().edPubKeyring : Frm().edSecKeyring;
        QLineEdit* descripcion = c.Publica ? Frm().EdtNombrePubKeyring : Frm().EdtNombreSecKeyring;
        caja->clear();
        dialogs->History.clear();
        const QString archivo = c.Archivo();
        dialogs->FileAnswers.push_back(archivo);
        (c.Publica ? Frm().BitBtn2 : Frm().BitBtn3)->click();
        EXPECT_EQ(caja->text(), archivo); // the path stays, also after an error
        EXPECT_EQ(descripcion->text(), c.Descripcion);
        const QStringList errores = Mostrados("ShowException");
        if (c.Error.isEmpty())
            EXPECT_TRUE(errores.isEmpty()) << errores.join(" | ").toStdString();
        else if (c.Error == "*")
            EXPECT_EQ(errores.size(), 1);
        else
            EXPECT_EQ(errores, QStringList{c.Error});
        // The dialog is titled with the label's caption.
        ASSERT_FALSE(dialogs->History.isEmpty());
        EXPECT_EQ(dialogs->History.first().Text, c.Publica ? "Llave Pública Receptor" : "Llave Privada Emisor");
    }
}

TEST_F(KeyringsTest, TheChosenKeyGivesWayToItsSubkeyAndLaterKeysStayAsLoaded)
{
    TLlaves& k = Llaves();
    dialogs->FileAnswers.push_back(k.Juntos({k.soloFirma, k.rsa, k.segunda}, "tres.pgp"));
    Frm().BitBtn2->click();
    TElPGPKeyring* r = Frm().PGPKeyringEncr;
    ASSERT_EQ(r->PublicCount(), 3);
    EXPECT_TRUE(Frm().EdtNombrePubKeyring->text().startsWith("Receptor RSA"));
    EXPECT_TRUE(r->PublicKey(0)->Enabled()); // passed over, not changed
    EXPECT_FALSE(r->PublicKey(1)->Enabled());
    EXPECT_TRUE(r->PublicKey(1)->Subkey(0)->Enabled());
    EXPECT_TRUE(r->PublicKey(2)->Enabled()); // after the chosen one: not looked at
    EXPECT_TRUE(r->PublicKey(2)->Subkey(0)->Enabled());
}

TEST_F(KeyringsTest, EncriptarSwitchesTheEightKeyringControls)
{
    const QList<QWidget*> controles{Frm().edPubKeyring, Frm().edSecKeyring, Frm().BitBtn2, Frm().BitBtn3,
                                    Frm().EdtNombrePubKeyring, Frm().EdtNombreSecKeyring, Frm().Label5, Frm().Label6};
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
    QCoreApplication::sendEvent(Frm().edSecKeyring, &tecla);
    EXPECT_EQ(Mostrados("OpenFile"), QStringList{"Llave Privada Emisor"});
    EXPECT_TRUE(Frm().edSecKeyring->text().isEmpty());
}

} // namespace
