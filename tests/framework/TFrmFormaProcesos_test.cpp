// The host framework's process form and its components on the offscreen
// platform (no server: the form works without a session).
#include "framework/TFrmFormaProcesos.h"
#include "framework/TZReporte.h"
#include "framework/TZsFecha.h"
#include "framework/Ugnproce.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/Shell.h"
#include "support/TempUserFolders.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Gives each test a form as company 3, user DEMO and program ZNmIccrv would open it. Dialogs and
// the shell are replaced by recording doubles, so a test reads what would have been shown or
// opened from Dlg and Sh.
class FormaTest : public TempUserFolders {
protected:
    void SetUp() override
    {
        TempUserFolders::SetUp();
        // The reset has to come before the three assignments below, which it would otherwise wipe
        // out. The form and its help path read these globals, so they must be in place before a
        // test builds a TFrmFormaProcesos.
        ResetSessionGlobals();
        gStCodiEmpr = QStringLiteral("3");
        gStCodiUsua = QStringLiteral("DEMO");
        gStNombProg = QStringLiteral("ZNmIccrv");
        Dlg = std::make_shared<TScriptedDialogs>();
        SetDialogs(Dlg);
        Sh = std::make_shared<TRecordingShell>();
        SetShell(Sh);
    }
    void TearDown() override
    {
        // The doubles are process-wide. Taking them out here keeps the next test's form from
        // reporting into this test's record.
        SetDialogs(nullptr);
        SetShell(nullptr);
        ResetSessionGlobals();
        TempUserFolders::TearDown();
    }
    std::shared_ptr<TScriptedDialogs> Dlg;
    std::shared_ptr<TRecordingShell> Sh;
};

TEST_F(FormaTest, TheInheritedComponentsAreThereByName)
{
    TFrmFormaProcesos f;
    // findChild looks through the whole tree by object name and type, so renaming a component or
    // changing its class breaks this even when the member itself still compiles.
    for (const char* n : {"MnMnuPrincipal", "ZSDBQbe1", "PnlOkCancel", "BitBtnAcepta", "BitBtnCancela", "BitBtnAyuda",
                          "cmbEmpresa", "PnlCliente"})
        EXPECT_NE(f.findChild<QWidget*>(QString::fromLatin1(n)), nullptr) << n;
    EXPECT_NE(f.findChild<TZNotas*>(QStringLiteral("NotasZentar")), nullptr);
    EXPECT_NE(f.findChild<SClientDataSet*>(QStringLiteral("QryGnEmpre")), nullptr);
    EXPECT_EQ(f.QryGnEmpre->ProviderName(), QStringLiteral("DtsPGnEmpre"));
    EXPECT_EQ(f.DCOMCnction, ConexionHost()) << "the host connection, not a second one";
    EXPECT_EQ(f.NumMaxHilos, 20);
    const QList<QAction*> menus = f.MnMnuPrincipal->actions();
    // An ASSERT, because the two lines after it index the list. Further menus may follow; the
    // first two are fixed in place and order.
    ASSERT_GE(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Proceso"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Reportes"));
}

TEST_F(FormaTest, TheThreadLimitIsASetting)
{
    struct Caso {
        const char* Valor;
        int Esperado;
    };
    // 8 is taken as given. 0, 25 and text that is not a number all end at 20, so a value that is
    // too low goes to the default and not to the nearest bound. The variable is set before the
    // form is built, and each case builds its own form.
    for (const Caso& k : {Caso{"8", 8}, Caso{"0", 20}, Caso{"25", 20}, Caso{"abc", 20}}) {
        qputenv("ZENTAR_NUM_MAX_HILOS", k.Valor);
        TFrmFormaProcesos f;
        EXPECT_EQ(f.NumMaxHilos, k.Esperado) << k.Valor;
    }
    qunsetenv("ZENTAR_NUM_MAX_HILOS");
}

