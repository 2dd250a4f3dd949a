// The developer menu the client adds to its form: debug mode, the log file,
// the number of threads.
#include "process/uTovProcesoClient.h"

#include "diagnostics/uTovDevLog.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

// Adds the developer menu to the host's menu bar and carries out its entries. ConfigurarMenuDebug
// builds the actions, keeps them in fields that the client's destructor deletes, and connects them
// to the click methods. Debug and Num.Threads change the client's own state through SetDebugMode
// and AsignarNumeroHilos, while Log File opens a file outside the program. A null menu bar adds
// nothing, and the fields then stay null.
void TovProcesoClient::ConfigurarMenuDebug(QMenuBar* pMainMenu, bool pMenuHilos)
{
    if (!pMainMenu)
        return;
    auto* menu = new QMenu(QStringLiteral("Opciones"), pMainMenu);
    menu->setObjectName(QStringLiteral("MnuOpciones"));
    FMnuOpciones = menu;
    pMainMenu->addMenu(menu);
    FMenuDebug = new QAction(QStringLiteral("Debug"), this);
    FMenuDebug->setObjectName(QStringLiteral("MenuDebug"));
    FMenuDebug->setCheckable(true);
    FMenuDebug->setChecked(false);
    // The handler sets the mark itself: undo Qt's own toggle first.
    connect(FMenuDebug, &QAction::triggered, this, [this] {
        // Qt has already toggled a checkable action when triggered arrives. From unmarked: Qt
        // marks it, this line unmarks it, and MenuDebugClick marks it again, so one click gives
        // one change.
        FMenuDebug->setChecked(!FMenuDebug->isChecked());
        MenuDebugClick();
    });
    menu->addAction(FMenuDebug);
    FMenuLogFile = new QAction(QStringLiteral("Log File"), this);
    FMenuLogFile->setObjectName(QStringLiteral("MenuLogFile"));
    connect(FMenuLogFile, &QAction::triggered, this, [this] { MenuLogFileClick(); });
    menu->addAction(FMenuLogFile);
    if (pMenuHilos) {
        FMenuNumThreads = new QAction(QStringLiteral("Num.Threads"), this);
        FMenuNumThreads->setObjectName(QStringLiteral("MenuNumThreads"));
        connect(FMenuNumThreads, &QAction::triggered, this, [this] { MenuNumThreadsClick(); });
        menu->addAction(FMenuNumThreads);
    }
}

void TovProcesoClient::MenuDebugClick()
{
    if (!FMenuDebug)
        return;
    FMenuDebug->setChecked(!FMenuDebug->isChecked());
    SetDebugMode(FMenuDebug->isChecked());
}

void TovProcesoClient::MenuLogFileClick()
{
    const QString archivo = ovLog()->Archivo();
    // The log's current file comes first; the path derived from the program name is tried when
    // that one is unset or no longer on disk.
    if (!archivo.isEmpty() && QFileInfo::exists(archivo)) {
        Shell().OpenDocument(archivo, TShowWindow::Normal);
        return;
    }
    const QString ruta = TovDevLog::RutaArchivoLog(FStNombProg);
    if (QFileInfo::exists(ruta)) {
        Shell().OpenDocument(ruta, TShowWindow::Normal);
        return;
    }
    Dialogs().ShowMessage(TovDevLog::MsgSinArchivo);
}

void TovProcesoClient::MenuNumThreadsClick()
{
    QString valor = QString::number(FNumeroHilos);
    if (!Dialogs().InputQuery(QStringLiteral("Threads"), QStringLiteral("Num.Threads"), valor, false))
        return;
    int32_t n = 0;
    // Text that is no integer leaves the count as it was. A number still passes the thread-count
    // rule, so -3 becomes 1.
    if (TryStrToInt(Trim(valor), n))
        AsignarNumeroHilos(n);
}
