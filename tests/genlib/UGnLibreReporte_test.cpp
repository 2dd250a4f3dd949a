/*
 * Checks the error report of TDtmGnLibre from its variables to the finished files. Messages
 * recorded on the client and rows of GN_DLOGE, fetched through a fake application server, meet in
 * GenerarRptError, which has to run before the exports to PDF, XLSX and RTF. The tests then open
 * the results with pdfinfo, pdftotext, pdftoppm and unzip, so those programs must be installed.
 * They look for the letterhead, for client messages before server rows, for page breaks and for
 * the shading of each line.
 */
#include "FakeAppServer.h"
#include "framework/SClientDataSet.h"
#include "framework/SQuery.h"
#include "genlib/PdfInfo.h"
#include "genlib/UGnLibre.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"
#include "support/TestDatabases.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>

#include <functional>
#include <vector>

namespace {

// Returns the program's standard output as UTF-8. The checks are EXPECT ones because ASSERT cannot
// be used in a function that returns a value; after a failure the caller goes on with whatever
// text there was.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The colon is part of the match, so Pages does not pick up the "Page size" line. A key that is
// absent gives an empty string.
QString PdfInfoField(const QString& info, const QString& key)
{
    for (const QString& line : info.split('\n'))
        if (line.startsWith(key + ":"))
            return line.mid(key.size() + 1).trimmed();
    return QString();
}

// ---------------------------------------------------------------- variables and packets

struct VarCase {
    const char* Name;
    const char* Variable;
    const char* Title;
    // For names the report does not supply this is the starting value, "antes".
    Variant Expected;
};

class ReportVariables : public FixedFormatSettings, public ::testing::WithParamInterface<VarCase> {};

TEST_P(ReportVariables, ValuesByExactName)
{
    TDtmGnLibre lib(nullptr);
    lib.gStCodUsua = "ADMIN";
    lib.gStCodProg = "ZNMICCRV";
    lib.gStRptDefinicion = "Del 01/01 al 31/01";
    lib.gStTituloRpt = QString::fromUtf8(GetParam().Title);
    // Starts with a known value, so a variable left untouched can be told from one that was set to
    // empty text.
    Variant v = Variant(QString("antes"));
    lib.RptErroresGetValue(GetParam().Variable, v);
    EXPECT_TRUE(v == GetParam().Expected) << VarDebugText(v).toStdString();
}

// A title of one blank is replaced by "Reporte Errores", while an empty title stays empty.
// gStNomProg returns the program code, and a name in other case counts as unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportVariables,
    ::testing::Values(VarCase{"User", "gStCodUsua", "", Variant(QString("ADMIN"))},
                      VarCase{"Program", "gStNomProg", "", Variant(QString("ZNMICCRV"))},
                      VarCase{"Definition", "gStRptDefinicion", "", Variant(QString("Del 01/01 al 31/01"))},
                      VarCase{"OneBlankTitle", "gStTituloReporte", " ", Variant(QString("Reporte Errores"))},
                      VarCase{"EmptyTitle", "gStTituloReporte", "", Variant(QString(""))},
                      VarCase{"Title", "gStTituloReporte", "Interfaz", Variant(QString("Interfaz"))},
                      VarCase{"CaseMatters", "gstcodusua", "", Variant(QString("antes"))},
                      VarCase{"NotSupplied", "gStDateFormat", "", Variant(QString("antes"))},
                      VarCase{"NotSupplied2", "gSmCodEmpr", "", Variant(QString("antes"))}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(ReportPacket, CopiedErrorsFollowTheClientMessages)
{
    TClientDataSet source;
    // The incoming packet names its column TEX_EROR, whereas the report's list calls it TXT_ERRO;
    // the copy has to carry the text from one to the other.
    source.FieldDefs().Add("TEX_EROR", ftMemo);
    source.CreateDataSet();
    for (const QString& t : {QString("primero"), QString(1500, 'x')}) {
        source.Append();
        source.FieldByName("TEX_EROR")->SetAsString(t);
        source.Post();
    }
    TDtmGnLibre lib(nullptr);
    lib.InicLog();
    lib.GrabarLogQ2Cli("local");
    lib.CopiarErrores(source.XMLData());
    ASSERT_EQ(lib.CdsRptErrores->RecordCount(), 3);
    EXPECT_EQ(lib.CdsRptErrores->FieldByName("TXT_ERRO")->ValueAt(1).ToString(), "primero");
    // Copied messages obey the same limit of 1024 characters as those recorded on the client.
    EXPECT_EQ(lib.CdsRptErrores->FieldByName("TXT_ERRO")->ValueAt(2).ToString(), QString(1024, 'x'));
    EXPECT_THROW(lib.CopiarErrores("<no es un paquete"), Exception);
    // A packet that cannot be read raises and must leave the three messages already in the list as
    // they were.
    EXPECT_EQ(lib.CdsRptErrores->RecordCount(), 3);
}

TEST(ReportPdfInfo, AuthorAndSubjectJoinTheDocumentInformation)
{
    QByteArray pdf;
    {
        QBuffer b(&pdf);
        b.open(QIODevice::WriteOnly);
        QPdfWriter w(&b);
        w.setTitle("Título");
        w.setCreator("Zentar-HR");
        // The PDF is complete only when painter and writer have been destroyed at the end of this
        // block, in reverse order of declaration; until then pdf must not be used.
        QPainter p(&w);
        p.drawText(100, 100, "hola");
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("x.pdf");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AgregarInfoPdf(pdf, "Orvento S.A.", "Año ñ"));
    f.close();
    const QString info = RunTool("pdfinfo", {file});
    // The title and creator set by the writer must survive the addition of author and subject,
    // accents included.
    EXPECT_EQ(PdfInfoField(info, "Title"), "Título");
    EXPECT_EQ(PdfInfoField(info, "Creator"), "Zentar-HR");
    EXPECT_EQ(PdfInfoField(info, "Author"), "Orvento S.A.");
    EXPECT_EQ(PdfInfoField(info, "Subject"), "Año ñ");
    EXPECT_THROW(AgregarInfoPdf("no es un pdf", "a", "b"), Exception);
}

// ---------------------------------------------------------------- the report on a session

class ReportDb : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped())
            return;
        // The date format is a global setting, fixed here so that dates come out alike whatever
        // the machine's locale.
        FormatSettings.ShortDateFormat = "dd/mm/yyyy";
        state = std::make_shared<TFakeServerState>();
        state->Db = DB.get();
        cnx = ConnectFakeServer(state);
        dialogs = std::make_shared<TScriptedDialogs>();
        // Replaces the program-wide dialogs with scripted ones that note the titles of previews
        // instead of opening windows; TearDown puts the Qt ones back.
        SetDialogs(dialogs);