TEST_F(FormaTest, TheSecondsBetweenProgressPollsAreASetting)
{
    // ZENTAR_HOME decides where Version/Textos.ini is looked for. It belongs to the whole process,
    // so the earlier value is kept and put back at the end.
    const QByteArray guardado = qgetenv("ZENTAR_HOME");
    qputenv("ZENTAR_HOME", tmp.path().toLocal8Bit());
    QDir().mkpath(tmp.filePath("Version"));
    struct Caso {
        const char* Linea; // nullptr: no file
        int Esperado;
    };
    // Without a file the answer is 2. The key matches in any letter case and with blanks around
    // the equals sign, and 0 is a legal value of its own. -1, 3601 and abc fall back to 2; 3601 is
    // not cut down to a highest allowed value.
    for (const Caso& k : {Caso{nullptr, 2}, Caso{"SegundosEntreConsultas=5", 5}, Caso{"segundosentreconsultas = 0", 0},
                          Caso{"SegundosEntreConsultas=-1", 2}, Caso{"SegundosEntreConsultas=3601", 2},
                          Caso{"SegundosEntreConsultas=abc", 2}}) {
        // The previous case's file must go first, or the case with a null line would read the
        // settings of an earlier one.
        QFile::remove(tmp.filePath("Version/Textos.ini"));
        if (k.Linea)
            WriteBytes(tmp.filePath("Version/Textos.ini"), QByteArray("[Procesos]\r\n") + k.Linea + "\r\n");
        TFrmFormaProcesos f;
        EXPECT_EQ(f.SegundosEntreConsultas, k.Esperado) << (k.Linea ? k.Linea : "(sin archivo)");
    }
    QFile::remove(tmp.filePath("Version/Textos.ini"));
    if (guardado.isEmpty())
        qunsetenv("ZENTAR_HOME");
    else
        qputenv("ZENTAR_HOME", guardado);
}

TEST_F(FormaTest, FormCreatePutsTheCompanyIntoTheApplicationsTag)
{
    TFrmFormaProcesos f;
    // The handler is called directly, with the form as its own sender; the test does not rely on
    // construction having run it.
    f.FormCreate(&f);
    EXPECT_EQ(TagAplicacion(), 3);
    EXPECT_EQ(qApp->property("Tag").toInt(), 3);
    // The item's text and its data both say 7, so the expectation holds whichever of the two the
    // form reads. Selecting the last index picks this item however many companies the list already
    // had, and the tag must follow without another call.
    f.cmbEmpresa->addItem(QStringLiteral("7 - OTRA"), 7);
    f.cmbEmpresa->setCurrentIndex(f.cmbEmpresa->count() - 1);
    EXPECT_EQ(TagAplicacion(), 7);
    // FormCreate also hands the notes their key: the user and the program name from the session
    // globals set in SetUp.
    EXPECT_EQ(f.NotasZentar->CodigoUsuario(), QStringLiteral("DEMO"));
    EXPECT_EQ(f.NotasZentar->NombreForma(), QStringLiteral("ZNmIccrv"));
}

TEST_F(FormaTest, ButtonsResizingAndRemoteFunctionsWithoutAServer)
{
    TFrmFormaProcesos f;
    f.show();
    f.CambiarTamano(800, 500);
    EXPECT_EQ(f.size(), QSize(800, 500));
    // Only the height changes: 800 by 500 becomes 800 by 420, the width staying from the call
    // before.
    f.CambiarAltura(420);
    EXPECT_EQ(f.size(), QSize(800, 420));
    // Help through the shell when the document exists, a message otherwise
    // (a suite folder without the page).
    const QByteArray home = qgetenv("ZENTAR_HOME");
    qputenv("ZENTAR_HOME", tmp.path().toUtf8());
    f.BitBtnAyuda->click();
    // A null value means the variable was not set at all, so it is removed again; a variable that
    // was set, even to nothing, gets its value back.
    if (home.isNull())
        qunsetenv("ZENTAR_HOME");
    else
        qputenv("ZENTAR_HOME", home);
    // Must hold before last() is called, which needs a non-empty list.
    ASSERT_FALSE(Dlg->History.isEmpty());
    EXPECT_TRUE(Dlg->History.last().Text.startsWith(QStringLiteral("No se encontró la ayuda")));
    const QString ayuda = tmp.filePath(QStringLiteral("ayuda.html"));
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. An empty page is enough here because the shell double records the path
    // without showing anything.
    QFile(ayuda).open(QIODevice::WriteOnly);
    f.SetArchivoAyuda(ayuda);
    f.BitBtnAyuda->click();
    // Exactly one request after two clicks: the first click, which found no page, ended in the
    // message and sent nothing to the shell.
    ASSERT_EQ(Sh->Requests.size(), 1);
    EXPECT_EQ(Sh->Requests[0].Path, ayuda);
    Variant data;
    QString error;
    // Without a session the call does not throw. It returns 1 and puts the reason in error,
    // starting with the function's name as it was passed, ampersand included.
    EXPECT_EQ(f.ExecRemoteFunction(QStringLiteral("&Ping"), Variant(), data, error), 1);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error al llamar la función remota '&Ping'"))) << error.toStdString();
    f.BitBtnCancela->click();
    EXPECT_FALSE(f.isVisible());
}

