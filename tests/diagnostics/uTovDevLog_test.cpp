/*
 * Exercises a TovDevLog through its public calls and reads the result back as list lines, saved
 * bytes, recorded shell requests or scripted dialogs. The DevLogTest fixture swaps the shell and
 * the dialogs for recording ones and offers a log already on the client side with debug mode on;
 * tests that need other settings build a log of their own. Texts are compared after cutting off
 * the prefix that depends on the clock, or by pattern where the prefix itself is being checked.
 * File tests work below the folders of TempUserFolders, so its SetUp has to run first and its
 * TearDown last.
 */
#include "diagnostics/uTovDevLog.h"
#include "support/TempUserFolders.h"

#include "platform/DB.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace {

// Hora and Fecha describe digits and separators only: 99:99:99 would match too. The tests
// therefore check the layout of a time, not its value.
const QString Hora = QStringLiteral(R"(\d{2}:\d{2}:\d{2})");
const QString Fecha = QStringLiteral(R"(\d{4}-\d{2}-\d{2})");

::testing::AssertionResult Coincide(const QString& texto, const QString& patron)
{
    // The anchors make the whole text match, not a part of it. The pattern goes in unescaped and
    // ungrouped, so callers must escape literal brackets and dots, and a top-level | would split
    // the anchors between its branches.
    const QRegularExpression re(QLatin1Char('^') + patron + QLatin1Char('$'));
    if (re.match(texto).hasMatch())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << texto.toStdString() << "\" does not match " << patron.toStdString();
}

// Gives a snapshot: lines added to the log afterwards do not show up in a list already taken.
QStringList Lineas(const TovDevLog& log)
{
    return log.lstLOG().List();
}

// The text of each line after its 15-character client prefix.
QStringList TextosCliente(const TovDevLog& log)
{
    QStringList textos;
    const QStringList lineas = Lineas(log);
    for (int i = 1; i < lineas.size(); ++i)
        textos << lineas[i].mid(15);
    return textos;
}

// GoogleTest builds a new fixture object for each test, so nothing logged in one test reaches the
// next. The recorders are kept here as well as handed over, which lets a test read what was
// requested.
class DevLogTest : public TempUserFolders {
protected:
    void SetUp() override
    {
        TempUserFolders::SetUp();
        shell = std::make_shared<TRecordingShell>();
        // SetShell and SetDialogs replace what the whole program uses, so these recorders stay in
        // force until TearDown puts the desktop versions back.
        SetShell(shell);
        dialogs = std::make_shared<TScriptedDialogs>();
        SetDialogs(dialogs);
        // Debug mode must be switched on here, because a new log has it off and would drop its
        // entries.
        log.SetEntorno(teCliente)->SetDebugMode(true);
    }
    void TearDown() override
    {
        SetShell(CreateDesktopShell());
        SetDialogs(CreateQtDialogs());
        TempUserFolders::TearDown();
    }

    // Ends in a separator, so tests append a file name directly.
    QString Wrk() const { return SuiteLocal() + "Wrk/"; }

    std::shared_ptr<TRecordingShell> shell;
    std::shared_ptr<TScriptedDialogs> dialogs;
    TovDevLog log;
};

// ---------------------------------------------------------------- line format

TEST_F(DevLogTest, HeaderAndEntryFollowTheSideAndTheDepth)
{
    struct Case {
        const char* name;
        TTipoEntorno entorno;
        int profundidad;
        QChar caracter;
        // Both are regular expressions, hence the escaped brackets and dots in the cases below.
        QString encabezado, entrada;
    };
    // The side decides the prefix: with none defined, the header has no tag and the text follows
    // the bracket without a blank. Each depth level repeats the character twice, so depth 2 with
    // '.' gives four dots.
    const Case cases[] = {
        {"Client", teCliente, 0, ' ', R"(\[CLI\] )" + Fecha + ' ' + Hora, R"(\[CLI )" + Hora + R"(\] texto)"},
        {"Server", teServidor, 0, ' ', R"(\[SRV\] )" + Fecha + ' ' + Hora, R"(\[SRV )" + Hora + R"(\] texto)"},
        {"Undefined", teNoDefinido, 0, ' ', Fecha + ' ' + Hora, R"(\[)" + Hora + R"(\]texto)"},
        {"ClientDots", teCliente, 2, '.', R"(\[CLI\] )" + Fecha + ' ' + Hora, R"(\[CLI )" + Hora + R"(\] \.\.\.\.texto)"},
        {"UndefinedBlanks", teNoDefinido, 1, ' ', Fecha + ' ' + Hora, R"(\[)" + Hora + R"(\]  texto)"},
    };
    for (const Case& c : cases) {
        // A log per case, because the header is written only when the list is empty.
        TovDevLog l;
        l.SetEntorno(c.entorno)->SetDebugMode(true)->SetProfundidad(c.profundidad)->SetCaracterProfundidad(c.caracter);
        l.Add("texto");
        const QStringList lineas = Lineas(l);
        // Stops the test here on a wrong count, since the next checks index both lines.
        ASSERT_EQ(lineas.size(), 2) << c.name;
        EXPECT_TRUE(Coincide(lineas[0], c.encabezado)) << c.name;
        EXPECT_TRUE(Coincide(lineas[1], c.entrada)) << c.name;
    }
}