        TClientDataSet e;
        e.FieldDefs().Add("NOM_EMPR", ftString, 80);
        e.FieldDefs().Add("NIT_EMPR", ftFloat);
        e.FieldDefs().Add("PAI_EMPR", ftSmallint);
        e.FieldDefs().Add("BMP_REPO", ftGraphic);
        e.CreateDataSet();
        e.Append();
        e.FieldByName("NOM_EMPR")->SetAsString("Empresa de Pruebas S.A.");
        e.FieldByName("NIT_EMPR")->SetAsFloat(900123456);
        e.FieldByName("PAI_EMPR")->SetAsInteger(57);
        // A small logo of a single colour, stored as PNG bytes like any picture in the field.
        QImage logo(80, 50, QImage::Format_RGB32);
        logo.fill(QColor(20, 60, 160));
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        logo.save(&b, "PNG");
        e.FieldByName("BMP_REPO")->SetAsBytes(png);
        e.Post();
        // The company row reaches the client dataset as an XML packet. GenerarRptError gets no
        // connection of its own in these tests, only this dataset, which is tied to the fake
        // server.
        empresa.SetXMLData(e.XMLData());
        empresa.SetRemoteServer(cnx.get());

        lib.gStCodUsua = "ADMIN";
        lib.gStCodProg = "ZNMICCRV";
        lib.gSmCodigoEmpresa = 2;
        lib.gStTituloRpt = "Reporte de prueba";
        lib.gStRptDefinicion = "Interfaz contable";
        // These values are set before the list is started; the letterhead and the search for
        // server rows use the same user, program and company.
        lib.InicLog();
    }
    void TearDown() override
    {
        // Dialogs are global, so leaving the scripted ones in place would carry them into later
        // tests. This also runs after a skipped SetUp.
        SetDialogs(CreateQtDialogs());
        DatabaseTest::TearDown();
    }
    void ServerRow(int32_t session, int32_t thread, const QString& text)
    {
        SQuery q;
        q.SetDatabase(DB.get());
        q.SetSQLText("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, TXT_ERRO) "
                     "VALUES (2, :PIN_S, 'ADMIN', 'ZNMICCRV', :PIN_T, :PST_X)");
        // Session, thread and text are bound as parameters, so quotes, tags and line breaks in the
        // text reach the table unchanged.
        q.ParamByName("PIN_S")->SetAsInteger(session);
        q.ParamByName("PIN_T")->SetAsInteger(thread);
        q.ParamByName("PST_X")->SetAsString(text);
        q.ExecSQL();
    }
    // Expects GenerarRptError to have run. The name is fixed, so a second export within one test
    // overwrites the first.
    QString Export()
    {
        const QString file = dir.filePath("errores.pdf");
        lib.ExportarRptErroresPDF(file);
        return file;
    }

    // Destruction runs upwards from the last member: the folder goes first, then lib, then the
    // company dataset, and the connection and server state after them.
    std::shared_ptr<TFakeServerState> state;
    std::unique_ptr<SDCOMConnection> cnx;
    std::shared_ptr<TScriptedDialogs> dialogs;
    SClientDataSet empresa;
    TDtmGnLibre lib{nullptr};
    QTemporaryDir dir;
};