TEST_F(FormaTest, ReportsOfADataModuleAreOfferedOnce)
{
    TFrmFormaProcesos f;
    QObject modulo;
    int dibujos = 0;
    new TZReporte(&modulo, QStringLiteral("Reporte del Proceso"), [&](QPagedPaintDevice&) { ++dibujos; });
    // Assigning the same module twice must leave one entry in the list and one in the menu, since
    // a module may be offered again while the form lives.
    f.OvAsignarRptPreview(&modulo, 0);
    f.OvAsignarRptPreview(&modulo, 0);
    EXPECT_EQ(f.Reportes().size(), 1);
    ASSERT_EQ(f.MnuReportes->actions().size(), 1);
    EXPECT_TRUE(f.MnuReportes->isEnabled());
    // Choosing the menu entry leads to the preview dialog, which the scripted dialogs record under
    // the report's title.
    f.MnuReportes->actions()[0]->trigger();
    EXPECT_EQ(Dlg->PreviewTitles, QStringList{QStringLiteral("Reporte del Proceso")});
}

TEST_F(FormaTest, TheQueryButtonRaisesItsEventThenOpens)
{
    TZSDBQbe q;
    TDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("A"), ftInteger);
    QStringList orden;
    // Both handlers append to one list, so the final comparison checks the order as well as the
    // fact that each ran once.
    ds.BeforeOpen = [&](TDataSet*) { orden << QStringLiteral("open"); };
    q.OnSetupParametros = [&](QObject* s) {
        EXPECT_EQ(s, &q);
        orden << QStringLiteral("setup");
    };
    q.SetDataset(&ds);
    q.click();
    // The handler runs before the dataset opens, so whatever it sets on the query is already there
    // for that opening. Swapping the two would open with the values of the previous run.
    EXPECT_EQ(orden, (QStringList{QStringLiteral("setup"), QStringLiteral("open")}));
    EXPECT_TRUE(ds.Active());
}

TEST_F(FormaTest, TheDatePickerKeepsTheChosenDateAsText)
{
    TZsFecha fecha;
    QLineEdit edit;
    // Day 15 cannot be a month, so this text can be read in one way only, day first.
    edit.setText(QStringLiteral("15/02/2024"));
    fecha.SetEdit(&edit);
    int cambios = 0;
    fecha.OnChange = [&](QObject*) { ++cambios; };
    fecha.Desplegar();
    EXPECT_EQ(fecha.Calendario()->selectedDate(), QDate(2024, 2, 15));
    // Emitting the calendar's own signal stands for the user's click without needing a visible
    // popup or mouse positions.
    emit fecha.Calendario()->clicked(QDate(2024, 3, 31));
    EXPECT_EQ(fecha.Text(), QStringLiteral("31/03/2024"));
    EXPECT_EQ(edit.text(), QStringLiteral("31/03/2024"));
    EXPECT_EQ(fecha.Date(), EncodeDate(2024, 3, 31));
    // One choice gives one OnChange. Neither dropping the calendar down nor writing the text back
    // into the edit adds a second.
    EXPECT_EQ(cambios, 1);
}

