// Window mode on a real X server (Xvfb): the host's window with the plug-in's
// screen docked, following a resize, saved as a picture; and a run started
// from the window with scripted dialog answers. The window part runs in a
// child process on the X display; the parent starts Xvfb and checks.
#include "DemoScreen.h"
#include "HostProgram.h"
#include "HostWindow.h"
#include "PluginModule.h"

#include "framework/TFrmFormaProcesos.h"
#include "framework/TZSDBQbe.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/Shell.h"
#include "support/HostSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace zentar::e2e;
using namespace zentar::host;
using namespace zentar::appserver::test;

// The parent sets this variable for the child only. It is how the same test binary knows whether
// it should run the window part or skip it.
const char* const ChildVariable = "ZENTAR_E2E_WINDOW_CHILD";

// The path hangs from the current directory, which the child inherits, so the parent looks for the
// picture where the child saved it.
QString Picture()
{
    return QDir::current().filePath("test-output/zentar-host-window.png");
}

// Dispatches events until the condition holds, or gives up after a bound
// that only a fault would reach.
template <typename F>
bool Until(F&& condition)
{
    // A steady clock keeps the bound right even if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition() && std::chrono::steady_clock::now() < until) {
        // The window's changes arrive as events, so they must be dispatched here; sleeping alone
        // would never make the condition true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // Checked once more, so a condition met by the last events before the bound still counts.
    return condition();
}

TEST(HostWindowOnX, DockedScreenFollowsTheWindowAndRunsWithScriptedAnswers)
{
    if (qEnvironmentVariableIsEmpty(ChildVariable))
        GTEST_SKIP() << "runs inside the X server that HostWindow.UnderXvfb starts";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // The dates typed below and the texts compared are formatted with fixed settings, not with the
    // machine's locale.
    FormatSettings = TFormatSettings::Invariant();
    ASSERT_NO_THROW(StartInProcessHostSession(TestDemoOptions(), TestPassword));
    // Prepares the keys now, so a failure in GnuPG is reported here and not in the middle of the
    // run.
    ASSERT_NO_THROW(DemoKeyrings());

    TPluginModule modulo(TPluginModule::DefaultPath());
    const uint32_t id = LoadDemoScreen(modulo);
    ASSERT_NE(id, 0u) << modulo.LastError().toStdString();
    // The module hands back a window identifier. Qt finds the widget for it only among those of
    // this same process, and gives null for a window it does not know.
    QWidget* pantalla = QWidget::find(WId(id));
    ASSERT_NE(pantalla, nullptr);
    auto* forma = qobject_cast<TFrmFormaProcesos*>(pantalla);
    ASSERT_NE(forma, nullptr);
    {
        // The window lives in its own block, so it is destroyed before the usual dialogs are put
        // back at the end.
        THostWindow ventana(modulo, pantalla);
        ventana.show();
        // A widget has no window handle until its native window exists, hence the first half of
        // the condition; exposure then tells that the X server is showing it.
        ASSERT_TRUE(Until([&] { return ventana.windowHandle() && ventana.windowHandle()->isExposed(); }));
        EXPECT_EQ(pantalla->parentWidget(), ventana.centralWidget());
        ventana.resize(1000, 720);
        // The resize is confirmed through events, so the central area is awaited first and then
        // the docked screen, which must end up with the same size.
        ASSERT_TRUE(Until([&] { return ventana.centralWidget()->size() == QSize(1000, 720); }));
        EXPECT_TRUE(Until([&] { return pantalla->size() == ventana.centralWidget()->size(); }))
            << pantalla->width() << "x" << pantalla->height();
        // Saving an image does not create missing folders.
        QDir().mkpath(QFileInfo(Picture()).path());
        EXPECT_TRUE(ventana.grab().toImage().save(Picture()));

        // Scripted answers replace the dialogs from here on; a real one would wait for a user who
        // is not there.
        auto dialogos = std::make_shared<TScriptedDialogs>();
        SetDialogs(dialogos);
        SetShell(std::make_shared<TRecordingShell>());
        QTemporaryDir carpeta;
        pantalla->findChild<QLineEdit*>("EdtFecInic")->setText("01/02/2024");
        pantalla->findChild<QLineEdit*>("EdtFecFina")->setText("29/02/2024");
        // The answer is queued before the click, because the button asks for the folder while
        // click() is still running. The path then appears in the edit with a slash added at its
        // end.
        dialogos->DirectoryAnswers.push_back(carpeta.path());
        pantalla->findChild<QPushButton*>("BitBtn1")->click();
        EXPECT_EQ(pantalla->findChild<QLineEdit*>("EdtRuta")->text(), carpeta.path() + "/");
        pantalla->findChild<QLineEdit*>("edPubKeyring")->setText(DemoKeyrings().ReceiverPublic);
        pantalla->findChild<QLineEdit*>("edSecKeyring")->setText(DemoKeyrings().SenderSecret);
        // The query button is pressed before the accept button, once dates, folder and both
        // keyrings are filled in, since the run takes its input from the screen.
        forma->ZSDBQbe1->click();
        forma->BitBtnAcepta->click();
        QStringList textos;
        for (const auto& s : dialogos->History)
            textos << s.Text;
        // The history of dialog texts shows that the run reached its closing message with the
        // elapsed time; on failure the whole history is printed.
        EXPECT_TRUE(textos.join("\n").contains("Tiempo de Ejecución: ")) << textos.join("\n").toStdString();
        EXPECT_FALSE(QDir(carpeta.path()).entryList({"*.pgp"}, QDir::Files).isEmpty());
        // The gauge shows the whole run once it is over, without "Actualizar".
        auto* gauge = pantalla->findChild<TGauge*>("GgePorProc");
        ASSERT_NE(gauge, nullptr);
        // Without this check, a gauge that never moved would pass the next one with 0 equal to 0.
        EXPECT_GT(gauge->MaxValue(), 0);
        EXPECT_EQ(gauge->Progress(), gauge->MaxValue());
        modulo.UnLoadDll();
    }
    // The dialogs are shared by the process, so the scripted ones must not stay in place for a
    // later test.
    SetDialogs(CreateQtDialogs());
}

