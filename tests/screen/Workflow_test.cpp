// Whole runs of the screen on the real server: download, encryption checked
// by GnuPG, the outcome, and the failures at each step.
#include "ScreenFixture.h"
#include "support/Eventually.h"
#include "support/GnuPGKeys.h"

#include "diagnostics/uTovDevLog.h"
#include "platform/CodePage.h"
#include "platform/Gauges.h"
#include "platform/OutputFiles.h"
#include "platform/ShownTexts.h"
#include "process/UEstProc.h"
#include "process/uTovProcesoClient.h"
#include "screen/DNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include "platform/TextPieces.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cerrno>

namespace {

// A file that cannot be opened reads as empty, the same as a file without contents.
QByteArray Leer(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const GnuPGKeys& K() { return GnuPGKeys::Get(); }

// GnuPG on a home holding the receiver's secret key.
QByteArray Gpg(const QStringList& args)
{
    // A non-zero exit is recorded as a failure but does not stop the caller, which still receives
    // the output.
    const GpgRun r = RunGpg(K().HomeWithSecrets({"rsa-sec.gpg"}), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// Watches the traffic between screen and server through the revisar hook. Each answered call is
// noted, downloaded texts are kept by file name, and then the test's own extra hook may alter the
// answer before the screen sees it. Tests compare the destination folder with the kept texts
// through Esperado, and read the final message through Resultado.
class WorkflowTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        // Every Generic call the server answered, and each file's text as it
        // was downloaded.
        revisar = [this](const QString& funcion, QVector<Variant>& args, Variant& resultado) {
            // Held until the hook returns, so also while extra runs. The mutex is not recursive:
            // an extra that called Llamadas or Esperado would block on itself.
            QMutexLocker lock(&mtx);
            llamadas << funcion;
            // A result of "0" marks a successful download. The request carries the file name at
            // index 1, and the reply carries the text at index 1.
            if (funcion == QLatin1String("DescargarArchivo") && VarToStr(resultado) == QLatin1String("0")) {
                Variant pedido = args[0];
                Variant& respuesta = args[1];
                // A file the server reads as it sends: read here once, sent as the text.
                if (const TextSourcePtr fuente = TextSourceOf(respuesta[1]))
                    respuesta[1] = ReadWholeText(*fuente);
                // Kept before extra runs. A text that extra changes is therefore not what Esperado
                // returns, and a download that extra turns into a failure is still recorded here.
                descargados.insert(VarToStr(pedido[1]), VarToStr(respuesta[1]));
            }
            if (extra)
                extra(funcion, args, resultado);
        };
        AbrirPantalla();
        Fechas(QStringLiteral("01/01/2024"), QStringLiteral("31/03/2024"));
    }

    void Llaves()
    {
        // The answers wait in a queue, so each must be pushed before its button is clicked: the
        // receiver's keyring first, then the sender's.
        dialogs->FileAnswers.push_back(K().File("rsa.asc"));
        Frm().BitBtn2->click();
        dialogs->FileAnswers.push_back(K().File("ecc-sec.gpg"));
        Frm().BitBtn3->click();
        ASSERT_FALSE(Frm().EdtNombrePubKeyring->text().isEmpty());
        ASSERT_FALSE(Frm().EdtNombreSecKeyring->text().isEmpty());
    }

    QStringList EnCarpeta(const QString& carpeta) const
    {
        // Folders and hidden entries are listed too, so a leftover staging folder or temporary
        // file makes an exact comparison fail.
        return QDir(carpeta).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    // What the server sent for a file, as the screen must write it.
    QByteArray Esperado(const QString& nombre)
    {
        // Converts the characters but not the line ends. The comparison therefore also relies on
        // the server having sent complete CR LF lines. An unknown name gives an empty result.
        QMutexLocker lock(&mtx);
        return ToCodePage(descargados.value(nombre));
    }

    QStringList Llamadas()
    {
        QMutexLocker lock(&mtx);
        return llamadas;
    }

    QString Resultado() const
    {
        // Walks from the newest entry back and stops at the first message box, skipping other
        // kinds such as input or folder dialogs. Without a message the result is empty.
        const auto h = dialogs->History;
        for (auto it = h.rbegin(); it != h.rend(); ++it)
            if (it->Kind == QLatin1String("MessageDlg") || it->Kind == QLatin1String("ShowMessage"))
                return it->Text;
        return QString();
    }

    // The file list of the run's reply, as the server sent it, changed.
    void CambiarLista(std::function<QString(const QString&)> cambiar)
    {
        // Replaces any earlier extra. The list is the text at index 1 of the "Procesar" reply,
        // with names separated by CR LF. The reply is copied out, changed and stored back, because
        // the screen reads it from args[1].
        extra = [cambiar](const QString& funcion, QVector<Variant>& args, Variant&) {
            if (funcion != QLatin1String("Procesar"))
                return;
            Variant respuesta = args[1];
            respuesta[1] = cambiar(VarToStr(respuesta[1]));
            args[1] = respuesta;
        };
    }

    // The run's staging folder in the destination; empty when there is none.
    static QString CarpetaPreparacion(const QString& carpeta)
    {
        // The name begins with a dot, so the Hidden filter is needed to find it.
        const QStringList encontradas = QDir(carpeta).entryList({".ZNmIcCrv-preparacion-*"},
                                                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_LE(encontradas.size(), 1) << encontradas.join(",").toStdString();
        // The result has no final slash. The destination passed in must end with one, as the name
        // is appended directly.
        return encontradas.isEmpty() ? QString() : carpeta + encontradas[0];
    }

    // A run without failures into the same folder: every message made, and
    // the staging folders earlier runs left removed and named in the log.
    void SiguienteEjecucionLimpia(const QString& carpeta, const QStringList& anteriores)
    {
        // Without this the failure injected by the calling test would happen again.
        extra = nullptr;
        Aceptar();
        EXPECT_TRUE(Resultado().startsWith("Proceso terminado Exitosamente\r")) << Resultado().toStdString();
        QStringList esperados;
        for (const QString& n : Frm().ArchivosProducidos())
            esperados << n + ".pgp";
        esperados.sort();
        // An exact match of the whole folder: one message per file and nothing else, so the
        // earlier staging folder must be gone.
        EXPECT_EQ(EnCarpeta(carpeta), esperados);
        QStringList avisos;
        // The removal notices are read from the process log's error dataset, row by row, and
        // joined so that their position does not matter.
        TClientDataSet* log = Frm().govProceso()->ovLog()->ovLogErrores()->cdsErrores();
        for (int i = 0; i < log->RecordCount(); ++i)
            avisos << log->FieldByName(TovLogErrores::CampoMensaje)->ValueAt(i).ToString();
        for (const QString& a : anteriores)
            EXPECT_TRUE(
                avisos.join("\n").contains("Se eliminó la carpeta de preparación de una ejecución anterior: " + a))
                << avisos.join("\n").toStdString();
    }

    // Guards llamadas and descargados, which the hook fills while the test reads them through
    // Llamadas and Esperado.
    QMutex mtx;
    QStringList llamadas;
    // Holds the last text sent under each name; a later run that downloads the same name replaces
    // it.
    QMap<QString, QString> descargados;
    // Runs inside revisar with mtx locked, after the call has been recorded. Empty means that
    // answers pass unchanged.
    TRevisarRespuesta extra;
};

TEST_F(WorkflowTest, AFullRunLeavesOnlyMessagesThatGnuPGDecryptsToTheServersLines)
{
    SinMovimientosEnError();
    Llaves();
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    EXPECT_TRUE(Resultado().startsWith("Proceso terminado Exitosamente\rTiempo de Ejecución: ")) << Resultado().toStdString();
    EXPECT_FALSE(Frm().BtnErrors->isEnabled());
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 0");
    // A clean run asks the shell once to open the destination folder.
    ASSERT_EQ(shell->Requests.size(), 1);
    EXPECT_EQ(shell->Requests[0].Path, carpeta);

    const QStringList nombres = Frm().ArchivosProducidos();
    ASSERT_EQ(nombres.size(), 3);
    // The produced names come in the server's order and the folder listing by name, so the
    // expected list is sorted before comparing.
    QStringList esperados;
    for (const QString& n : nombres)
        esperados << n + ".pgp";
    esperados.sort();
    EXPECT_EQ(EnCarpeta(carpeta), esperados);
    EXPECT_TRUE(Llamadas().contains("EliminarArchivos"));

    // Takes the key id of the first subkey from the colon listing. The text after "\nsub:" begins
    // with validity, length and algorithm at positions 0 to 2, and the id is at position 3. It has
    // 16 hexadecimal digits, which the next check confirms before the id is used.
    const QString idReceptor =
        QString(Gpg({"--with-colons", "--list-keys", K().Fingerprint("rsa")})).section("\nsub:", 1).section(':', 3, 3);
    ASSERT_EQ(idReceptor.size(), 16);
    for (const QString& n : nombres) {
        SCOPED_TRACE(n.toStdString());
        const QString pgp = carpeta + n + ".pgp";
        const QByteArray texto = Leer(pgp);
        // The armor may use either line end; the decrypted text below may not.
        EXPECT_TRUE(texto.startsWith("-----BEGIN PGP MESSAGE-----\r\nVersion: EldoS OpenPGPBlackbox\r\n") ||
                    texto.startsWith("-----BEGIN PGP MESSAGE-----\nVersion: EldoS OpenPGPBlackbox\n"));
        const QByteArray plano = Gpg({"--decrypt", pgp});
        EXPECT_EQ(plano, Esperado(n));
        EXPECT_TRUE(plano.endsWith("\r\n"));
        // Equal counts mean that no LF stands without its CR. The next line makes sure there are
        // enough lines for this to mean something.
        EXPECT_EQ(plano.count("\n"), plano.count("\r\n"));
        EXPECT_GT(plano.count("\r\n"), 10);
        // One session key, for the receiver's subkey; the sender gets none.
        const QString paquetes = QString::fromUtf8(Gpg({"--list-packets", pgp}));
        // Counting the packets shows that there is no second recipient, which a successful
        // decryption alone would not reveal.
        EXPECT_EQ(paquetes.count(":pubkey enc packet:"), 1);
        EXPECT_TRUE(paquetes.contains("keyid " + idReceptor)) << paquetes.toStdString();
    }
}

TEST_F(WorkflowTest, WithoutEncryptionTheFilesStayPlainWithCrLfLines)
{
    SinMovimientosEnError();
    // The box starts checked, so one click turns encryption off, and no keyring has to be loaded.
    Frm().chkPgp->click();
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    EXPECT_TRUE(Resultado().startsWith("Proceso terminado Exitosamente\r")) << Resultado().toStdString();
    const QStringList nombres = Frm().ArchivosProducidos();
    ASSERT_EQ(nombres.size(), 3);
    QStringList ordenados = nombres;
    ordenados.sort();
    EXPECT_EQ(EnCarpeta(carpeta), ordenados);
    for (const QString& n : nombres) {
        const QByteArray bytes = Leer(carpeta + n);
        EXPECT_EQ(bytes, Esperado(n));
        EXPECT_TRUE(bytes.endsWith("\r\n"));
    }
}

TEST_F(WorkflowTest, MovementsInErrorEndWithErrorsAndTheErrorReportHoldsTheServersMessages)
{
    Llaves();
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    EXPECT_TRUE(Resultado().startsWith("Proceso terminado con errores.\rTiempo de Ejecución: ")) << Resultado().toStdString();
    EXPECT_TRUE(Frm().BtnErrors->isEnabled());
    // The run listed its files all the same: they are downloaded and encrypted.
    for (const QString& n : Frm().ArchivosProducidos())
        EXPECT_TRUE(QFile::exists(carpeta + n + ".pgp")) << n.toStdString();
    // A run with errors does not open the destination folder, although its files are there.
    EXPECT_TRUE(shell->Requests.isEmpty());

    Frm().BtnErrors->click();
    ASSERT_EQ(dialogs->PreviewTitles.size(), 1);
    EXPECT_EQ(dialogs->PreviewTitles[0], "Reporte de Errores");
    // The report lists the server's messages of the movements in error.
    QProcess texto;
    // The dash sends the text to standard output. The wait has no time limit, so the output is
    // complete when it is read.
    texto.start("pdftotext", {dialogs->VistasPdf.at(0), "-"});
    texto.waitForFinished(-1);
    // Collapses line breaks and runs of blanks, so a message that the report wraps over two lines
    // is still counted.
    const QString reporte = QString::fromUtf8(texto.readAllStandardOutput()).simplified();
    // The expected number comes straight from the table: the movements of company 1 whose two
    // subaccounts both hold something other than "." or "0".
    const int enError = harness->ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1 AND SUB_CUE1 NOT IN "
                                           "('.', '0') AND SUB_CUE2 NOT IN ('.', '0')");
    // With zero movements in error the comparison below would hold without testing anything.
    ASSERT_GT(enError, 0);
    EXPECT_EQ(reporte.count("tiene las dos subcuentas asignadas"), enError) << reporte.left(2000).toStdString();
}

TEST_F(WorkflowTest, AFailedDownloadKeepsTheServersCopiesAndLeavesNoPlainFileInTheDestination)
{
    SinMovimientosEnError();
    Llaves();
    QString fallido;
    // The second file of the list fails.
    int pedidos = 0;
    extra = [&](const QString& funcion, QVector<Variant>& args, Variant& resultado) {
        // The counter moves just for downloads, because the first test short-circuits. With three
        // files, requests 1 and 3 pass and request 2 is altered.
        if (funcion != QLatin1String("DescargarArchivo") || ++pedidos != 2)
            return;
        Variant pedido = args[0];
        fallido = VarToStr(pedido[1]);
        // A failed answer is a non-zero result with the reason as the first element of the reply,
        // in place of the file's text.
        args[1] = VarArrayOf({QStringLiteral("No se encontró el archivo en el servidor")});
        resultado = 1;
    };
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    const QString resultado = Resultado();
    EXPECT_TRUE(resultado.startsWith("Proceso terminado con errores.\r")) << resultado.toStdString();
    EXPECT_TRUE(Frm().BtnErrors->isEnabled());
    // The server's copies may be deleted once every file has arrived; here one is missing, so they
    // must stay.
    EXPECT_FALSE(Llamadas().contains("EliminarArchivos"));
    EXPECT_TRUE(Frm().MotivosError().contains("No se encontró el archivo en el servidor"));
    EXPECT_TRUE(resultado.contains("No se encontró el archivo en el servidor")) << resultado.toStdString();
    // Nothing plain among the destination's files: the ones downloaded wait,
    // whole, in the run's staging folder, which the outcome names.
    const QStringList nombres = Frm().ArchivosProducidos();
    ASSERT_EQ(nombres.size(), 3);
    // Folders are left out of this listing on purpose, since the staging folder is expected to be
    // there.
    EXPECT_TRUE(QDir(carpeta).entryList(QDir::Files | QDir::Hidden).isEmpty());
    const QString preparacion = CarpetaPreparacion(carpeta);
    ASSERT_FALSE(preparacion.isEmpty());
    // Read, write and enter for the owner and nobody else. Qt reports the owner's rights twice, as
    // Owner and as User, when the current user owns the folder, so both sets are expected.
    EXPECT_EQ(QFileInfo(preparacion).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QStringList esperados;
    for (const QString& n : nombres)
        if (n != fallido) {
            esperados << n;
            EXPECT_EQ(Leer(preparacion + "/" + n), Esperado(n)) << n.toStdString();
        }
    esperados.sort();
    EXPECT_EQ(QDir(preparacion).entryList(QDir::Files, QDir::Name), esperados);
    for (const QString& n : esperados)
        EXPECT_TRUE(resultado.contains(n)) << resultado.toStdString();
    EXPECT_TRUE(resultado.contains("Archivos sin encriptar, guardados en " + preparacion + "/: "))
        << resultado.toStdString();

    SiguienteEjecucionLimpia(carpeta, {preparacion});
}

TEST_F(WorkflowTest, AnEncryptionFailureMidListLeavesTheRestInStagingAndLosesNothing)
{
    SinMovimientosEnError();
    Llaves();
    const QString carpeta = ElegirCarpeta();
    QString segundo;
    // A folder in the way of the second message makes its encryption fail.
    CambiarLista([&segundo, carpeta](const QString& lista) {
        segundo = lista.split(QStringLiteral("\r\n")).value(1);
        QDir().mkpath(carpeta + segundo + ".pgp");
        return lista;
    });
    Aceptar();

    const QString resultado = Resultado();
    EXPECT_TRUE(resultado.startsWith("Proceso terminado con errores.\r")) << resultado.toStdString();
    const QStringList nombres = Frm().ArchivosProducidos();
    ASSERT_EQ(nombres.size(), 3);
    ASSERT_EQ(nombres[1], segundo);
    // All the downloads succeeded, so the server's copies are deleted even though encryption
    // failed afterwards. From here the staging folder holds the texts that are still unencrypted.
    EXPECT_TRUE(Llamadas().contains("EliminarArchivos"));
    // First encrypted; the second and third whole in the staging folder,
    // none of them plain in the destination.
    EXPECT_TRUE(QFile::exists(carpeta + nombres[0] + ".pgp"));
    EXPECT_EQ(QDir(carpeta).entryList(QDir::Files | QDir::Hidden), QStringList{nombres[0] + ".pgp"});
    const QString preparacion = CarpetaPreparacion(carpeta);
    ASSERT_FALSE(preparacion.isEmpty());
    // The third file had nothing in its way and still stays unencrypted: the run stops encrypting
    // at the first failure, so there is also just one reason to report.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(Leer(preparacion + "/" + nombres[i]), Esperado(nombres[i])) << nombres[i].toStdString();
    QStringList restantes{nombres[1], nombres[2]};
    restantes.sort();
    EXPECT_EQ(QDir(preparacion).entryList(QDir::Files, QDir::Name), restantes);
    EXPECT_TRUE(resultado.contains("Archivos escritos: " + nombres[0] + ".pgp\r")) << resultado.toStdString();
    EXPECT_TRUE(resultado.contains("Archivos sin encriptar, guardados en " + preparacion + "/: " + nombres[1] + ", "
                                   + nombres[2]))
        << resultado.toStdString();
    ASSERT_EQ(Frm().MotivosError().size(), 1);
    EXPECT_TRUE(Frm().MotivosError()[0].contains(segundo)) << Frm().MotivosError()[0].toStdString();

    extra = nullptr;
    // The obstacle must go before the next run, or the same message would fail again.
    QDir(carpeta + segundo + ".pgp").removeRecursively();
    SiguienteEjecucionLimpia(carpeta, {preparacion});
}

TEST_F(WorkflowTest, ANameThatIsNotAPlainFileNameIsRefusedAndNothingIsWrittenOutside)
{
    SinMovimientosEnError();
    Frm().chkPgp->click();
    // Adds a fourth name that would climb out of the destination folder; the three real names stay
    // as they were.
    CambiarLista([](const QString& lista) { return lista + QStringLiteral("\r\n../FUERA.TXT"); });
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    EXPECT_TRUE(Resultado().startsWith("Proceso terminado con errores.\r")) << Resultado().toStdString();
    // A refused name counts as a file not received, so the server is not asked to delete its
    // copies.
    EXPECT_FALSE(Llamadas().contains("EliminarArchivos"));
    EXPECT_FALSE(QFile::exists(carpeta + "../FUERA.TXT"));
    const QStringList nombres = Frm().ArchivosProducidos();
    // The produced list keeps all four names as the server gave them, while the folder holds the
    // three that were accepted.
    ASSERT_EQ(nombres.size(), 4);
    EXPECT_EQ(EnCarpeta(carpeta).size(), 3);
}

TEST_F(WorkflowTest, ContentsAreWrittenWithCrLfLinesAndACharacterOutsideTheCodePageIsAnError)
{
    SinMovimientosEnError();
    Frm().chkPgp->click();
    QStringList contadores;
    int n = 0;
    extra = [&](const QString& funcion, QVector<Variant>& args, Variant&) {
        if (funcion != QLatin1String("DescargarArchivo"))
            return;
        // Read while the server's answer is being handled, so it shows the caption for the file in
        // progress and not the one left at the end.
        contadores << Frm().pnlDescarga->text();
        // One text for each download, in order: a last line without an end, mixed line ends with
        // an empty line, and a Greek letter that the code page lacks. The first must become
        // "uno\r\ndos\r\n"; the third must fail and leave no file.
        const QString contenidos[] = {QStringLiteral("uno\ndos"), QStringLiteral("tres\rcuatro\r\n\r\ncinco\r\n"),
                                      QStringLiteral("omega \u03A9")};
        Variant respuesta = args[1];
        // The texts kept in descargados were stored before this change, so the checks below use
        // literals and not Esperado.
        respuesta[1] = contenidos[n++ % 3];
        args[1] = respuesta;
    };
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    EXPECT_EQ(contadores, (QStringList{"Descargando Archivos (1 / 3 )", "Descargando Archivos (2 / 3 )",
                                       "Descargando Archivos (3 / 3 )"}));
    // isVisibleTo asks whether the panel would show if the form did, so the check works even when
    // the form is not on screen.
    EXPECT_FALSE(Frm().pnlDescarga->isVisibleTo(&Frm()));
    const QStringList nombres = Frm().ArchivosProducidos();
    ASSERT_EQ(nombres.size(), 3);
    EXPECT_EQ(Leer(carpeta + nombres[0]), "uno\r\ndos\r\n");
    EXPECT_EQ(Leer(carpeta + nombres[1]), "tres\r\ncuatro\r\n\r\ncinco\r\n");
    EXPECT_FALSE(QFile::exists(carpeta + nombres[2]));
    EXPECT_EQ(EnCarpeta(carpeta).size(), 2); // no temporary file left
    EXPECT_FALSE(Llamadas().contains("EliminarArchivos"));
    EXPECT_TRUE(Resultado().startsWith("Proceso terminado con errores.\r")) << Resultado().toStdString();
}

// A file that cannot be written says why, in the system's words.
TEST_F(WorkflowTest, AWriteThatFailsGivesTheSystemsReason)
{
    SinMovimientosEnError();
    Frm().chkPgp->click();
    const QString carpeta = ElegirCarpeta();
    QString segundo;
    // A folder where the second file goes: it cannot take the file's name.
    CambiarLista([&segundo, carpeta](const QString& lista) {
        // Made while "Procesar" is being answered, so the folder is in place before the file is
        // written.
        segundo = lista.split(QStringLiteral("\r\n")).value(1);
        QDir().mkpath(carpeta + segundo);
        return lista;
    });
    Aceptar();

    ASSERT_FALSE(segundo.isEmpty());
    // EISDIR is the system's error when a file would have to take the name of an existing folder.
    // The text is built from the code, so it follows the system's language.
    const QString esperado = "No se pudo escribir el archivo " + carpeta + segundo + ": " + SystemErrorText(EISDIR);
    EXPECT_TRUE(Frm().MotivosError().contains(esperado)) << Frm().MotivosError().join("|").toStdString();
    EXPECT_TRUE(Resultado().contains(esperado)) << Resultado().toStdString();
    EXPECT_FALSE(Llamadas().contains("EliminarArchivos"));
    // No temporary file stays beside the others.
    EXPECT_EQ(QDir(carpeta).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(WorkflowTest, ARunThatListsNoFileSucceedsWithoutDownloading)
{
    SinMovimientosEnError();
    Frm().chkPgp->click();
    // An empty list, as from a run that produced nothing. There is then nothing to download or
    // delete, yet the run succeeds and the folder is still opened.
    CambiarLista([](const QString&) { return QString(); });
    const QString carpeta = ElegirCarpeta();
    Aceptar();
    EXPECT_TRUE(Resultado().startsWith("Proceso terminado Exitosamente\r")) << Resultado().toStdString();
    EXPECT_FALSE(Llamadas().contains("DescargarArchivo"));
    EXPECT_FALSE(Llamadas().contains("EliminarArchivos"));
    EXPECT_TRUE(EnCarpeta(carpeta).isEmpty());
    ASSERT_EQ(shell->Requests.size(), 1);
    EXPECT_EQ(shell->Requests[0].Path, carpeta);
}

// The screen polls its progress by itself from the start of a run, every
// SegundosEntreConsultas seconds (0: only after "Actualizar", every 19.98 s),
// and once more at the end, so the gauge ends full in both cases.
TEST_F(WorkflowTest, TheProgressMovesByItselfAndTheGaugeEndsFull)
{
    SinMovimientosEnError();
    Frm().chkPgp->click();
    const QString carpeta = ElegirCarpeta();
    struct TCaso {
        int Segundos;
        bool Periodica;
        int IntervaloMs;
    };
    // With 2 seconds the timer must be running at the start with an interval of 2000 ms. With 0 it
    // must be stopped and hold its default interval.
    for (const TCaso& c : {TCaso{2, true, 2000}, TCaso{0, false, TEstTimer::IntervaloMs}}) {
        SCOPED_TRACE(c.Segundos);
        Frm().SegundosEntreConsultas = c.Segundos;
        // Starts as the opposite of what is expected, so the check fails if the handler below is
        // not called.
        bool activa = !c.Periodica;
        int intervalo = 0;
        auto antes = Frm().govProceso()->OnBeforeProceso;
        Frm().govProceso()->OnBeforeProceso = [&](QObject* s) {
            // The screen's own handler runs first, so the timer is read in the state that handler
            // leaves. The handler is put back after the run because this one refers to locals of
            // the loop.
            antes(s);
            activa = gEstTimer->FTimer->isActive();
            intervalo = gEstTimer->FTimer->interval();
        };
        // The share's answer waits, in its worker, for a poll the screen made
        // without any press of "Actualizar".
        std::atomic<int> posiciones{0};
        const auto conexion = QObject::connect(&TShownTexts::Instance(), &TShownTexts::Changed,
                                               [&](QLabel* l, const QString& t) {
                                                   // Positions that read "0 de" are skipped, so the
                                                   // count rises when the progress has really moved.
                                                   if (l == Frm().LblItemActual && !t.startsWith("0 de"))
                                                       ++posiciones;
                                               });
        bool visto = false;
        extra = [&](const QString& funcion, QVector<Variant>&, Variant&) {
            // Waits in the periodic case alone. With 0 seconds no poll is due before the end, so
            // waiting would just use up the time limit.
            if (funcion == QLatin1String("Procesar") && c.Periodica)
                visto = Eventually([&] { return posiciones.load() > 0; });
        };
        Aceptar();
        QObject::disconnect(conexion);
        Frm().govProceso()->OnBeforeProceso = antes;
        extra = nullptr;

        EXPECT_EQ(activa, c.Periodica);
        EXPECT_EQ(intervalo, c.IntervaloMs);
        EXPECT_EQ(visto, c.Periodica);
        // An empty gauge would also have progress equal to its maximum, 0 and 0, so the maximum
        // must be above zero first.
        ASSERT_GT(Frm().GgePorProc->MaxValue(), 0);
        EXPECT_EQ(Frm().GgePorProc->Progress(), Frm().GgePorProc->MaxValue());
        const QString total = QString::number(Frm().GgePorProc->MaxValue());
        EXPECT_EQ(Frm().LblItemActual->text(), total + " de " + total);
        EXPECT_FALSE(gEstTimer->FTimer->isActive());
        EXPECT_TRUE(Resultado().startsWith("Proceso terminado Exitosamente\r")) << Resultado().toStdString();
        // Clears the folder so that the second case writes its files anew.
        for (const QString& n : Frm().ArchivosProducidos())
            QFile::remove(carpeta + n);
    }
}

TEST_F(WorkflowTest, TheOutcomeCountsTheMovementsInErrorAndTheProcessReportListsThemByFile)
{
    Llaves();
    const QString carpeta = ElegirCarpeta();
    Aceptar();

    const int enError = harness->ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = 1 AND SUB_CUE1 NOT IN "
                                           "('.', '0') AND SUB_CUE2 NOT IN ('.', '0')");
    ASSERT_GT(enError, 0);
    EXPECT_EQ(Frm().MovimientosConError(), enError);
    const QString resultado = Resultado();
    EXPECT_TRUE(resultado.startsWith("Proceso terminado con errores.\rTiempo de Ejecución: "))
        << resultado.toStdString();
    // The carriage returns on both sides tie the number to a whole line, so 1 does not match
    // inside 12.
    EXPECT_TRUE(resultado.contains(QString("\rMovimientos con error: %1\r").arg(enError))) << resultado.toStdString();
    EXPECT_TRUE(resultado.contains("\rCarpeta de destino: " + carpeta + "\r")) << resultado.toStdString();
    QStringList escritos;
    for (const QString& n : Frm().ArchivosProducidos())
        escritos << n + ".pgp";
    EXPECT_TRUE(resultado.contains("\rArchivos escritos: " + escritos.join(", "))) << resultado.toStdString();
    EXPECT_TRUE(resultado.contains(QString("Proceso terminado con %1 movimientos con error").arg(enError)))
        << resultado.toStdString();
    EXPECT_TRUE(resultado.endsWith("Los errores se consultan con el botón \"Errores\".")) << resultado.toStdString();

    // One line per movement in error, under the heading of its file, and the
    // share's own verdict among the messages without a file.
    const TContenidoRepProc reporte = Dtm().ContenidoRepProc();
    // Counted over all the groups: the total must equal the table's count, so no movement is lost
    // or listed under two files. Each message must also name the file whose heading it stands
    // under.
    int lineas = 0;
    QStringList titulos;
    for (const auto& g : reporte.Grupos) {
        titulos << g.Titulo;
        for (const auto& l : g.Lineas) {
            if (l.Mensaje.contains("tiene las dos subcuentas asignadas")) {
                ++lineas;
                EXPECT_TRUE(l.Mensaje.contains("el movimiento no se incluye en el " + g.Titulo))
                    << g.Titulo.toStdString() << ": " << l.Mensaje.toStdString();
            }
        }
    }
    EXPECT_EQ(lineas, enError);
    // Which files have movements in error depends on the data, so one of the three headings is
    // enough.
    EXPECT_TRUE(titulos.contains("ARCHIVO NOMINA") || titulos.contains("ARCHIVO PROVISIONES")
                || titulos.contains("ARCHIVO PARAFISCALES"))
        << titulos.join(",").toStdString();

    // The next run's report shows that run's errors only.
    SinMovimientosEnError();
    Aceptar();
    // The second run is without errors, so any group left here would have come from the first.
    EXPECT_TRUE(Dtm().ContenidoRepProc().Grupos.empty());
}

TEST_F(WorkflowTest, AShareFailureReachesTheOutcomeTheErrorReportAndTheLog)
{
    SinMovimientosEnError();
    Frm().chkPgp->click();
    const QString motivo = "No se pudo escribir el archivo NOMINA_20240101_20240331_H01.TXT: No space left on device";
    extra = [&](const QString& funcion, QVector<Variant>& args, Variant& resultado) {
        if (funcion != QLatin1String("Procesar"))
            return;
        // The share itself reports the failure: the reason replaces the whole reply, and the
        // result is non-zero. The reason must then appear in the outcome, the list of reasons, the
        // log and the report.
        args[1] = VarArrayOf({motivo});
        resultado = 1;
    };
    ElegirCarpeta();
    Aceptar();

    EXPECT_TRUE(Resultado().startsWith("Proceso terminado con errores.\r")) << Resultado().toStdString();
    EXPECT_TRUE(Resultado().contains("Motivos:\r" + motivo)) << Resultado().toStdString();
    EXPECT_TRUE(Frm().MotivosError().contains(motivo)) << Frm().MotivosError().join("|").toStdString();
    // The reasons can also be read as a Qt property, which must give the same list as the method.
    EXPECT_EQ(Frm().property("MotivosError").toStringList(), Frm().MotivosError());
    EXPECT_TRUE(Frm().BtnErrors->isEnabled());
    // Among the developer log's errors and in the error report's client band.
    EXPECT_TRUE(Frm().govProceso()->ovLog()->HayErrores());
    TClientDataSet* cliente = Frm().govProceso()->gDtmLibre()->CdsRptErrores;
    QStringList textos;
    for (int i = 0; i < cliente->RecordCount(); ++i)
        textos << cliente->FieldByName("TXT_ERRO")->ValueAt(i).ToString();
    EXPECT_TRUE(textos.join("\n").contains(motivo)) << textos.join("\n").toStdString();
}

TEST_F(WorkflowTest, TheFolderChosenAtAcceptIsShownAndEveryFileIsTheOwnersOnly)
{
    SinMovimientosEnError();
    // Read and write for the owner and nobody else, listed as both Owner and User because Qt
    // reports the two when the current user owns the file.
    const QFileDevice::Permissions soloDueno = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser;
    const QString carpeta = tmp.filePath("elegida");
    QDir().mkpath(carpeta);
    // The order matters: the encrypted pass needs the box still checked, and the second pass
    // unchecks it.
    for (bool encriptar : {true, false}) {
        SCOPED_TRACE(encriptar);
        if (encriptar)
            Llaves();
        else
            Frm().chkPgp->click();
        // The folder is answered once. The second pass queues no answer and must write to the
        // folder kept from the first.
        if (encriptar)
            dialogs->DirectoryAnswers.push_back(carpeta);
        Aceptar();
        EXPECT_EQ(Frm().EdtRuta->text(), carpeta + "/");
        const QStringList escritos = Frm().ArchivosEscritos();
        ASSERT_EQ(escritos.size(), 3);
        for (const QString& n : escritos) {
            EXPECT_EQ(n.endsWith(".pgp"), encriptar) << n.toStdString();
            EXPECT_EQ(QFileInfo(carpeta + "/" + n).permissions(), soloDueno) << n.toStdString();
            // Removed so that the second pass starts with an empty folder.
            QFile::remove(carpeta + "/" + n);
        }
    }
}

TEST(NombresDescargados, OnlySinglePlainFileNamesPass)
{
    struct TCaso {
        QString Nombre;
        bool Valido;
    };
    // Blanks and accented letters are accepted. Refused are the empty name, names that begin with
    // a dot, both kinds of slash, a drive colon and control characters, including the carriage
    // return and 0x7F.
    const TCaso casos[] = {
        {"NOMINA_20240101_20240331_H01.TXT", true}, {"archivo con blancos.txt", true}, {"ñandú.txt", true},
        {"", false}, {"..", false}, {".", false}, {".oculto", false}, {"../fuera.txt", false},
        {"sub/archivo.txt", false}, {"sub\\archivo.txt", false}, {"C:archivo.txt", false}, {"/etc/passwd", false},
        {QString("a") + QChar(1) + "b", false}, {"linea\r", false}, {QString("x") + QChar(0x7F), false},
    };
    for (const TCaso& c : casos)
        EXPECT_EQ(EsNombreArchivoSimple(c.Nombre), c.Valido) << c.Nombre.toStdString();
    // The control character is shown as "?", so the message itself holds nothing unprintable.
    EXPECT_EQ(MensajeNombreNoValido(QString("a") + QChar(1)), "El servidor entregó un nombre de archivo no válido: \"a?\"");
}

TEST(LineasDescargadas, EachLineEndsWithCrLfWhateverItsTerminator)
{
    // CR LF counts as one terminator, a lone CR or LF as one each. So "\n\r" is two line ends, and
    // "uno\r\r\ndos" has an empty line between its words. An empty text stays empty, while a last
    // line without an end gains one.
    const std::pair<QString, QString> casos[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\r\n", "a\r\n"},
        {"a\n", "a\r\n"},
        {"a\r", "a\r\n"},
        {"\n", "\r\n"},
        {"\r\n\r\n", "\r\n\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"uno\r\ndos", "uno\r\ndos\r\n"},
        {"uno\rdos\ntres\r\ncuatro", "uno\r\ndos\r\ntres\r\ncuatro\r\n"},
        {"uno\r\r\ndos\n\ntres\r", "uno\r\n\r\ndos\r\n\r\ntres\r\n"},
        {"ñandú\n€", "ñandú\r\n€\r\n"},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(LineasConCrLf(texto), esperado) << texto.toStdString();
}

} // namespace