TEST_F(DevLogTest, OnlyTheFirstEntryOfAnEmptyLogGetsAHeader)
{
    log.Add("uno")->Add("dos");
    // The first two calls left a header and two entries. Clear empties the list, so "tres" counts
    // as a first entry again and brings a header of its own: two lines in total.
    log.Clear(false)->Add("tres");
    const QStringList lineas = Lineas(log);
    ASSERT_EQ(lineas.size(), 2);
    EXPECT_TRUE(lineas[0].startsWith("[CLI] "));
    EXPECT_TRUE(lineas[1].endsWith("] tres"));
}

TEST_F(DevLogTest, NothingIsWrittenOutOfDebugMode)
{
    TClientDataSet ds;
    TParams params;
    params.CreateParam(ftInteger, "P", ptInput)->SetAsInteger(1);
    // One entry per writing operation. The lambdas for params and ds capture by reference, so both
    // objects must outlive the loop.
    const std::pair<const char*, std::function<void(TovDevLog&)>> operaciones[] = {
        {"Add", [](TovDevLog& l) { l.Add("x"); }},
        {"AddValue", [](TovDevLog& l) { l.Add("x", 1.5); }},
        {"SetLog", [](TovDevLog& l) { l.SetLog("x"); }},
        {"AddLvl", [](TovDevLog& l) { l.AddLvl("x", 0); }},
        {"AddNearOnEmpty", [](TovDevLog& l) { l.AddNear("x"); }},
        {"AddBreak", [](TovDevLog& l) { l.AddBreak(2); }},
        {"AddBreakSeparator", [](TovDevLog& l) { l.AddBreak("-", 0, true); }},
        {"AttachLog", [](TovDevLog& l) { l.AttachLog("x\r\ny"); }},
        {"AttachOleArray", [](TovDevLog& l) { l.AttachOleArrayToLog("a", VarArrayOf({1, 2})); }},
        {"PrintOleVariant", [](TovDevLog& l) { l.PrintOleVariant(VarArrayOf({1}), "t"); }},
        {"PrintParams", [&](TovDevLog& l) { l.PrintParams(&params); }},
        {"PrintCurrentRecord", [&](TovDevLog& l) { l.PrintCurrentRecord(&ds); }},
        {"Entra", [](TovDevLog& l) { l.Entra("m"); }},
        {"Sale", [](TovDevLog& l) { l.Sale(""); }},
        {"AddError", [](TovDevLog& l) { l.AddError("m", "k", "p", "mod"); }},
    };
    for (const auto& [name, operacion] : operaciones) {
        TovDevLog l;
        // The file is named but debug mode stays at its default, off. Without a name, a missing
        // file would prove nothing about the mode.
        l.SetEntorno(teCliente)->setRutaArchivo("PROG");
        operacion(l);
        l.GuardarLog("PROG");
        // AddError passes this check as well: its error is kept apart from the log lines, so
        // HayLog stays false.
        EXPECT_FALSE(l.HayLog()) << name;
        EXPECT_TRUE(l.GetLog().isEmpty()) << name;
        EXPECT_FALSE(FileExists(Wrk() + "PROG.log")) << name;
    }
}

