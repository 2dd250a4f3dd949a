/*
 * Exercises the store of errors and warnings that a developer log owns: adding records, merging
 * XML taken from another log, and writing the records to a file that the shell is then asked to
 * open. The fixture gives each test a fresh TovDevLog and a recording shell, and Errores() reaches
 * the store inside that log, so a record can go in through one and be read back through the other.
 * Tests that need another side, or no developer log, build their own objects. The case tables that
 * reuse the fixture's log clear it before each case.
 */
#include "diagnostics/uTovDevLog.h"
#include "support/TempUserFolders.h"

#include "platform/DBClient.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace {

// Checks only the shape, two digits in each place, so 99:99:99 would match too; the tests can't
// know the exact moment a record is stamped.
const QString Hora = QStringLiteral(R"(\d{2}:\d{2}:\d{2})");
// DateTimeToStr under the fixed settings.
const QString FechaHora = QStringLiteral(R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})");

::testing::AssertionResult Coincide(const QString& texto, const QString& patron)
{
    // The anchors make the pattern cover the whole text, so stray text before or after a line
    // fails. A patron with a top-level | would need a group of its own, since ^ and $ would each
    // bind to one alternative only.
    const QRegularExpression re(QLatin1Char('^') + patron + QLatin1Char('$'));
    if (re.match(texto).hasMatch())
        return ::testing::AssertionSuccess();
    // Returning the text and the pattern lets a plain EXPECT_TRUE show both when it fails.
    return ::testing::AssertionFailure() << '"' << texto.toStdString() << "\" does not match " << patron.toStdString();
}

// Gives one field of the records in store order. It walks the log's own dataset and leaves it at
// the end, so a caller that then wants a particular record has to move there first, as the merge
// test does with Last().
QStringList Columna(TovLogErrores& log, const QString& campo)
{
    QStringList valores;
    TClientDataSet* ds = log.cdsErrores();
    for (ds->First(); !ds->Eof(); ds->Next())
        valores << ds->FieldByName(campo)->AsString();
    return valores;
}

// A packet of another shape: the given string fields and rows.
QString PaqueteAjeno(const QStringList& campos, const QList<QStringList>& filas)
{
    // With no rows the packet still carries its field definitions, which is all a test needs to
    // give a store a foreign shape.
    TClientDataSet ds;
    for (const QString& c : campos)
        ds.FieldDefs().Add(c, ftString, 20);
    ds.CreateDataSet();
    for (const QStringList& fila : filas) {
        // Values go in by position, so a row lists them in the order of campos, and a row shorter
        // than campos leaves the remaining fields unset.
        ds.Append();
        for (int i = 0; i < fila.size(); ++i)
            ds.Fields()[i]->SetAsString(fila[i]);
        ds.Post();
    }
    return ds.XMLData();
}

// Keeps the shell replaced for the length of one test. Base set-up runs first and base tear-down
// last, so the change of shell is nested inside whatever the base prepares.
class LogErroresTest : public TempUserFolders {
protected:
    void SetUp() override
    {
        TempUserFolders::SetUp();
        // The test keeps its own reference to the recorder, because Requests is where it later
        // sees which file was to be opened, or that none was.
        shell = std::make_shared<TRecordingShell>();
        SetShell(shell);
        // The client side is what puts CLI in the expected lines of tests that use this log.
        devLog.SetEntorno(teCliente)->SetDebugMode(true);
    }
    void TearDown() override
    {
        // SetShell swaps the shell for the whole process, so the recorder must not outlast the
        // test.
        SetShell(CreateDesktopShell());
        TempUserFolders::TearDown();
    }

    // The store belongs to devLog, so the reference is good for as long as the fixture is.
    TovLogErrores& Errores() { return *devLog.ovLogErrores(); }
    QString Tmp() const { return SuiteLocal() + "Tmp/"; }

    std::shared_ptr<TRecordingShell> shell;
    TovDevLog devLog;
};