TEST(HostWindow, UnderXvfb)
{
    QProcess xvfb;
    // With -displayfd 1 the X server picks a free display number and writes it to standard output,
    // so parallel runs do not fight over a fixed one.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted()) << "Xvfb is not installed";
    QByteArray display;
    // The number may arrive in pieces and is complete only at the line break. "99" and a line
    // break, for instance, gives the display ":99" below. The loop also ends if the server stops
    // or stays silent for 30 seconds.
    while (!display.contains('\n') && xvfb.state() == QProcess::Running && xvfb.waitForReadyRead(30000))
        display += xvfb.readAllStandardOutput();
    ASSERT_FALSE(display.trimmed().isEmpty());

    // A picture from an earlier run would otherwise satisfy the size check at the end.
    QFile::remove(Picture());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ChildVariable, "1");
    env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same binary again with a filter for the window test alone. It needs a process of
    // its own because Qt chooses its platform when the application starts.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HostWindowOnX.*"});
    child.waitForFinished(300000);
    const QString out = QString::fromLocal8Bit(child.readAll());
    // The X server is stopped only after the child has ended, since the child's window depends on
    // it.
    xvfb.terminate();
    xvfb.waitForFinished();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A skipped test also ends with status 0, but then gtest reports 0 tests passed, so this line
    // proves that the window part really ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    const QImage picture(Picture());
    // A missing or unreadable file loads as a null image with no size, so this also checks that
    // the picture was saved. The size is the one the child gave its window.
    EXPECT_EQ(picture.size(), QSize(1000, 720));
}

} // namespace