TEST_F(DevLogTest, DepthNeverGoesBelowZero)
{
    struct Case { const char* name; std::function<void(TovDevLog&)> op; int esperada; };
    // The result is held at zero after the sum, for raising as well as lowering: 1 + (-4) gives 0,
    // not -3, and 2 - 5 gives 0 too.
    const Case cases[] = {
        {"SetNegative", [](TovDevLog& l) { l.SetProfundidad(-3); }, 0},
        {"Set", [](TovDevLog& l) { l.SetProfundidad(4); }, 4},
        {"LowerPastZero", [](TovDevLog& l) { l.SetProfundidad(2)->BajarProfundidad(5); }, 0},
        {"Lower", [](TovDevLog& l) { l.SetProfundidad(3)->BajarProfundidad(1); }, 2},
        {"Raise", [](TovDevLog& l) { l.SubirProfundidad(2)->SubirProfundidad(); }, 3},
        {"RaiseNegative", [](TovDevLog& l) { l.SetProfundidad(1)->SubirProfundidad(-4); }, 0},
    };
    for (const Case& c : cases) {
        TovDevLog l;
        c.op(l);
        EXPECT_EQ(l.Profundidad(), c.esperada) << c.name;
        // The indent is twice the depth, so a depth of 3 gives six blanks. A blank is the default
        // character.
        EXPECT_EQ(l.getCarcaterProfundidad(), QString(2 * c.esperada, ' ')) << c.name;
    }
}

TEST_F(DevLogTest, LevelledOperationsWriteOnlyUpToTheLevel)
{
    struct Case { int nivel, pedido; bool escribe; };
    // An operation writes when its requested level is not above the log's level: 3 against 3
    // writes, 3 against 2 does not. Requests of 0 or less write even at level 0.
    const Case cases[] = {{0, 3, false}, {3, 3, true}, {4, 3, true}, {2, 3, false}, {0, 0, true}, {0, -1, true}};
    for (const Case& c : cases) {
        TovDevLog l;
        l.SetDebugMode(true)->SetNivel(c.nivel);
        l.AddLvl("a", c.pedido)->AddLvl("b", c.pedido, 7);
        // When the level allows it, the header and the two entries make three lines; otherwise not
        // even the header appears.
        EXPECT_EQ(l.lstLOG().Count(), c.escribe ? 3 : 0) << c.nivel << " " << c.pedido;
        // Add ignores the level, so there is now a last line for AddNearLvl to extend in either
        // case.
        l.Add("c")->AddNearLvl("+d", c.pedido)->AddNearLvl("+e", c.pedido, 8);
        const QString ultima = Lineas(l).last();
        EXPECT_EQ(ultima.endsWith("c+d+e = 8"), c.escribe) << ultima.toStdString();
        // This log has no side defined, so its prefix ends in "]" with no blank and "]c" is the
        // untouched entry.
        EXPECT_EQ(ultima.endsWith("]c"), !c.escribe) << ultima.toStdString();
    }
}

// ---------------------------------------------------------------- values

TEST_F(DevLogTest, ValuesAreWrittenAfterAnEqualsSign)
{
    struct Case { const char* name; Variant valor; QString texto; };
    // Doubles get grouped thousands and at most two decimals, with trailing zeros dropped:
    // 1234567.891 becomes 1,234,567.89 and 3.0 becomes 3. Integers are not grouped, and Null
    // leaves nothing after the equals sign.
    const Case cases[] = {
        {"Double", 1234.5, "x = 1,234.5"},
        {"DoubleTwoDecimals", 1234567.891, "x = 1,234,567.89"},
        {"DoubleWhole", 3.0, "x = 3"},
        {"NegativeDouble", -0.5, "x = -0.5"},
        {"Integer", 1234567, "x = 1234567"},
        {"Text", "abc", "x = abc"},
        {"Null", Null(), "x = "},
        {"Date", Variant::FromDate(EncodeDate(2024, 3, 5)), "x = 05/03/2024"},
    };
    for (const Case& c : cases) {
        // Clearing first makes each value the first entry again, so TextosCliente skips a header
        // and returns one text.
        log.Clear(false)->Add("x", c.valor);
        EXPECT_EQ(TextosCliente(log), QStringList{c.texto}) << c.name;
    }
}