// ---------------------------------------------------------------- adding

TEST_F(LogErroresTest, AnErrorLeavesItsShortLineInTheDeveloperLog)
{
    devLog.AddError("M", "K", "P");
    const QStringList lineas = devLog.lstLOG().List();
    // One line stands ahead of the error's, so the short line is at index 1. The ASSERT stops the
    // test before an index past the end.
    ASSERT_EQ(lineas.size(), 2);
    EXPECT_TRUE(Coincide(lineas[1], R"(\[CLI )" + Hora + R"(\] ERROR: \(K\) M PARAMS = P)"));
}

TEST_F(LogErroresTest, RecordLinesShowOnlyWhatIsGiven)
{
    // The arguments go in as message, key, parameters, module, but the text puts the module first:
    // ("M", "K", "P", "Mod") reads [Mod] (K) M PARAMS = P. A part left empty takes its brackets or
    // its PARAMS label with it.
    struct Case {
        const char* name;
        std::function<void(TovLogErrores&)> agregar;
        QString corta, larga; // larga: a pattern after the date
    };
    const Case cases[] = {
        {"WarningMessageOnly", [](TovLogErrores& l) { l.AddWarning("solo"); }, "WARNING: solo",
         R"(\[CLI\] WARNING: solo)"},
        {"Everything", [](TovLogErrores& l) { l.AddError("M", "K", "P", "Mod"); }, "ERROR: [Mod] (K) M PARAMS = P",
         R"(\[CLI\] ERROR: \[Mod\] \(K\) M PARAMS = P)"},
        {"ModuleAndParams", [](TovLogErrores& l) { l.AddWarning("M", "", "P", "Mod"); }, "WARNING: [Mod] M PARAMS = P",
         R"(\[CLI\] WARNING: \[Mod\] M PARAMS = P)"},
        {"KeyOnly", [](TovLogErrores& l) { l.AddError("M", "K"); }, "ERROR: (K) M", R"(\[CLI\] ERROR: \(K\) M)"},
    };
    for (const Case& c : cases) {
        // RegistroATexto takes no record argument, so each case starts from an empty store and
        // reads back the one record it adds.
        devLog.ClearErrors();
        c.agregar(Errores());
        // False gives the bare line; true puts the date and the side in front of the same text.
        EXPECT_EQ(Errores().RegistroATexto(false), c.corta) << c.name;
        EXPECT_TRUE(Coincide(Errores().RegistroATexto(true), R"(\[)" + FechaHora + R"(\] )" + c.larga)) << c.name;
    }
}

TEST_F(LogErroresTest, TheSideComesFromTheDeveloperLog)
{
    // An undefined side and a missing developer log give the same line, with no side in brackets;
    // the two differ in the stored field.
    struct Case { const char* name; TTipoEntorno entorno; bool conDevLog; QString entorno_; bool nulo; QString larga; };
    const Case cases[] = {
        {"Client", teCliente, true, "CLI", false, R"(\[CLI\] ERROR: m)"},
        {"Server", teServidor, true, "SRV", false, R"(\[SRV\] ERROR: m)"},
        {"Undefined", teNoDefinido, true, "", false, "ERROR: m"},
        {"NoDeveloperLog", teNoDefinido, false, "", true, "ERROR: m"},
    };
    for (const Case& c : cases) {
        // Declared before the log that holds its address, so it is destroyed after it.
        TovDevLog dl;
        dl.SetEntorno(c.entorno);
        TovLogErrores log(nullptr, c.conDevLog ? &dl : nullptr);
        log.AddError("m");
        TField* entorno = log.cdsErrores()->FieldByName("Entorno");
        EXPECT_EQ(entorno->AsString(), c.entorno_) << c.name;
        // AsString reads as empty text for a null field as well, so IsNull is needed to show that
        // nothing was stored.
        if (c.nulo) {
            EXPECT_TRUE(entorno->IsNull()) << c.name;
        }
        EXPECT_TRUE(Coincide(log.RegistroATexto(true), R"(\[)" + FechaHora + R"(\] )" + c.larga)) << c.name;
    }
}

