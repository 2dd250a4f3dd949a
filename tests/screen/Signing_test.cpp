// Signed runs of the screen on the real server: the "Firmar" choice, the
// sender key's check and passphrase before the run, and messages that
// GnuPG verifies as the sender's.
#include "ScreenFixture.h"
#include "support/GnuPGKeys.h"

#include "framework/TFrmFormaProcesos.h"
#include "screen/UNmIcCrv.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

const GnuPGKeys& K() { return GnuPGKeys::Get(); }

// Moves ZENTAR_HOME into the test's temporary folder, so the Textos.ini the screen reads is the
// one a test wrote with Textos. Preparar brings the screen to the point just before Aceptar. The
// tests then queue the passphrase answer, run, and read what was asked or shown from the dialog
// history.
class SigningTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        // Read before the override below. qgetenv gives a null array for an unset variable, which
        // lets TearDown tell unset from set but empty.
        savedHome = qgetenv("ZENTAR_HOME");
        qputenv("ZENTAR_HOME", tmp.filePath("zentar").toLocal8Bit());
        QDir().mkpath(tmp.filePath("zentar/Version"));
    }
    void TearDown() override
    {
        ScreenFixture::TearDown();
        if (savedHome.isNull())
            qunsetenv("ZENTAR_HOME");
        else
            qputenv("ZENTAR_HOME", savedHome);
    }
    // Writes the bytes as they come, so each caller chooses the encoding and line ends. Opening
    // for writing truncates an earlier file.
    void Textos(const QByteArray& contenido)
    {
        QFile f(tmp.filePath("zentar/Version/Textos.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contenido);
    }
    // The receiver's keyring and the sender's, signing switched on.
    void Preparar(const QString& emisor)
    {
        // The ASSERT lines below leave just this helper when they fail; the calling test goes on.
        // Each file answer is queued before the click that opens its dialog.
        AbrirPantalla();
        Fechas(QStringLiteral("01/01/2024"), QStringLiteral("31/03/2024"));
        SinMovimientosEnError();
        dialogs->FileAnswers.push_back(K().File("rsa.asc"));
        Frm().BitBtn2->click();
        dialogs->FileAnswers.push_back(K().File(emisor + "-sec.gpg"));
        Frm().BitBtn3->click();
        ASSERT_FALSE(Frm().EdtNombreSecKeyring->text().isEmpty());
        // Triggering flips the item, so it is done when the item starts unchecked; otherwise it
        // would switch signing off.
        if (!Frm().MnuFirmar->isChecked())
            Frm().MnuFirmar->trigger();
        ASSERT_TRUE(Frm().Firmar());
        carpeta = ElegirCarpeta();
    }
    QStringList Preguntas() const
    {
        QStringList out;
        // Covers all runs of the current screen, since the history accumulates. Type 1 adds " (sin
        // eco)", so one string comparison checks both the wording and that the input was hidden.
        for (const auto& s : dialogs->History)
            if (s.Kind == QLatin1String("InputQuery"))
                out << s.Text + (s.Type == 1 ? " (sin eco)" : "");
        return out;
    }
    QByteArray savedHome;
    QString carpeta;
};

TEST_F(SigningTest, TheMenuItemStartsAsTextosIniSaysAndChangesForTheSession)
{
    // The section name is given as byte F3 and as bytes C3 B3, both meaning "ó", so either
    // encoding must be recognised. The second of those rows also has a lower-case key and blanks
    // around the equals sign. The last row shows that the key counts in its own section alone.
    const struct {
        const char* name;
        QByteArray ini; // empty: no file
        bool checked;
    } cases[] = {
        {"no file", QByteArray(), false},
        {"Firmar=1, Windows-1252", "[Procesos]\r\nNumMaxHilos=4\r\n[Protecci\xF3n]\r\nFirmar=1\r\n", true},
        {"Firmar=1, UTF-8 with BOM", "\xEF\xBB\xBF[Protecci\xC3\xB3n]\r\nfirmar = 1\r\n", true},
        {"Firmar=0", "[Protecci\xF3n]\r\nFirmar=0\r\n", false},
        {"another section", "[Procesos]\r\nFirmar=1\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary folder outlives a case, so the previous row's file would otherwise decide
        // the "no file" result.
        QFile::remove(tmp.filePath("zentar/Version/Textos.ini"));
        if (!c.ini.isEmpty())
            Textos(c.ini);
        AbrirPantalla();
        QAction* item = Frm().findChild<QAction*>("MnuFirmar");
        ASSERT_EQ(item, Frm().MnuFirmar);
        EXPECT_EQ(item->text(), "Firmar");
        EXPECT_TRUE(item->isCheckable());
        EXPECT_TRUE(Frm().MnuProceso->actions().contains(item));
        EXPECT_EQ(item->isChecked(), c.checked);
        EXPECT_EQ(Frm().Firmar(), c.checked);
        // Two triggers: the first must give the opposite of the starting state, the second must
        // bring it back.
        item->trigger();
        EXPECT_EQ(Frm().Firmar(), !c.checked);
        item->trigger();
        EXPECT_EQ(Frm().Firmar(), c.checked);
        // The qualified calls rebuild the base fixture without running this class's overrides.
        // ZENTAR_HOME stays redirected and savedHome keeps the value from before the test.
        ScreenFixture::TearDown();
        ScreenFixture::SetUp();
    }
}

TEST_F(SigningTest, ASignedRunAsksThePassphraseOnceAndGnuPGVerifiesEveryFileAsTheSenders)
{
    Preparar("protegida");
    dialogs->InputAnswers.push_back(GnuPGKeys::Passphrase);
    Aceptar();

    EXPECT_TRUE(Mostrados("ShowException").isEmpty()) << Mostrados("ShowException").join('\n').toStdString();
    EXPECT_EQ(Preguntas(), QStringList({"Llave Privada Emisor|Frase de paso de la llave 'Emisor Protegido "
                                        "<protegida@example.com>' (" + K().Fingerprint("protegida") + ") (sin eco)"}));
    const QStringList nombres = Frm().ArchivosProducidos();
    ASSERT_EQ(nombres.size(), 3);
    // Decrypting needs the receiver's secret key and checking the signature needs the sender's
    // key, so this home holds both.
    const QString home = K().HomeWithSecrets({"rsa-sec.gpg", "protegida.gpg"});
    for (const QString& n : nombres) {
        SCOPED_TRACE(n.toStdString());
        EXPECT_FALSE(QFile::exists(carpeta + n));
        // Status lines go to descriptor 2 beside the readable messages. Both can then be searched
        // in r.err, while r.out holds the decrypted text.
        const GpgRun r = RunGpg(home, {"--status-fd", "2", "--decrypt", carpeta + n + ".pgp"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Good signature from \"Emisor Protegido <protegida@example.com>\""));
        EXPECT_TRUE(r.err.contains("[GNUPG:] VALIDSIG " + K().Fingerprint("protegida").toLatin1()));
        EXPECT_TRUE(r.out.endsWith("\r\n"));
    }
    // The passphrase is in no file the run left (logs, listings, messages).
    const QByteArray frase = QByteArray(GnuPGKeys::Passphrase);
    // The same phrase as UTF-16 code units, two bytes each, in case a file holds it as a QString
    // keeps it in memory. The array copies the bytes before the temporary string goes away.
    const QByteArray frase16 = QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(frase).utf16()),
                                          QString::fromUtf8(frase).size() * 2);
    QDirIterator todo(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int archivos = 0;
    while (todo.hasNext()) {
        const QByteArray bytes = ReadBytes(todo.next());
        ++archivos;
        EXPECT_FALSE(bytes.contains(frase) || bytes.contains(frase16)) << todo.filePath().toStdString();
    }
    // Guards the scan itself: an empty walk would pass without having looked at anything. The
    // three messages alone reach this count.
    EXPECT_GE(archivos, 3);

    // A second run asks again.
    dialogs->InputAnswers.push_back(GnuPGKeys::Passphrase);
    Aceptar();
    // One question from each run, as the first is still in the history.
    EXPECT_EQ(Preguntas().size(), 2);
}

TEST_F(SigningTest, ASenderKeyThatCannotSignOrAPassphraseThatIsMissingOrWrongStopsTheRunBeforeIt)
{
    // In the last three rows the queued answer is a cancel, yet the expected error names the key's
    // state and not the missing passphrase.
    const struct {
        const char* name;
        const char* sender;
        QString answer; // null: the dialog is cancelled
        QString error;
    } cases[] = {
        {"wrong passphrase", "protegida", QStringLiteral("otra frase"),
         QStringLiteral("La frase de paso de la llave del emisor no es válida")},
        {"cancelled", "protegida", QString(), QStringLiteral("No se indicó la frase de paso de la llave del emisor.")},
        {"sign-incapable", "sinfirma", QString(),
         "La llave del emisor 'Sin Firma <sinfirma@example.com>' (" + K().Fingerprint("sinfirma") +
             ") no puede firmar: ni ella ni sus subllaves sirven para firmar."},
        {"expired", "vencida", QString(),
         "La llave del emisor 'Emisor Vencido <vencida@example.com>' (" + K().Fingerprint("vencida") +
             ") no puede firmar: está vencida."},
        {"revoked", "revocada", QString(),
         "La llave del emisor 'Emisor Revocado <revocada@example.com>' (" + K().Fingerprint("revocada") +
             ") no puede firmar: está revocada."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Preparar(c.sender);
        const QString descripcion = Frm().EdtNombreSecKeyring->text();
        dialogs->InputAnswers.push_back(c.answer);
        int procesados = 0;
        // Counts the "Procesar" calls that reach the server. The lambda holds a reference to a
        // local of this loop pass, so it is cleared before the pass ends.
        revisar = [&procesados](const QString& funcion, QVector<Variant>&, Variant&) {
            if (funcion == QLatin1String("Procesar"))
                ++procesados;
        };
        Aceptar();
        EXPECT_EQ(Mostrados("ShowException"), QStringList{c.error});
        // The wrong phrase typed in the first row must not be echoed in the error.
        EXPECT_FALSE(Mostrados("ShowException").join(' ').contains("otra frase"));
        EXPECT_EQ(procesados, 0) << "the run never started";
        EXPECT_TRUE(QDir(carpeta).isEmpty());
        EXPECT_EQ(Frm().EdtNombreSecKeyring->text(), descripcion) << "the description stays";
        revisar = nullptr;
        ScreenFixture::TearDown();
        ScreenFixture::SetUp();
    }
}

} // namespace