TEST(FmtValorTest, GroupsThousandsWithTheLocaleSeparators)
{
    // FormatSettings is global, so the previous value is saved and put back at the end; otherwise
    // later tests would format with these separators.
    const TFormatSettings guardados = FormatSettings;
    FormatSettings = TFormatSettings::Invariant();
    FormatSettings.DecimalSeparator = ',';
    FormatSettings.ThousandSeparator = '.';
    EXPECT_EQ(TovDevLog::FmtValor(1234.5), "1.234,5");
    // 0.004 rounds to 0.00 at two decimals, and the zeros and the separator are then dropped.
    EXPECT_EQ(TovDevLog::FmtValor(0.004), "0");
    FormatSettings = guardados;
}

// ---------------------------------------------------------------- near, breaks, attach

TEST_F(DevLogTest, AddNearExtendsTheLastLineWhateverTheMode)
{
    log.Add("uno")->AddNear(" dos")->AddNear(" tres", 2.5);
    // An existing line is extended even with debug mode off. On an empty log the same call would
    // write nothing, because there it has to create an entry.
    log.SetDebugMode(false)->AddNear(" cuatro");
    EXPECT_EQ(TextosCliente(log), QStringList{"uno dos tres = 2.5 cuatro"});
}

TEST_F(DevLogTest, AddNearOnAnEmptyLogWritesAnIndentedEntry)
{
    log.SetProfundidad(1)->SetCaracterProfundidad('.')->AddNear("x");
    const QStringList lineas = Lineas(log);
    ASSERT_EQ(lineas.size(), 2);
    EXPECT_TRUE(lineas[0].startsWith("[CLI] "));
    // The indent comes once from AddNear and once from the entry.
    EXPECT_EQ(lineas[1].mid(15), "....x");
}

TEST_F(DevLogTest, AddBreakAddsEmptyLines)
{
    struct Case { int cuantos, lineas; };
    // Empty lines bring no header, so the count equals the lines asked for, and zero or a negative
    // number adds none.
    for (const Case& c : {Case{3, 3}, Case{1, 1}, Case{0, 0}, Case{-2, 0}}) {
        log.Clear(false)->AddBreak(c.cuantos);
        EXPECT_EQ(log.lstLOG().Count(), c.lineas) << c.cuantos;
        for (const QString& l : Lineas(log))
            EXPECT_TRUE(l.isEmpty());
    }
}

TEST_F(DevLogTest, SeparatorLinesFollowTheLastEntry)
{
    // As wide as the client prefix, which puts the separator right below the text of the entry.
    const QString margen(15, ' ');
    struct Case {
        const char* name;
        std::function<void(TovDevLog&)> antes;
        QString separador;
        // Zero means as many repetitions as the last entry's text is long; another number is used
        // as given.
        int veces;
        bool arriba;
        QStringList esperadas; // the lines after the header
    };
    // For "abcde" and a count of 0 the separator has five dashes after the margin; at depth 1 the
    // two indent blanks are kept before the dashes. With a fixed count there is no margin and no
    // upper line: "=-" twice gives "=-=-". A negative count or an empty separator leaves one empty
    // line.
    const Case cases[] = {
        {"FramesTheEntry", [](TovDevLog& l) { l.Add("abcde"); }, "-", 0, true,
         {margen + "-----", "abcde", margen + "-----"}},
        {"BelowOnly", [](TovDevLog& l) { l.Add("abc"); }, "=", 0, false, {"abc", margen + "==="}},
        {"UnderIndentedText", [](TovDevLog& l) { l.SetProfundidad(1)->Add("abc"); }, "-", 0, true,
         {margen + "  ---", "  abc", margen + "  ---"}},
        {"FixedCountIgnoresTop", [](TovDevLog& l) { l.Add("abc"); }, "=-", 2, true, {"abc", "=-=-"}},
        {"NegativeCount", [](TovDevLog& l) { l.Add("abc"); }, "-", -1, true, {"abc", ""}},
        {"EmptySeparator", [](TovDevLog& l) { l.Add("abc"); }, "", 0, true, {"abc", ""}},
    };
    for (const Case& c : cases) {
        TovDevLog l;
        l.SetEntorno(teCliente)->SetDebugMode(true);
        c.antes(l);
        l.AddBreak(c.separador, c.veces, c.arriba);
        QStringList lineas = Lineas(l);
        // Drops the header, which carries the date and time. It is present in every case because
        // each one adds an entry first.
        lineas.removeFirst();
        // Entries are compared by their text only.
        for (QString& linea : lineas)
            if (linea.startsWith("[CLI "))
                linea = linea.mid(15);
        EXPECT_EQ(lineas, c.esperadas) << c.name;
    }
}