TEST_P(ReportDb, ThePreviewShowsTheSessionsServerRowsAfterTheClientOnes)
{
    lib.GrabarLogCli(Variant(int32_t(15)), "Tercero sin cuenta");
    ServerRow(900, 1, "<b>7:</b>  del servidor");
    ServerRow(901, 1, "otra sesión");
    lib.GenerarRptError(900, &empresa, true);
    EXPECT_EQ(dialogs->PreviewTitles, QStringList{"Reporte de prueba"});
    ASSERT_TRUE(lib.QryGnDloge->Active());
    // Two rows were stored, but only the one of session 900 may be fetched.
    ASSERT_EQ(lib.QryGnDloge->RecordCount(), 1);
    EXPECT_EQ(lib.QryGnDloge->FieldByName("TXT_ERRO")->AsString(), "<b>7:</b>  del servidor");

    // The -layout option keeps text that shares a printed line together, so a code and its message
    // can be matched with \s+ between them; the final dash sends the text to standard output.
    const QString text = RunTool("pdftotext", {"-layout", Export(), "-"});
    for (const char* expected : {"Empresa de Pruebas S.A.", "NIT: 900123456", "Reporte de prueba", "Interfaz contable",
                                 "Página: 1", "Fecha: ", "Hora: ", "Zentar: ZNMICCRV", "Usuario: ADMIN",
                                 "15:\\s+Tercero sin cuenta", "7:\\s+del servidor"})
        EXPECT_TRUE(text.contains(QRegularExpression(QString::fromUtf8(expected))))
            << expected << "\n"
            << text.toStdString();
    EXPECT_FALSE(text.contains("otra sesión"));
    // The tags are instructions for the drawing and must not appear as printed text.
    EXPECT_FALSE(text.contains("<b>"));
    EXPECT_TRUE(text.indexOf("Tercero sin cuenta") < text.indexOf("del servidor"));

    // The same report whatever the client flag.
    lib.GenerarRptError(900, &empresa, false);
    EXPECT_EQ(lib.QryGnDloge->RecordCount(), 1);
}