// Spanish month and day names whatever the process locale is.
TEST_F(FormaTest, TheCalendarAndTheFormAreSpanishWhateverTheProcessLocale)
{
    // A default-constructed QLocale copies the current default, which is put back at the end
    // because it applies to the whole process.
    const QLocale antes;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TZsFecha fecha;
    QLineEdit edit;
    edit.setText(QStringLiteral("15/02/2024"));
    fecha.SetEdit(&edit);
    fecha.Desplegar();
    EXPECT_EQ(fecha.Calendario()->locale().language(), QLocale::Spanish);
    // This is the object name Qt gives the month button inside QCalendarWidget. Its text is the
    // month as the user sees it, a stronger check than the locale property alone.
    auto* mes = fecha.Calendario()->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(mes, nullptr);
    EXPECT_EQ(mes->text().toLower(), QStringLiteral("febrero"));
    TFrmFormaProcesos f;
    EXPECT_EQ(f.locale().language(), QLocale::Spanish);
    QLocale::setDefault(antes);
}

// The help page ships with the installation: share/zentar/Ayuda/ beside bin/, unless
// ZENTAR_HOME names the suite's folder.
TEST_F(FormaTest, TheHelpPageIsTheInstallationsOwnUnlessZentarHomeIsSet)
{
    const QByteArray home = qgetenv("ZENTAR_HOME");
    qunsetenv("ZENTAR_HOME");
    TFrmFormaProcesos f;
    // cleanPath folds the ".." away, so bin/../share becomes a plain share path and can be
    // compared as text with what the form returns. The file name comes from the program name set
    // in SetUp.
    const QString propia = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                           + "/../share/zentar/Ayuda/ZNmIccrv.html");
    EXPECT_EQ(f.ArchivoAyuda(), propia);
    QFile pagina(propia);
    // The page must really exist beside the test programs, so this test needs the build tree to
    // have the help page in place.
    ASSERT_TRUE(pagina.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(pagina.readAll());
    // The page has to name the form's labels, buttons and closing messages as they appear on
    // screen. It is decoded as UTF-8, which the accented labels depend on.
    for (const char* parte :
         {"<html lang=\"es\">", "Fecha Inicial", "Ruta Archivos", "Encriptar", "Llave Pública Receptor",
          "Llave Privada Emisor", "Aceptar", "Actualizar", "Errores", "Proceso terminado Exitosamente",
          "Proceso terminado con errores.", "Proceso Cancelado.", "Orvento/Zentar/ZNmIcCrv/"})
        EXPECT_TRUE(texto.contains(QString::fromUtf8(parte))) << parte;
    f.BitBtnAyuda->click();
    ASSERT_EQ(Sh->Requests.size(), 1);
    EXPECT_EQ(Sh->Requests[0].Path, propia);

    qputenv("ZENTAR_HOME", tmp.path().toUtf8());
    // The same form object now gives another path, so the place is worked out at each call and not
    // stored when the form is built.
    EXPECT_EQ(f.ArchivoAyuda(), tmp.path() + "/Ayuda/ZNmIccrv.html");
    if (home.isNull())
        qunsetenv("ZENTAR_HOME");
    else
        qputenv("ZENTAR_HOME", home);
}