TEST_F(DevLogTest, SeparatorOnAPlainLastLineTakesItsLength)
{
    // AttachLog leaves an empty line at the end, and AddNear fills that line instead of starting a
    // new entry. This is how the last line comes to have no prefix.
    log.AttachLog("abcd")->AddNear("xyz"); // last line: "xyz", no bracket
    log.AddBreak("*", 0, true);
    EXPECT_EQ(Lineas(log), (QStringList{"abcd", "***", "xyz", "***"}));

    // With no last line to measure or frame, the separator is written once and without a header.
    TovDevLog vacio;
    vacio.SetDebugMode(true)->AddBreak("-", 0, true);
    EXPECT_EQ(Lineas(vacio), QStringList{"-"});
}

TEST_F(DevLogTest, AttachLogLeavesOneEmptyLineBetweenTheBlocks)
{
    // The depth is set after the first entry, so it affects just the attached block.
    log.Add("propio")->SetProfundidad(1)->SetCaracterProfundidad('.');
    log.AttachLog("[SRV 10:00:00] uno\r\n[SRV 10:00:01] dos\r\n");
    const QStringList lineas = Lineas(log);
    // Header, own entry, empty line, two attached lines and the closing empty line make six. The
    // final line break of the block does not add another.
    ASSERT_EQ(lineas.size(), 6);
    EXPECT_TRUE(lineas[1].endsWith("] propio"));
    // The indent goes before the first line of the block only; the attached lines keep their own
    // prefixes.
    EXPECT_EQ(lineas.mid(2), (QStringList{"", "..[SRV 10:00:00] uno", "[SRV 10:00:01] dos", ""}));
}

TEST_F(DevLogTest, AttachLogOnAnEmptyLogTakesTheBlockAsItIs)
{
    log.SetProfundidad(1)->AttachLog("a\nb");
    // There is no header and no leading empty line here. A plain "\n" splits lines as "\r\n" does,
    // and the closing empty line appears although the text has no final break.
    EXPECT_EQ(Lineas(log), (QStringList{"  a", "b", ""}));
    // An empty text adds nothing, not even the separating empty line.
    log.AttachLog("");
    EXPECT_EQ(log.lstLOG().Count(), 3);
}

// ---------------------------------------------------------------- variants, params, records

TEST_F(DevLogTest, VariantArraysAreWrittenElementByElement)
{
    struct Case { const char* name; Variant valor; QStringList textos; };
    // The name gets a line of its own above an array, but shares the line with a single value.
    // Null and Unassigned write nothing at all, so even the header is absent.
    const Case cases[] = {
        {"Array", VarArrayOf({1, "b", 2.5, 1500.25}), {"arr", "   0 = 1", "   1 = b", "   2 = 2.5", "   3 = 1,500.25"}},
        {"Scalar", 5, {"arr = 5"}},
        {"Text", "t", {"arr = t"}},
        {"Null", Null(), {}},
        {"Unassigned", Unassigned(), {}},
    };
    for (const Case& c : cases) {
        log.Clear(false)->AttachOleArrayToLog("arr", c.valor);
        EXPECT_EQ(TextosCliente(log), c.textos) << c.name;
    }
}

TEST_F(DevLogTest, PrintOleVariantWritesTheTitleAndIndexedElements)
{
    // The element entries carry the indent twice: their own and the entry's.
    struct Case { const char* name; Variant valor; QStringList textos; };
    // The title is written whatever the value, unlike in AttachOleArrayToLog. A single value is
    // listed as element 0, while Null and an array without elements stop after the title.
    const Case cases[] = {
        {"Array", VarArrayOf({"a", 2}), {"..T", "....0 = a", "....1 = 2"}},
        {"Scalar", "v", {"..T", "....0 = v"}},
        {"Null", Null(), {"..T"}},
        {"EmptyArray", VarArrayCreate(0, -1), {"..T"}},
    };
    for (const Case& c : cases) {
        log.Clear(false)->SetProfundidad(1)->SetCaracterProfundidad('.');
        log.PrintOleVariant(c.valor, "T");
        EXPECT_EQ(TextosCliente(log), c.textos) << c.name;
    }
}

