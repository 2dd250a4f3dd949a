/*
 * Checks the folder lookup against the XDG environment variables, and the replaceable shell and
 * dialog services that callers reach through `Shell()` and `Dialogs()`. A test installs a service
 * with its setter, makes calls through the accessor, inspects what was recorded or shown, and sets
 * null again at the end. The environment and the installed services are shared by the whole
 * process, which is why the tests put them back.
 */
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QDir>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(FoldersTest, FollowTheXdgVariables)
{
    QTemporaryDir dir;
    // Kept so the variables can be restored for the tests that run after this one.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldDocs = qgetenv("XDG_DOCUMENTS_DIR");
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (dir.path() + "/docs").toLocal8Bit());
    // With false the path is only computed, so the directory must not appear; with true, as for
    // the documents folder below, it is created.
    EXPECT_EQ(SpecialFolderPath(CSIDL_LOCAL_APPDATA, false), dir.path() + "/data");
    EXPECT_FALSE(QDir(dir.path() + "/data").exists());
    EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL, true), dir.path() + "/docs");
    EXPECT_TRUE(QDir(dir.path() + "/docs").exists());
    EXPECT_EQ(SpecialFolderPath(99, true), QString());
    // With the variable unset the lookup falls back to .local/share under the home directory.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(LocalAppDataFolder(), QDir::homePath() + "/.local/share");
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_DOCUMENTS_DIR", oldDocs);
    // `qgetenv` gives an empty array for an unset variable, and putting that back would leave it
    // set but empty, so it is removed instead.
    if (oldData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    if (oldDocs.isEmpty())
        qunsetenv("XDG_DOCUMENTS_DIR");
}

TEST(ServicesTest, InjectedServicesReceiveTheCalls)
{
    auto shell = std::make_shared<TRecordingShell>();
    SetShell(shell);
    Shell().OpenWithTextViewer("/tmp/a.ERR", TShowWindow::Normal);
    ASSERT_EQ(shell->Requests.size(), 1);
    EXPECT_TRUE(shell->Requests[0].TextViewer);
    SetShell(nullptr);

    auto dialogs = std::make_shared<TScriptedDialogs>();
    // One answer is queued for each kind of question. The second message finds none left and gets
    // mrYes, and the second folder request gives false; all four calls still enter the history.
    dialogs->MessageAnswers.push_back(mrNo);
    dialogs->DirectoryAnswers.push_back("/tmp/out");
    SetDialogs(dialogs);
    EXPECT_EQ(Dialogs().MessageDlg("¿Seguro?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(Dialogs().MessageDlg("Otra", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrYes);
    QString dir;
    EXPECT_TRUE(Dialogs().SelectDirectory("Carpeta", dir));
    EXPECT_EQ(dir, "/tmp/out");
    EXPECT_FALSE(Dialogs().SelectDirectory("Carpeta", dir));
    EXPECT_EQ(dialogs->History.size(), 4);
    SetDialogs(nullptr);
}

// The Qt preview draws the document through the caller's function, titled
// as asked and at its real size.
TEST(ServicesTest, QtPreviewRendersTheDocumentAtFullSize)
{
    SetDialogs(CreateQtDialogs());
    int pages = 0;
    QString title;
    double zoom = 0;
    // Queued before the preview opens, because the preview call blocks; the timer fires once the
    // event loop runs inside it.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(w)) {
                title = dialog->windowTitle();
                if (auto* preview = dialog->findChild<QPrintPreviewWidget*>())
                    zoom = preview->zoomFactor();
                dialog->reject();
            }
    });
    Dialogs().PreviewDocument("Reporte", [&](QPagedPaintDevice& d) {
        QPainter p(&d);
        p.drawText(100, 100, "hoja 1");
        d.newPage();
        p.drawText(100, 100, "hoja 2");
        // Assigned, not counted up, so drawing the document more than once still gives 2.
        pages = 2;
    });
    EXPECT_EQ(title, "Reporte");
    EXPECT_EQ(pages, 2);
    EXPECT_DOUBLE_EQ(zoom, 1.0);
    SetDialogs(nullptr);
}

} // namespace
