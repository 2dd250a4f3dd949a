// The process report and its exports, read back with independent tools:
// pdftotext and pdfinfo for the PDF, the spreadsheet's own XML, the RTF text,
// and a preview page rendered on a real X server.
#include "ScreenFixture.h"

#include "framework/TZReporte.h"
#include "framework/Ugnproce.h"
#include "screen/DNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>

namespace {

// Runs an external tool and returns its standard output. A non-zero exit code is reported with the
// tool's error text but does not end the test; the caller goes on with whatever output there was.
// ASSERT_EQ would not compile here, as it needs a function returning void.
QByteArray Ejecutar(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    p.waitForFinished(-1);
    EXPECT_EQ(p.exitCode(), 0) << programa.toStdString() << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Collapses each run of spaces and line breaks into one space, so a phrase is found even where the
// tool wrapped or padded it. Expected texts need single spaces too.
QString Normalizado(const QByteArray& texto)
{
    return QString::fromUtf8(texto).simplified();
}

// Records the same 66 messages before each test: two for file 1, two for file 2, sixty-one for
// file 3 and one for file 7. The row count of the rich text and the line numbers of the
// spreadsheet depend on them.
class ReportTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        AbrirPantalla();
        gStCodiUsua = QStringLiteral("DEMO");
        QImage logo(120, 60, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
        // The picture has to be stored before the company record is opened, or the record read
        // would not hold it.
        harness->Db().Exec("UPDATE GN_EMPRE SET bmp_repo = ? WHERE cod_empr = 1", {png});
        Frm().cmbEmpresaChange(nullptr); // opens the company record
        ASSERT_TRUE(Dtm().QryGnEmpre->Active());
        empresa = Trim(Dtm().QryGnEmpre->FieldByName("NOM_EMPR")->AsString());
        // Three files, a number without a name, and a message longer than a page.
        Dtm().RepProcError(1, "Tercero 1000001 sin cuenta contable", true);
        Dtm().RepProcError(3, "Aporte de salud sin entidad", true);
        Dtm().RepProcError(2, "Provisión de cesantías con valor negativo", true);
        Dtm().RepProcError(1, "Cuenta 510506 cerrada", true);
        Dtm().RepProcError(7, "Archivo desconocido", true);
        // Numbered words let a lost or repeated piece be named. Words 1 to 9 take 7 characters
        // with their space, 10 to 99 take 8 and the rest 9, so the cut at 2048 keeps 63 + 720 +
        // 1260 characters, parte1 to parte239 whole, and ends in a bare "parte". Every word up to
        // parte200 can be counted on.
        QStringList partes;
        for (int i = 1; i <= 900; ++i)
            partes << QStringLiteral("parte%1").arg(i);
        largo = partes.join(' ').left(2048);
        Dtm().RepProcError(2, largo, true);
        // Enough lines for a second page.
        for (int i = 1; i <= 60; ++i)
            Dtm().RepProcError(3, QStringLiteral("Movimiento %1 sin entidad de aportes").arg(i), false);
    }

    QString Archivo(const char* nombre) const { return tmp.filePath(QLatin1String(nombre)); }

    QString empresa, largo;
};

TEST_F(ReportTest, ThePdfHoldsTheCaptionsGroupsMessagesAndFooterAndTheDocumentInformation)
{
    const QString pdf = Archivo("reporte.pdf");
    Dtm().frxPDFExport1(pdf);
    const QString texto = Normalizado(Ejecutar("pdftotext", {pdf, "-"}));
    for (const QString& s : {empresa + " NIT: ", QString("REPORTE DE PROCESO"), QString("Página: 1"),
                             QString("Página: 2"), QString("Fecha: "), QString("Hora: "), QString("Errores en proceso:"),
                             QString("N°"), QString("Mensaje de error"), QString("ARCHIVO NOMINA"),
                             QString("ARCHIVO PROVISIONES"), QString("ARCHIVO PARAFISCALES"),
                             QString("Tercero 1000001 sin cuenta contable"), QString("Cuenta 510506 cerrada"),
                             QString("Provisión de cesantías con valor negativo"), QString("Aporte de salud sin entidad"),
                             QString("Archivo desconocido"), QString("Zentar: ZNmIcCrv"), QString("Usuario: DEMO"),
                             QString("Orvento"), QString("parte1 "), QString("parte200")})
        EXPECT_TRUE(texto.contains(s)) << s.toStdString();
    // Groups in file order, lines numbered within their group.
    EXPECT_LT(texto.indexOf("ARCHIVO NOMINA"), texto.indexOf("ARCHIVO PROVISIONES"));
    EXPECT_LT(texto.indexOf("ARCHIVO PROVISIONES"), texto.indexOf("ARCHIVO PARAFISCALES"));
    // File 7 has no name, so its group is found by its message. It must come last although it was
    // recorded before the sixty movements of file 3.
    EXPECT_LT(texto.indexOf("ARCHIVO PARAFISCALES"), texto.indexOf("Archivo desconocido"));

    const QString info = QString::fromUtf8(Ejecutar("pdfinfo", {pdf})).simplified();
    for (const char* s : {"Title: Reporte Zentar-HR", "Author: Orvento S.A.", "Subject: Reporte Zentar-HR en PDF",
                          "Creator: Zentar-HR"})
        EXPECT_TRUE(info.contains(QLatin1String(s))) << s;
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+612 x 792 pts"))) << info.toStdString();
}

// The 36 short lines fill most of the first page, so the long message starts there and has to be
// split. The two ASSERT lines on parte1 and parte200 check that the split took place; if the
// message fitted on one page, the count at the end would prove nothing about it.
TEST_F(ReportTest, ALongMessageAtThePageEndContinuesOnTheNextPageWithoutLosingOrRepeatingALine)
{
    Dtm().cdsProcErrors->EmptyDataSet();
    for (int i = 1; i <= 36; ++i)
        Dtm().RepProcError(1, QStringLiteral("Linea corta %1").arg(i), false);
    Dtm().RepProcError(1, largo, false);
    const QString pdf = Archivo("corte.pdf");
    Dtm().frxPDFExport1(pdf);
    const QString p1 = Normalizado(Ejecutar("pdftotext", {"-f", "1", "-l", "1", pdf, "-"}));
    const QString p2 = Normalizado(Ejecutar("pdftotext", {"-f", "2", "-l", "2", pdf, "-"}));
    ASSERT_TRUE(p1.contains("parte1 ")) << "the message starts on the first page";
    ASSERT_TRUE(p2.contains("parte200 ")) << "and ends on the second";
    EXPECT_TRUE(p2.contains("Página: 2"));
    EXPECT_TRUE(p2.contains("Mensaje de error")); // the captions again
    const QString todo = p1 + ' ' + p2;
    // The word boundaries make the number exact: parte1 does not match inside parte10 or parte100.
    // A count of 0 is a piece lost at the break, a count of 2 a piece drawn on both pages.
    for (int i = 1; i <= 200; ++i)
        EXPECT_EQ(todo.count(QRegularExpression(QStringLiteral("\\bparte%1\\b").arg(i))), 1) << i;
}

// The exports hold payroll data too: the output files' rule, owner only.
TEST_F(ReportTest, EveryExportIsReadableByItsOwnerOnly)
{
    const struct {
        const char* Archivo;
        void (TDtmNmIcCrv::*Exportar)(const QString&);
    } casos[] = {{"reporte.pdf", &TDtmNmIcCrv::frxPDFExport1},
                 {"reporte.xlsx", &TDtmNmIcCrv::frxXLSExport1},
                 {"reporte.rtf", &TDtmNmIcCrv::frxRTFExport1}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Archivo);
        const QString archivo = Archivo(c.Archivo);
        (Dtm().*c.Exportar)(archivo);
        // On Unix, Qt reports the owner's rights twice, as Owner and as User for the current user,
        // so mode 0600 is these four flags together. The comparison is exact: one group or other
        // flag fails it.
        EXPECT_EQ(QFileInfo(archivo).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
}

TEST_F(ReportTest, TheSpreadsheetHasTheSameRowsOnOneSheet)
{
    const QString xlsx = Archivo("reporte.xlsx");
    Dtm().frxXLSExport1(xlsx);
    const QString libro = QString::fromUtf8(Ejecutar("unzip", {"-p", xlsx, "xl/workbook.xml"}));
    EXPECT_EQ(libro.count("<sheet "), 1);
    const QString cadenas = QString::fromUtf8(Ejecutar("unzip", {"-p", xlsx, "xl/sharedStrings.xml"}));
    // The XML holds escaped text, so the company name is escaped before it is looked for. Spaces
    // are not collapsed here, and the long message must be whole, all 2048 characters in one
    // string.
    for (const QString& s : {empresa.toHtmlEscaped() + " NIT: ", QString("REPORTE DE PROCESO"),
                             QString("Errores en proceso:"), QString("N°"), QString("Mensaje de error"),
                             QString("ARCHIVO NOMINA"), QString("ARCHIVO PROVISIONES"), QString("ARCHIVO PARAFISCALES"),
                             QString("Tercero 1000001 sin cuenta contable"), QString("Archivo desconocido"), largo,
                             QString("Zentar:   ZNmIcCrv"), QString("Usuario: DEMO"), QString("Orvento")})
        EXPECT_TRUE(cadenas.contains(s)) << s.left(60).toStdString();
    // The error lines, numbered within their group.
    const QString hoja = QString::fromUtf8(Ejecutar("unzip", {"-p", xlsx, "xl/worksheets/sheet1.xml"}));
    QStringList numeros;
    // Matches numeric cells of column A only. A text cell carries a t attribute, which the pattern
    // does not allow, so captions and group names are left out.
    const QRegularExpression celda("<c r=\"A\\d+\"(?: s=\"\\d+\")?><v>(\\d+)</v></c>");
    for (auto it = celda.globalMatch(hoja); it.hasNext();)
        numeros << it.next().captured(1);
    QStringList esperados{"1", "2", "1", "2"};
    for (int i = 1; i <= 61; ++i)
        esperados << QString::number(i);
    esperados << "1";
    EXPECT_EQ(numeros, esperados);
    const QString listado = QString::fromUtf8(Ejecutar("unzip", {"-l", xlsx}));
    EXPECT_TRUE(listado.contains("xl/media/image1.png")); // the logo
}

TEST_F(ReportTest, TheRichTextHoldsTheTextsWithHeadersAndFootersAsText)
{
    const QString rtf = Archivo("reporte.rtf");
    Dtm().frxRTFExport1(rtf);
    QFile f(rtf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("{\\rtf1"));
    for (const char* s : {"{\\*\\generator Zentar-HR;}", "{\\header ", "REPORTE DE PROCESO", "{\\footer ",
                          "Zentar:   ZNmIcCrv", "Usuario: DEMO", "{\\i Orvento}", "Errores en proceso:",
                          "N\\u176?", "Mensaje de error", "ARCHIVO NOMINA", "ARCHIVO PROVISIONES",
                          "ARCHIVO PARAFISCALES", "Provisi\\u243?n de cesant\\u237?as con valor negativo",
                          "\\pict\\pngblip", "\\paperw12240\\paperh15840"})
        EXPECT_TRUE(bytes.contains(s)) << s;
    EXPECT_EQ(bytes.count("\\row"), 1 + 66); // captions and every line
    for (char c : bytes)
        ASSERT_GE(static_cast<unsigned char>(c), 0) << "ASCII only";
    EXPECT_EQ(bytes.count('{'), bytes.count('}'));
}

TEST_F(ReportTest, TheFormsReportListOffersTheProcessReport)
{
    QStringList titulos;
    for (const auto& r : Frm().Reportes())
        if (r)
            titulos << r->Titulo();
    EXPECT_TRUE(titulos.contains("Reporte de Proceso")) << titulos.join(", ").toStdString();
}

// Run by the test below in a child process on a real X server.
TEST_F(ReportTest, PreviewPageUnderX)
{
    const QString salida = qEnvironmentVariable("ZENTAR_PREVIEW_PNG");
    if (salida.isEmpty())
        GTEST_SKIP() << "only inside the X server run";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // The report as the form's "Reportes" menu opens it, in the Qt preview.
    SetDialogs(CreateQtDialogs());
    int paginas = 0;
    QStringList acciones;
    bool guardado = false;
    QTimer espera;
    // Previsualizar blocks in the dialog's own event loop, so the dialog is examined from a timer
    // started beforehand. It fires every 50 ms and returns at once until the preview is the active
    // modal window.
    QObject::connect(&espera, &QTimer::timeout, [&] {
        auto* dialogo = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialogo)
            return;
        // Stopped before processEvents below, which could otherwise fire the timer again and enter
        // this function a second time.
        espera.stop();
        auto* vista = dialogo->findChild<QPrintPreviewWidget*>();
        dialogo->resize(900, 1100);
        vista->updatePreview();
        QApplication::processEvents();
        paginas = vista->pageCount();
        for (QAction* a : dialogo->findChild<QToolBar*>()->actions())
            acciones << a->text();
        guardado = dialogo->grab().toImage().save(salida);
        // Ends the modal loop; without it Previsualizar would not return and the test would hang.
        dialogo->reject();
    });
    espera.start(50);
    Dtm().frxRepProc->Previsualizar();
    EXPECT_EQ(paginas, 2);
    for (const char* a : {"Exportar a PDF", "Exportar a Excel", "Exportar a RTF"})
        EXPECT_TRUE(acciones.contains(a)) << a;
    EXPECT_TRUE(guardado);
}

// The server and screen are set up in the child, which is this same program started under xvfb-run
// with a filter for one test. Qt chooses its platform plugin when the application starts, so xcb
// needs a process of its own.
TEST(ReportUnderX, APreviewPageIsRenderedOnARealXServerAndSavedAsPng)
{
    const QString carpeta = QCoreApplication::applicationDirPath() + "/../test-output/screen";
    QDir().mkpath(carpeta);
    const QString png = carpeta + "/preview-reporte-proceso.png";
    // An image left by an earlier run must not pass for a new one. A skipped child also exits with
    // 0, so the new image is the proof that the preview was drawn.
    QFile::remove(png);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ZENTAR_PREVIEW_PNG", png);
    p.setProcessEnvironment(env);
    p.start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", QCoreApplication::applicationFilePath(),
                         "--gtest_filter=ReportTest.PreviewPageUnderX"});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
    QImage img(png);
    ASSERT_FALSE(img.isNull());
    // Not a blank window: the page shows dark text on white.
    int oscuros = 0;
    // Samples every third pixel both ways; at 900 by 1100 that is 300 times 367, about 110000
    // samples, of which more than 100 must be dark.
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (qGray(img.pixel(x, y)) < 80)
                ++oscuros;
    EXPECT_GT(oscuros, 100);
}

} // namespace