TEST_F(DevLogTest, PrintParamsWritesNameAndValue)
{
    TParams params;
    params.CreateParam(ftString, "PST_CODI", ptInput)->SetAsString("A1");
    params.CreateParam(ftInteger, "PIN_NUME", ptInput)->SetAsInteger(42);
    params.CreateParam(ftString, "PST_NULO", ptInput);
    // A null list writes nothing, not even the "TParams:" title. The parameter without a value
    // keeps the blank after its name.
    log.PrintParams(&params)->PrintParams(nullptr);
    EXPECT_EQ(TextosCliente(log), (QStringList{"TParams:", "PST_CODI A1", "PIN_NUME 42", "PST_NULO "}));
}

TEST_F(DevLogTest, PrintCurrentRecordWritesEachFieldOrSaysThereIsNone)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("COD_EMPR", ftString, 10);
    ds.FieldDefs().Add("VAL_TRAN", ftFloat);
    // The dataset has field definitions but is not open yet. That case, a null pointer and an open
    // dataset without records all give the same note.
    log.PrintCurrentRecord(&ds)->PrintCurrentRecord(nullptr);
    ds.CreateDataSet();
    log.PrintCurrentRecord(&ds);
    ds.Append();
    ds.FieldByName("COD_EMPR")->SetAsString("E01");
    ds.FieldByName("VAL_TRAN")->SetAsFloat(1234.5);
    ds.Post();
    // Appending and posting leaves the new record current, so its fields are the ones written.
    log.PrintCurrentRecord(&ds);
    const QString ninguno = " < DataSet sin registros >";
    EXPECT_EQ(TextosCliente(log), (QStringList{ninguno, ninguno, ninguno, "COD_EMPR = E01", "VAL_TRAN = 1,234.5"}));
}

TEST_F(DevLogTest, EntraAndSaleNameTheModule)
{
    // The two calls differ for an empty name: Entra writes empty brackets, Sale writes a
    // placeholder.
    log.Entra("Procesar")->Entra("")->Sale("Procesar")->Sale("");
    EXPECT_EQ(TextosCliente(log), (QStringList{"Entra a: [Procesar]", "Entra a: []", "Sale de: [Procesar]",
                                               "Sale de: [<Módulo no Especificado>]"}));
}

TEST_F(DevLogTest, TextEndsEveryLineWithCrLf)
{
    log.Add("a")->AddBreak(1);
    const QStringList lineas = Lineas(log);
    // The third line is empty, so it adds just its own line break: two breaks in a row close the
    // text.
    EXPECT_EQ(log.GetLog(), lineas[0] + "\r\n" + lineas[1] + "\r\n\r\n");
    EXPECT_EQ(log.Text(), log.GetLog());
}

TEST_F(DevLogTest, ClearRemovesTheErrorsOnlyWhenAsked)
{
    log.Add("a")->AddError("e");
    // False keeps the errors while the lines go. ClearLog, further down, removes both.
    log.Clear(false);
    EXPECT_FALSE(log.HayLog());
    EXPECT_TRUE(log.HayErrores());
    log.Add("b")->ClearLog();
    EXPECT_FALSE(log.HayLog());
    EXPECT_FALSE(log.HayErrorOAviso());
}

TEST_F(DevLogTest, ErrorOperationsWorkOutOfDebugMode)
{
    // Errors and warnings are recorded without debug mode, and they add no log lines.
    log.SetDebugMode(false);
    log.AddWarning("w")->AddError("e", "k");
    EXPECT_TRUE(log.HayErrores());
    EXPECT_TRUE(log.HayWarnings());
    EXPECT_FALSE(log.GetXMLErrors().isEmpty());
    EXPECT_FALSE(log.HayLog());
    TovDevLog otro;
    // Passes the errors through XML into another log; the one warning and the one error arrive as
    // two records.
    otro.AppendErrors(log.GetXMLErrors());
    EXPECT_EQ(otro.ovLogErrores()->cdsErrores()->RecordCount(), 2);
}

// ---------------------------------------------------------------- files

TEST_F(DevLogTest, TheLogFileIsNamedAfterTheTrimmedProgramCode)
{
    log.setRutaArchivo("  ZNmIcCrv ");
    // CodPrograma keeps the code as given; blanks are trimmed for the file name only.
    EXPECT_EQ(log.CodPrograma(), "  ZNmIcCrv ");
    EXPECT_EQ(log.Archivo(), Wrk() + "ZNmIcCrv.log");
    EXPECT_TRUE(DirectoryExists(Wrk()));
    // A code cannot lead the file out of the folder.
    log.setRutaArchivo("../../x");
    // Each separator in the code becomes an underscore, so "../../x" ends up as a single file
    // name.
    EXPECT_EQ(log.Archivo(), Wrk() + ".._.._x.log");
}