TEST_P(ReportDb, ManyAndLongMessagesContinueOnFurtherPages)
{
    for (int i = 1; i <= 60; ++i)
        lib.GrabarLogQ2Cli(QString("mensaje cliente %1").arg(i));
    // The 400 lines form one log row, so a single message has to be split across pages.
    QString largo;
    for (int i = 1; i <= 400; ++i)
        largo += QString("linea %1\r\n").arg(i);
    ServerRow(900, 1, largo);
    lib.GenerarRptError(900, &empresa, false);
    const QString file = Export();
    const QString info = RunTool("pdfinfo", {file});
    EXPECT_EQ(PdfInfoField(info, "Title"), "Reporte Zentar-HR");
    EXPECT_EQ(PdfInfoField(info, "Author"), "Orvento S.A.");
    EXPECT_EQ(PdfInfoField(info, "Subject"), "Reporte Zentar-HR en PDF");
    EXPECT_EQ(PdfInfoField(info, "Creator"), "Zentar-HR");
    EXPECT_EQ(PdfInfoField(info, "Page size"), "612 x 792 pts (letter)");
    const int pages = PdfInfoField(info, "Pages").toInt();
    // A letter page is 27.94 cm high and holds at most 55 lines of 0.5 cm, so the 460 lines here
    // need well over the four pages asked for.
    EXPECT_GE(pages, 4);
    const QString text = RunTool("pdftotext", {file, "-"});
    // The highest printed page number must agree with the page count reported by pdfinfo.
    EXPECT_TRUE(text.contains(QString("Página: %1").arg(pages)));
    // Every line of the long message printed once, none lost at a page break.
    for (int i : {1, 57, 123, 250, 399, 400})
        EXPECT_EQ(text.count(QRegularExpression(QString("linea %1\\b").arg(i))), 1) << i;
    EXPECT_EQ(text.count("mensaje cliente "), 60);
}

TEST_P(ReportDb, OddLinesOfEachBandAreGrey)
{
    for (const char* m : {"uno", "dos", "tres"})
        lib.GrabarLogQ2Cli(m);
    ServerRow(900, 1, "cuatro");
    ServerRow(900, 2, "cinco");
    lib.GenerarRptError(900, &empresa, false);
    const QString file = Export();
    // Draws page 1 alone at 60 dots per inch. The digit in pag-1.png depends on the page count,
    // because pdftoppm pads it with zeros once a report reaches ten pages.
    RunTool("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", file, dir.filePath("pag")});
    QImage page(dir.filePath("pag-1.png"));
    ASSERT_FALSE(page.isNull());
    const double px = 60 / 2.54; // pixels per centimetre
    // Right end of each line, clear of its text: 1 cm margin, 2.5 cm letterhead, 0.5 cm lines.
    auto shade = [&](int row) { return QColor(page.pixel(int(19.9 * px), int((1 + 2.5 + 0.5 * row + 0.25) * px))); };
    const QColor grey(233, 233, 233), white(Qt::white);
    // The three client lines are grey, white, grey. The count starts again with the server band,
    // so "cuatro" is grey although it follows a grey line, then "cinco" is white. Row 5 lies below
    // the last message.
    const QColor expected[] = {grey, white, grey, grey, white, white};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(shade(row).name().toStdString(), expected[row].name().toStdString()) << "row " << row;
    // The picture can be kept for viewing by naming a file in this environment variable; otherwise
    // it goes to the temporary folder and disappears with it.
    page.save(QString::fromLocal8Bit(qgetenv("ZENTAR_REPORT_PNG")).isEmpty() ? dir.filePath("x.png")
                                                                              : QString::fromLocal8Bit(qgetenv("ZENTAR_REPORT_PNG")));
}

