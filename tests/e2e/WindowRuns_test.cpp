// What the window mode says when its window closes: the folder the last run
// really used, only the files that run wrote, and its status; or that no run
// was started. The plug-in is loaded as the host loads it, on the offscreen
// platform, with scripted dialog answers.
#include "HostOptions.h"
#include "DemoScreen.h"
#include "HostProgram.h"
#include "PluginModule.h"
#include "RunOutcome.h"

#include "framework/TFrmFormaProcesos.h"
#include "framework/TZSDBQbe.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "support/HostSession.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace zentar::e2e;
using namespace zentar::host;
using namespace zentar::appserver::test;

// Drives the loaded demo screen as a user would and compares what is printed at the end with what
// its buttons did. Salida captures standard output around one action, and
// TCorridasVentana::Informar is that action: it prints the report and returns the exit status.
// Dialog answers come from a scripted queue, so they must be queued before the click that asks for
// them. The screen is first reported on with no run, then after a February 2024 run.
QString Salida(const std::function<void()>& accion)
{
    ::testing::internal::CaptureStdout();
    // The capture is on only during the action; gtest allows one capture of standard output at a
    // time, so calls to Salida cannot be nested.
    accion();
    return QString::fromLocal8Bit(::testing::internal::GetCapturedStdout());
}

TEST(WindowRuns, TheLastRunsFolderFilesAndStatusOrThatNoneRan)
{
    FormatSettings = TFormatSettings::Invariant();
    ASSERT_NO_THROW(StartInProcessHostSession(TestDemoOptions(), TestPassword));
    ASSERT_NO_THROW(DemoKeyrings());
    TPluginModule modulo(TPluginModule::DefaultPath());
    const uint32_t id = LoadDemoScreen(modulo);
    ASSERT_NE(id, 0u) << modulo.LastError().toStdString();
    QWidget* pantalla = QWidget::find(WId(id));
    auto* forma = qobject_cast<TFrmFormaProcesos*>(pantalla);
    ASSERT_NE(forma, nullptr);
    auto guion = std::make_shared<TScriptedDialogs>();
    auto dialogos = std::make_shared<TDialogosRegistrados>(guion);
    SetDialogs(dialogos);
    SetShell(std::make_shared<TRecordingShell>());
    {
        // Made and asked with no click in between, so the report has no run to tell of and the
        // status is ExitOk.
        const TCorridasVentana sinCorrida(pantalla, *dialogos);
        int estado = -1;
        const QString dicho = Salida([&] { estado = sinCorrida.Informar(); });
        EXPECT_EQ(estado, ExitOk);
        EXPECT_EQ(dicho, "La ventana se cerró sin ejecutar el proceso.\n");
    }

    // The user picks one folder, then another that already holds a file of
    // an earlier run, and runs there.
    QTemporaryDir primera, segunda;
    // This name carries January's dates: if the report listed whatever the folder holds, there
    // would be four files instead of three, and this one would fail the check on the ending.
    QFile vieja(segunda.filePath("NOMINA_20240101_20240131_H01.TXT.pgp"));
    ASSERT_TRUE(vieja.open(QIODevice::WriteOnly));
    vieja.write("de una ejecución anterior");
    vieja.close();
    // Made before the clicks it has to report on.
    const TCorridasVentana corridas(pantalla, *dialogos);
    pantalla->findChild<QLineEdit*>("EdtFecInic")->setText("01/02/2024");
    pantalla->findChild<QLineEdit*>("EdtFecFina")->setText("29/02/2024");
    // One answer is queued for each click, so the second choice, segunda, is the one in force when
    // the run starts.
    for (const QTemporaryDir* d : {&primera, &segunda}) {
        guion->DirectoryAnswers.push_back(d->path());
        pantalla->findChild<QPushButton*>("BitBtn1")->click();
    }
    pantalla->findChild<QLineEdit*>("edPubKeyring")->setText(DemoKeyrings().ReceiverPublic);
    pantalla->findChild<QLineEdit*>("edSecKeyring")->setText(DemoKeyrings().SenderSecret);
    forma->ZSDBQbe1->click();
    // click() calls its slots directly and the report is asked for straight after, so the run has
    // to be over when this returns.
    forma->BitBtnAcepta->click();

    int estado = -1;
    const QString dicho = Salida([&] { estado = corridas.Informar(); });
    EXPECT_EQ(estado, ExitConErrores) << "the demo data has errors in every month";
    const QStringList lineas = dicho.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lineas.isEmpty()) << dicho.toStdString();
    EXPECT_EQ(lineas.first(), "Archivos en: " + QDir(segunda.path()).absolutePath());
    // The first line names the folder and the rest name one file each.
    const QStringList archivos = lineas.mid(1);
    EXPECT_EQ(archivos.size(), 3) << dicho.toStdString();
    for (const QString& a : archivos) {
        EXPECT_TRUE(a.startsWith("Archivo: " + QDir(segunda.path()).absolutePath() + "/")) << a.toStdString();
        EXPECT_TRUE(a.endsWith("_20240201_20240229_H01.TXT.pgp")) << a.toStdString();
    }
    // The folder chosen first and then replaced must get nothing.
    EXPECT_TRUE(QDir(primera.path()).entryList(QDir::Files).isEmpty());
    modulo.UnLoadDll();
    SetDialogs(CreateQtDialogs());
}

} // namespace