TEST_F(LogErroresTest, AnEmptyLogHasNoLineAndNoXml)
{
    EXPECT_EQ(Errores().RegistroATexto(true), "");
    EXPECT_EQ(Errores().RegistroATexto(false), "");
    // An empty log gives empty text and not a packet without rows; AppendErrors accepts that text
    // and changes nothing.
    EXPECT_EQ(Errores().GetXMLErrors(), "");
    EXPECT_FALSE(Errores().HayErrorOAviso());
}

TEST_F(LogErroresTest, ValuesAreCutToTheFieldWidthsAndKeptIn8BitText)
{
    struct Case { const char* name; QString campo; QString valor; QString guardado; };
    const Case cases[] = {
        {"LongMessage", "Mensaje", QString(4005, 'm'), QString(4000, 'm')},
        {"MessageAtWidth", "Mensaje", QString(4000, 'm'), QString(4000, 'm')},
        {"LongKey", "Clave", QString(300, 'k'), QString(250, 'k')},
        {"LongParams", "Parametros", QString(4001, 'p'), QString(4000, 'p')},
        {"LongModule", "Modulo", QString(4001, 'x'), QString(4000, 'x')},
        {"CodePageLetters", "Mensaje", "Año €uro", "Año €uro"},
        {"MissingFromCodePage", "Mensaje", "日本 ok", "?? ok"},
    };
    for (const Case& c : cases) {
        devLog.ClearErrors();
        // Only the field under test gets the special value; the message falls back to "m" so that
        // the record still has one.
        const QString m = c.campo == "Mensaje" ? c.valor : "m";
        const QString k = c.campo == "Clave" ? c.valor : "";
        const QString p = c.campo == "Parametros" ? c.valor : "";
        const QString mod = c.campo == "Modulo" ? c.valor : "";
        Errores().AddError(m, k, p, mod);
        EXPECT_EQ(Errores().cdsErrores()->FieldByName(c.campo)->AsString(), c.guardado) << c.name;
    }
}

TEST_F(LogErroresTest, ARecordThatCannotBeStoredLeavesOnlyTheFallbackLine)
{
    // A packet of another shape makes the store lack the record's fields.
    Errores().AppendErrors(PaqueteAjeno({"OTRO"}, {}));
    // The store stays open but now has the single field OTRO, so the failure below comes from the
    // missing fields and not from a closed dataset.
    ASSERT_TRUE(Errores().cdsErrores()->Active());
    devLog.AddError("M", "K", "P", "Mod");
    EXPECT_EQ(Errores().cdsErrores()->RecordCount(), 0);
    // Browse state shows that the failed insertion was given up and not left pending.
    EXPECT_EQ(Errores().cdsErrores()->State(), dsBrowse);
    const QStringList lineas = devLog.lstLOG().List();
    ASSERT_EQ(lineas.size(), 2);
    // The module was passed as "Mod" but does not show in this line, which has the same form as
    // for a record that was stored.
    EXPECT_TRUE(Coincide(lineas[1], R"(\[CLI )" + Hora + R"(\] ERROR: \(K\) M PARAMS = P)"));

    // Clearing gives the store its own fields back.
    devLog.ClearErrors()->AddWarning("w");
    EXPECT_TRUE(devLog.HayWarnings());
}