TEST_F(FormaTest, NotesAreKeptPerUserAndFormInsideTheNotesFolder)
{
    TZNotas a, b;
    a.SetCodigoUsuario(QStringLiteral("DEMO"))->SetNombreForma(QStringLiteral("ZNmIccrv"));
    // Used as it stands in a path, this user name would climb two folders up; the checks below
    // want the file inside Notas and no ".." left in its name.
    b.SetCodigoUsuario(QStringLiteral("../../x"))->SetNombreForma(QStringLiteral("ZNmIccrv"));
    a.GuardarTexto(QStringLiteral("revisar aportes\nmarzo"));
    EXPECT_EQ(a.Texto(), QStringLiteral("revisar aportes\nmarzo"));
    // Same form name, different user: a's text must not show up in b.
    EXPECT_TRUE(b.Texto().isEmpty());
    // canonicalPath gives an empty string for a folder that does not exist, so the last check
    // proves that the notes folder is really there after saving.
    const QString carpeta = QDir(SuiteLocal() + QStringLiteral("Notas")).canonicalPath();
    EXPECT_TRUE(a.ArchivoNotas().startsWith(SuiteLocal() + QStringLiteral("Notas/")));
    EXPECT_TRUE(b.ArchivoNotas().startsWith(SuiteLocal() + QStringLiteral("Notas/")));
    EXPECT_FALSE(b.ArchivoNotas().contains(QStringLiteral(".."))) << b.ArchivoNotas().toStdString();
    EXPECT_FALSE(carpeta.isEmpty());
}

TEST(AyudaDeLaForma, UnderZentarHomeElseTheSuitesElseTheOneInstalledWithThePrograms)
{
    const QString suite = QStringLiteral("/opt/Zentar/Ayuda/");
    // With the suite's page present on the machine it would win over the installed one, and the
    // first case could not reach the place it tests.
    if (QFileInfo::exists(suite + QStringLiteral("ZNmIccrv.html")))
        GTEST_SKIP() << "this machine has the suite's own help";
    // An installed tree: the programs in usr/bin, their data in usr/share/zentar.
    QTemporaryDir dir;
    const QString programas = dir.filePath(QStringLiteral("usr/bin"));
    const QString instalada = dir.filePath(QStringLiteral("usr/share/zentar/Ayuda/ZNmIccrv.html"));
    ASSERT_TRUE(QDir().mkpath(programas));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(instalada).path()));
    QFile pagina(instalada);
    ASSERT_TRUE(pagina.open(QIODevice::WriteOnly));
    pagina.close();
    const QString home = dir.filePath(QStringLiteral("zentar"));
    const QString otrosProgramas = dir.filePath(QStringLiteral("opt/bin"));

    // In the first case usr/bin leads to usr/share/zentar beside it. In the third, opt/bin has no
    // such neighbour, and in the fourth the installed folder lacks ZNmOtro.html; both then give
    // the suite's path, though no file is there.
    const struct {
        QString Programa, ZentarHome, CarpetaProgramas, Esperada;
    } casos[] = {
        {QStringLiteral("ZNmIccrv"), QString(), programas, instalada},
        // Given, the suite's folder is the place, with or without the page.
        {QStringLiteral("ZNmIccrv"), home, programas, home + QStringLiteral("/Ayuda/ZNmIccrv.html")},
        {QStringLiteral("ZNmIccrv"), QString(), otrosProgramas, suite + QStringLiteral("ZNmIccrv.html")},
        {QStringLiteral("ZNmOtro"), QString(), programas, suite + QStringLiteral("ZNmOtro.html")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(TFrmFormaProcesos::BuscarAyuda(c.Programa, c.ZentarHome, c.CarpetaProgramas), c.Esperada)
            << c.Programa.toStdString() << " " << c.ZentarHome.toStdString() << " " << c.CarpetaProgramas.toStdString();
    }
}

TEST(Gauge, PercentAndLimits)
{
    TGauge g;
    // A maximum of 0 leaves nothing to divide by, so the percentage has to be answered as 0
    // without a division.
    g.SetMaxValue(0);
    EXPECT_EQ(g.PercentDone(), 0) << "an empty range paints 0%";
    g.SetMaxValue(40);
    g.SetProgress(10);
    // 10 of 40 is a quarter, hence 25%.
    EXPECT_EQ(g.Texto(), QStringLiteral("25%"));
    // Progress beyond the maximum is held at it: 99 becomes 40.
    g.SetProgress(99);
    EXPECT_EQ(g.Progress(), 40);
    g.resize(100, 14);
    // grab renders the widget into a pixmap, which runs its painting code without a visible
    // window.
    EXPECT_FALSE(g.grab().isNull());
}

} // namespace