// A log row holds its messages joined by CR LF: each is a line of its own in
// the drawn report, the spreadsheet and the rich text, shaded by its own count.
TEST_P(ReportDb, EachMessageOfALogRowIsALineOfItsOwn)
{
    lib.GrabarLogQ2Cli("uno");
    ServerRow(900, 1, "dos\r\ntres\r\ncuatro\r\n");
    lib.GenerarRptError(900, &empresa, false);

    // Spreadsheet: one row per message, in order, one below the other.
    const QString xlsx = dir.filePath("errores.xlsx");
    lib.ExportarRptErroresXLSX(xlsx);
    const QString strings = RunTool("unzip", {"-p", xlsx, "xl/sharedStrings.xml"});
    const QString sheet = RunTool("unzip", {"-p", xlsx, "xl/worksheets/sheet1.xml"});
    QStringList textos;
    // A cell refers to a shared string by its position, and textos takes over these positions.
    // That holds only while every entry has this plain form; an entry made of formatted runs would
    // be passed over and shift those after it.
    static const QRegularExpression si("<si><t[^>]*>([^<]*)</t></si>");
    for (auto it = si.globalMatch(strings); it.hasNext();)
        textos << it.next().captured(1);
    QHash<QString, int> fila;
    // Captures the row number and the string position: a cell A12 holding 5 records that the sixth
    // shared string stands in row 12.
    static const QRegularExpression celda("<c r=\"[A-Z]+(\\d+)\"[^>]*t=\"s\"[^>]*><v>(\\d+)</v>");
    for (auto it = celda.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        fila[textos.value(m.captured(2).toInt())] = m.captured(1).toInt();
    }
    // Has to come first, because the square brackets below would add a missing text with row 0
    // instead of reporting it.
    ASSERT_TRUE(fila.contains("dos") && fila.contains("tres") && fila.contains("cuatro")) << strings.toStdString();
    EXPECT_EQ(fila["tres"], fila["dos"] + 1);
    EXPECT_EQ(fila["cuatro"], fila["tres"] + 1);
    EXPECT_FALSE(strings.contains("dos\r") || strings.contains("dos\n") || strings.contains("dos&#"));

    // Rich text: one paragraph per message, odd ones shaded.
    const QString rtf = dir.filePath("errores.rtf");
    lib.ExportarRptErroresRTF(rtf);
    QFile f(rtf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString texto = QString::fromLatin1(f.readAll());
    // "uno" is the first line of the client band and "dos" the first of the server band, so both
    // are shaded; "tres" is second and plain, "cuatro" third and shaded again.
    for (const char* parrafo : {"\\pard\\shading900\\f0\\fs16 {uno}\\par", "\\pard\\shading900\\f0\\fs16 {dos}\\par",
                                "\\pard\\f0\\fs16 {tres}\\par", "\\pard\\shading900\\f0\\fs16 {cuatro}\\par"})
        EXPECT_TRUE(texto.contains(QLatin1String(parrafo))) << parrafo << "\n" << texto.toStdString();

    // Drawn: a 0.5 cm line each, grey, white, grey in the server's band.
    const QString pdf = Export();
    RunTool("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", pdf, dir.filePath("lineas")});
    QImage page(dir.filePath("lineas-1.png"));
    ASSERT_FALSE(page.isNull());
    const double px = 60 / 2.54;
    auto shade = [&](int row) { return QColor(page.pixel(int(19.9 * px), int((1 + 2.5 + 0.5 * row + 0.25) * px))); };
    const QColor grey(233, 233, 233), white(Qt::white);
    // Row 0 is the client message; rows 1 to 3 are the server row's three messages, counted afresh
    // from grey.
    const QColor expected[] = {grey, grey, white, grey, white};
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(shade(row).name().toStdString(), expected[row].name().toStdString()) << "row " << row;
    const QString plano = RunTool("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(plano.indexOf("dos") < plano.indexOf("tres") && plano.indexOf("tres") < plano.indexOf("cuatro"));
}

// The spreadsheet and the rich text carry what the drawn report shows, in its
// order, with the marks turned into formatting instead of left as text.
TEST_P(ReportDb, SpreadsheetAndRichTextHoldTheLetterheadAndBothBands)
{
    lib.GrabarLogCli(Variant(int32_t(15)), "Tercero sin cuenta");
    // Braces group text in RTF, so this message also shows that they are escaped there, while the
    // spreadsheet keeps them as they are.
    ServerRow(900, 1, "<b>7:</b>  del servidor {clave}");
    ServerRow(901, 1, "otra sesión");
    lib.GenerarRptError(900, &empresa, false);

    auto zip = [](const QString& file, const char* part) { return RunTool("unzip", {"-p", file, part}); };
    auto bytes = [](const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return QString::fromLatin1(f.readAll());
    };
    struct Case {
        const char* Format;
        // A pointer to the export method lets both formats go through the same checks.
        void (TDtmGnLibre::*Export)(const QString&);
        std::function<QString(const QString&)> Read;
        std::vector<const char*> Present;
        std::vector<const char*> Absent;
        // The first client message and the first server message as this format writes them; their
        // positions in the text show which comes first.
        const char* Client;
        const char* Server;
    } cases[] = {
        {"xlsx",
         &TDtmGnLibre::ExportarRptErroresXLSX,
         [&](const QString& f) { return zip(f, "xl/sharedStrings.xml") + zip(f, "docProps/core.xml"); },
         {"Empresa de Pruebas S.A.", "NIT: 900123456", "Reporte de prueba", "Interfaz contable", "Página: 1",
          "Fecha: ", "Hora: ", "Zentar: ZNMICCRV", "Usuario: ADMIN", "<dc:title>Reporte Zentar-HR</dc:title>"},
         {"otra sesi", "&lt;b&gt;"},
         "15:  Tercero sin cuenta",
         "7:  del servidor {clave}"},
        {"rtf",
         &TDtmGnLibre::ExportarRptErroresRTF,
         bytes,
         {"{\\rtf1", "Empresa de Pruebas S.A.", "NIT: 900123456", "Reporte de prueba", "Interfaz contable",
          "P\\u225?gina: ", "Fecha: ", "Hora: ", "Zentar: ZNMICCRV", "Usuario: ADMIN", "{\\title Reporte Zentar-HR}"},
         {"otra sesi", "<b>", "</b>"},
         "{\\b 15:\\b0   Tercero sin cuenta}",
         "{\\b 7:\\b0   del servidor \\{clave\\}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        const QString file = dir.filePath(QString("errores.") + c.Format);
        (lib.*c.Export)(file);
        const QString text = c.Read(file);
        for (const char* expected : c.Present)
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
        for (const char* unexpected : c.Absent)
            EXPECT_FALSE(text.contains(QString::fromUtf8(unexpected))) << unexpected;
        // For the workbook these are positions in the shared string table, not on the sheet, so
        // the order proved is that of the stored texts.
        const qsizetype client = text.indexOf(QString::fromUtf8(c.Client));
        const qsizetype server = text.indexOf(QString::fromUtf8(c.Server));
        EXPECT_GE(client, 0) << c.Client << "\n" << text.toStdString();
        EXPECT_GT(server, client) << c.Server << "\n" << text.toStdString();

        // Written whole under a temporary name: nothing else stays behind, and
        // a folder that does not exist is an error naming the file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QString(".") + c.Format).size(), 1);
        // The folder "no" is never created, so the export cannot open its target and must raise
        // with the full path in the message.
        const QString missing = dir.filePath(QString("no/existe.") + c.Format);
        try {
            (lib.*c.Export)(missing);
            // ADD_FAILURE records the problem and carries on, where FAIL would leave the test
            // before the next format is tried.
            ADD_FAILURE() << "no error for " << missing.toStdString();
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.Message().contains(missing)) << e.Message().toStdString();
        }
    }
}

TEST_P(ReportDb, ProviderFailuresReachTheCallerAndNothingIsShown)
{
    DB->ExecSQL("DROP TABLE GN_DLOGE");
    // With the table gone the error arises on the server side while the rows are fetched; it must
    // come through to the caller before any preview is opened.
    EXPECT_THROW(lib.GenerarRptError(900, &empresa, false), Exception);
    EXPECT_TRUE(dialogs->PreviewTitles.isEmpty());
}

ZENTAR_BOTH_ENGINES(ReportDb);

} // namespace