TEST_F(LogErroresTest, TheKindsOfRecordAreToldApart)
{
    struct Case { const char* name; std::function<void(TovLogErrores&)> agregar; bool errores, avisos, alguno; };
    const Case cases[] = {
        {"None", [](TovLogErrores&) {}, false, false, false},
        {"WarningsOnly", [](TovLogErrores& l) { l.AddWarning("a")->AddWarning("b"); }, false, true, true},
        {"ErrorsOnly", [](TovLogErrores& l) { l.AddError("a"); }, true, false, true},
        {"Both", [](TovLogErrores& l) { l.AddWarning("a")->AddError("b"); }, true, true, true},
    };
    for (const Case& c : cases) {
        // No developer log is needed for these answers; they come from the stored records alone.
        TovLogErrores log(nullptr, nullptr);
        c.agregar(log);
        EXPECT_EQ(log.HayErrores(), c.errores) << c.name;
        EXPECT_EQ(log.HayWarnings(), c.avisos) << c.name;
        EXPECT_EQ(log.HayErrorOAviso(), c.alguno) << c.name;
    }
}

// ---------------------------------------------------------------- merging

TEST_F(LogErroresTest, AppendErrorsOfNothingChangesNothing)
{
    struct Case { const char* name; QString xml; };
    for (const Case& c : {Case{"Empty", ""}, Case{"NullWord", "NULL"}, Case{"NullLowerCase", "null"},
                          Case{"Malformed", "<DATAPACKET"}, Case{"NotXml", "hola"}}) {
        // Each text is tried on an empty and on a filled log because the two go different ways: an
        // empty one takes over the packet, a filled one merges it.
        TovLogErrores vacio(nullptr, nullptr);
        vacio.AppendErrors(c.xml);
        EXPECT_TRUE(vacio.cdsErrores()->Active()) << c.name;
        EXPECT_FALSE(vacio.HayErrorOAviso()) << c.name;
        // Seven is the store's own set: Fecha, Entorno, Tipo, Clave, Mensaje, Parametros and
        // Modulo. A rejected text must not leave it with fewer, or the next AddError would have
        // nowhere to write.
        EXPECT_EQ(vacio.cdsErrores()->FieldCount(), 7) << c.name;
        vacio.AddError("despues");
        EXPECT_TRUE(vacio.HayErrores()) << c.name;

        TovLogErrores lleno(nullptr, nullptr);
        lleno.AddError("propio");
        lleno.AppendErrors(c.xml);
        EXPECT_EQ(Columna(lleno, "Mensaje"), QStringList{"propio"}) << c.name;
    }
}

TEST_F(LogErroresTest, AppendErrorsReopensAClosedStore)
{
    for (const QString& xml : {QString("NULL"), QString("<roto")}) {
        // Neither text brings a packet that could open the dataset, so AppendErrors has to reopen
        // it with no records by itself.
        Errores().cdsErrores()->Close();
        Errores().AppendErrors(xml);
        EXPECT_TRUE(Errores().cdsErrores()->Active());
        EXPECT_FALSE(Errores().HayErrorOAviso());
    }
}

TEST_F(LogErroresTest, AnEmptyLogTakesTheXmlAsItIs)
{
    TovLogErrores origen(nullptr, &devLog);
    origen.AddWarning("uno", "K1")->AddError("dos", "", "P2", "Mod");
    Errores().AppendErrors(origen.GetXMLErrors());
    // Comparing the whole XML covers dates and sides too, so loading must not stamp the records
    // anew.
    EXPECT_EQ(Errores().GetXMLErrors(), origen.GetXMLErrors());
    EXPECT_TRUE(Errores().HayErrores());
    EXPECT_TRUE(Errores().HayWarnings());
}