TEST_F(DevLogTest, GuardarLogRewritesTheWholeFileInUtf8WithBom)
{
    log.Add("año uno")->Add("dos");
    log.GuardarLog(" PROG ");
    EXPECT_EQ(log.Archivo(), Wrk() + "PROG.log");
    const QStringList lineas = Lineas(log);
    // The byte order mark is joined as raw bytes in front of the encoded text. The header and the
    // two entries make up the three lines.
    EXPECT_EQ(ReadBytes(Wrk() + "PROG.log"),
              "\xEF\xBB\xBF" + (lineas[0] + "\r\n" + lineas[1] + "\r\n" + lineas[2] + "\r\n").toUtf8());

    log.Clear(false)->Add("tres");
    // With an empty code the file set by the previous save is used again. The old lines must be
    // gone, which shows that saving replaces and does not append.
    log.GuardarLog("");
    const QByteArray bytes = ReadBytes(Wrk() + "PROG.log");
    EXPECT_EQ(bytes, "\xEF\xBB\xBF" + log.GetLog().toUtf8());
}

TEST_F(DevLogTest, GuardarLogWithoutCodeUsesArchivo)
{
    struct Case { const char* name; QString archivo; QString escrito; };
    // A full path is used as it is, while a bare name is placed in the Tmp folder of the suite.
    const Case cases[] = {
        {"FullPath", tmp.path() + "/otro/mi.log", tmp.path() + "/otro/mi.log"},
        {"BareName", "suelto.log", SuiteLocal() + "Tmp/suelto.log"},
    };
    for (const Case& c : cases) {
        log.SetArchivo(c.archivo)->Add("x");
        log.GuardarLog("");
        EXPECT_TRUE(FileExists(c.escrito)) << c.name;
    }
}

TEST_F(DevLogTest, GuardarLogWithNoCodeAndNoArchivoWritesNothing)
{
    log.Add("x")->GuardarLog("");
    // Not even the data folder is created when there is nowhere to save.
    EXPECT_FALSE(QDir(dataDir).exists());
    EXPECT_TRUE(log.Archivo().isEmpty());
}

TEST_F(DevLogTest, AnEmptyLogIsNotSaved)
{
    log.GuardarLog("PROG");
    EXPECT_FALSE(FileExists(Wrk() + "PROG.log"));
}

TEST_F(DevLogTest, ADebugRequestActsOnce)
{
    TovDevLog l;
    l.setRutaArchivo("PROG");
    // The request is a file with the name of the log file and the extension .bgr. Its presence is
    // enough, so it is left empty.
    const QString solicitud = Wrk() + "PROG.bgr";
    WriteBytes(solicitud, QByteArray());
    l.CheckDebugRequest();
    EXPECT_TRUE(l.DebugMode());
    EXPECT_FALSE(FileExists(solicitud));

    // The first check deleted the request, so a second one finds nothing and leaves the mode off.
    l.SetDebugMode(false)->CheckDebugRequest();
    EXPECT_FALSE(l.DebugMode());
}

TEST_F(DevLogTest, NoDebugRequestWithoutALogFile)
{
    TovDevLog l;
    // This is the name a request would have if a blank log name were taken as valid; it must be
    // neither obeyed nor deleted.
    WriteBytes(Wrk() + ".bgr", QByteArray());
    l.SetArchivo("   ")->CheckDebugRequest();
    EXPECT_FALSE(l.DebugMode());
    EXPECT_TRUE(FileExists(Wrk() + ".bgr"));
}

TEST_F(DevLogTest, ShowLogOpensAnExistingFileMaximisedInDebugMode)
{
    log.Add("x")->GuardarLog("PROG");
    // Two calls that must open nothing: the file exists but debug mode is off, then debug mode is
    // on but the file is missing.
    log.SetDebugMode(false)->ShowLog();
    log.SetDebugMode(true)->SetArchivo(Wrk() + "otro.log")->ShowLog();
    EXPECT_TRUE(shell->Requests.isEmpty());
    log.SetArchivo(Wrk() + "PROG.log")->ShowLog();
    ASSERT_EQ(shell->Requests.size(), 1);
    EXPECT_EQ(shell->Requests[0].Path, Wrk() + "PROG.log");
    EXPECT_EQ(shell->Requests[0].Show, TShowWindow::Maximized);
    EXPECT_FALSE(shell->Requests[0].TextViewer);
}