TEST_F(LogErroresTest, MergedRecordsFollowTheLogsOwn)
{
    TovDevLog servidor;
    servidor.SetEntorno(teServidor);
    servidor.AddWarning("srv1", "K1")->AddError("srv2", "K2", "P2", "M2");

    devLog.AddError("cli1");
    devLog.AppendErrors(servidor.GetXMLErrors());
    EXPECT_EQ(Columna(Errores(), "Mensaje"), (QStringList{"cli1", "srv1", "srv2"}));
    // Merged records keep the side they were made on; they don't take that of the log that
    // receives them.
    EXPECT_EQ(Columna(Errores(), "Entorno"), (QStringList{"CLI", "SRV", "SRV"}));
    EXPECT_EQ(Columna(Errores(), "Tipo"), (QStringList{"ERROR", "WARNING", "ERROR"}));
    EXPECT_EQ(Columna(Errores(), "Clave"), (QStringList{"", "K1", "K2"}));
    EXPECT_EQ(Columna(Errores(), "Modulo"), (QStringList{"", "", "M2"}));
    // The date survives the trip.
    TClientDataSet* ds = Errores().cdsErrores();
    ds->Last();
    // Dates count days from 30 December 1899, so 45000 falls in March 2023 and a lost date, read
    // as 0, would fail.
    EXPECT_GT(ds->FieldByName("Fecha")->AsDateTime(), 45000.0);
}

TEST_F(LogErroresTest, MergingCopiesOnlyTheSharedFields)
{
    devLog.AddError("propio");
    // The log already holds a record, so its own fields stay: Extra is dropped and Clave, absent
    // from the packet, reads as empty.
    devLog.AppendErrors(PaqueteAjeno({"Mensaje", "Extra", "Tipo"}, {{"ajeno", "x", "WARNING"}}));
    EXPECT_EQ(Columna(Errores(), "Mensaje"), (QStringList{"propio", "ajeno"}));
    EXPECT_EQ(Columna(Errores(), "Clave"), (QStringList{"", ""}));
    EXPECT_TRUE(devLog.HayWarnings());
}

// ---------------------------------------------------------------- file

TEST_F(LogErroresTest, ShowErrorsWithoutANameWritesATimestampedFileInTmp)
{
    // ShowErrors has to work with debug mode off, which the fixture switches on.
    devLog.SetDebugMode(false);
    devLog.AddError("Año", "K")->AddWarning("segundo");
    devLog.ShowErrors();

    const QStringList archivos = QDir(Tmp()).entryList(QDir::Files);
    ASSERT_EQ(archivos.size(), 1);
    // Fourteen digits are a full stamp without separators: 4 for the year and 2 each for month,
    // day, hour, minute and second.
    EXPECT_TRUE(Coincide(archivos[0], R"(ERRORS_\d{14}\.ERR)"));
    const QString ruta = Tmp() + archivos[0];

    const QByteArray bytes = ReadBytes(ruta);
    // The file is 8-bit text, with ñ as the single byte F1. The escape ends there because "o" is
    // not a hexadecimal digit.
    EXPECT_TRUE(bytes.contains("ERROR: (K) A\xF1o\r\n")) << bytes.toStdString();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // Splitting at the line feed leaves the carriage return on each piece, hence the \r in the
    // patterns, and an empty piece after the last line.
    const QList<QByteArray> lineas = bytes.split('\n');
    ASSERT_EQ(lineas.size(), 3); // two lines and the end
    EXPECT_TRUE(Coincide(QString::fromLatin1(lineas[0]), R"(\[)" + FechaHora + R"(\] \[CLI\] ERROR: \(K\) A.o\r)"));
    EXPECT_TRUE(Coincide(QString::fromLatin1(lineas[1]), R"(\[)" + FechaHora + R"(\] \[CLI\] WARNING: segundo\r)"));
    EXPECT_TRUE(lineas[2].isEmpty());

    ASSERT_EQ(shell->Requests.size(), 1);
    EXPECT_EQ(shell->Requests[0].Path, ruta);
    EXPECT_TRUE(shell->Requests[0].TextViewer);
    EXPECT_EQ(shell->Requests[0].Show, TShowWindow::Normal);
}

TEST_F(LogErroresTest, ShowErrorsPicksItsFile)
{
    struct Case { const char* name; QString archivoLog; QString nombre; QString esperado; };
    // Neither nueva nor carpeta exists yet, so ShowErrors has to create the folders as well as the
    // file.
    const QString explicito = tmp.path() + "/nueva/carpeta/lista.txt";
    const Case cases[] = {
        {"BesideTheDeveloperLog", "PROG", "", SuiteLocal() + "Wrk/PROG.ERR"},
        {"GivenName", "PROG", explicito, explicito},
    };
    for (const Case& c : cases) {
        // Emptied so that index 0 below is the request of this case and not of the one before.
        shell->Requests.clear();
        devLog.setRutaArchivo(c.archivoLog);
        devLog.ClearErrors()->AddError("e");
        devLog.ShowErrors(c.nombre);
        EXPECT_TRUE(FileExists(c.esperado)) << c.name;
        ASSERT_EQ(shell->Requests.size(), 1) << c.name;
        EXPECT_EQ(shell->Requests[0].Path, c.esperado) << c.name;
    }
}

TEST_F(LogErroresTest, ShowErrorsReplacesTheFile)
{
    const QString ruta = tmp.path() + "/errores.ERR";
    // The old content has more lines than the new, so both appending and overwriting without
    // truncation would leave some "antes" behind.
    WriteBytes(ruta, "antes\r\nantes\r\nantes\r\n");
    devLog.AddWarning("w");
    devLog.ShowErrors(ruta);
    const QByteArray bytes = ReadBytes(ruta);
    EXPECT_FALSE(bytes.contains("antes"));
    EXPECT_EQ(bytes.count("\r\n"), 1);
}

TEST_F(LogErroresTest, ShowErrorsOfATypeWritesOnlyThatType)
{
    const QString ruta = tmp.path() + "/avisos.ERR";
    devLog.AddError("e1")->AddWarning("w1")->AddError("e2")->AddWarning("w2");
    // Blanks and lower case in the type are deliberate: it has to match WARNING all the same.
    devLog.ShowErrors(ruta, " warning ");
    const QByteArray bytes = ReadBytes(ruta);
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_LT(bytes.indexOf("WARNING: w1"), bytes.indexOf("WARNING: w2"));
    EXPECT_FALSE(bytes.contains("ERROR"));
    // Nothing stays selected.
    EXPECT_TRUE(devLog.HayErrores());
    EXPECT_EQ(Errores().cdsErrores()->RecordCount(), 4);
}

TEST_F(LogErroresTest, ShowErrorsWithNothingToWriteWritesNoFile)
{
    // In the last case the quotes belong to the value. Pasted as they are into a filter
    // expression, 'a'='a' would hold for the stored warning and a file would be written.
    struct Case { const char* name; std::function<void(TovDevLog&)> agregar; QString tipo; };
    const Case cases[] = {
        {"EmptyLog", [](TovDevLog&) {}, ""},
        {"TypeWithNoRecord", [](TovDevLog& l) { l.AddError("e"); }, "WARNING"},
        {"UnknownType", [](TovDevLog& l) { l.AddWarning("w"); }, "x' OR 'a'='a"},
    };
    for (const Case& c : cases) {
        devLog.ClearErrors();
        c.agregar(devLog);
        devLog.ShowErrors("", c.tipo);
        // A Tmp folder that was created but left empty is accepted as well as none.
        EXPECT_FALSE(QDir(Tmp()).exists() && !QDir(Tmp()).isEmpty()) << c.name;
        EXPECT_TRUE(shell->Requests.isEmpty()) << c.name;
    }
}

TEST_F(LogErroresTest, ShowErrorsLetsFileFailuresThrough)
{
    const QString carpeta = tmp.path() + "/ocupado.ERR";
    QDir().mkpath(carpeta); // a folder where the file should go
    devLog.AddError("e");
    // The exception reaches the caller, and the shell is not asked to open a file that was never
    // written.
    EXPECT_THROW(devLog.ShowErrors(carpeta), Exception);
    EXPECT_TRUE(shell->Requests.isEmpty());
}

} // namespace