// ---------------------------------------------------------------- menu

QList<QMenu*> MenusOpciones(QMenuBar& barra)
{
    QList<QMenu*> menus;
    // A menu sits in the bar as an action, and plain actions have no menu, so the pointer is
    // checked before the text. The result keeps the order of the bar.
    for (QAction* a : barra.actions())
        if (a->menu() != nullptr && a->text() == "Opciones")
            menus << a->menu();
    return menus;
}

// Gives the first action with exactly this text, or null, so callers check the result before using
// it.
QAction* Accion(QMenu* menu, const QString& texto)
{
    for (QAction* a : menu->actions())
        if (a->text() == texto)
            return a;
    return nullptr;
}

TEST_F(DevLogTest, EachCallAddsAnOptionsMenu)
{
    // A menu bar is a widget, so a QApplication must exist before this point.
    QMenuBar barra;
    barra.addMenu("Archivo");
    log.ConfigurarMenuDebug(&barra)->ConfigurarMenuDebug(&barra)->ConfigurarMenuDebug(nullptr);
    const QList<QMenu*> menus = MenusOpciones(barra);
    // Repeated calls do not reuse the menu: two calls add two, and the null bar adds none.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(barra.actions().last()->menu(), menus[1]);
    for (QMenu* m : menus) {
        ASSERT_EQ(m->actions().size(), 2);
        EXPECT_EQ(m->actions()[0]->text(), "Debug");
        // The mark starts cleared even though the fixture's log is in debug mode.
        EXPECT_FALSE(m->actions()[0]->isChecked());
        EXPECT_EQ(m->actions()[1]->text(), "Log File");
    }
}

TEST_F(DevLogTest, TheDebugItemInvertsItsMarkAndTheMode)
{
    QMenuBar barra;
    // Switches the mode off first, so that it starts out equal to the mark of the new menu and
    // both can be compared after each trigger.
    log.SetDebugMode(false)->ConfigurarMenuDebug(&barra);
    QAction* debug = Accion(MenusOpciones(barra)[0], "Debug");
    ASSERT_NE(debug, nullptr);
    for (bool esperado : {true, false, true}) {
        debug->trigger();
        EXPECT_EQ(debug->isChecked(), esperado);
        EXPECT_EQ(log.DebugMode(), esperado);
    }
}

TEST_F(DevLogTest, TheLogFileItemOpensTheFileOrReportsItMissing)
{
    QMenuBar barra;
    log.ConfigurarMenuDebug(&barra);
    QAction* archivo = Accion(MenusOpciones(barra)[0], "Log File");
    ASSERT_NE(archivo, nullptr);

    // With neither a file nor a program code, the menu item shows the exception as a dialog.
    // Calling AbrirArchivoLog directly lets it reach the caller.
    archivo->trigger();
    ASSERT_EQ(dialogs->History.size(), 1);
    EXPECT_EQ(dialogs->History[0].Kind, "ShowException");
    EXPECT_EQ(dialogs->History[0].Text, TovDevLog::MsgSinArchivo);
    try {
        log.AbrirArchivoLog();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), TovDevLog::MsgSinArchivo);
    }

    // Archivo names a missing file: the program code's file is opened.
    log.Add("x")->GuardarLog("PROG");
    log.SetCodPrograma("PROG")->SetArchivo(Wrk() + "falta.log");
    archivo->trigger();
    log.SetArchivo(Wrk() + "PROG.log");
    archivo->trigger();
    // One request comes from the fallback to the program code and one from the existing file; both
    // lead to the same path.
    ASSERT_EQ(shell->Requests.size(), 2);
    for (const auto& r : shell->Requests) {
        EXPECT_EQ(r.Path, Wrk() + "PROG.log");
        EXPECT_EQ(r.Show, TShowWindow::Normal);
    }
    // Still the single message from the first trigger: neither later opening reported anything.
    EXPECT_EQ(dialogs->History.size(), 1);
}

} // namespace
