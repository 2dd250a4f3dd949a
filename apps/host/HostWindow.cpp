/*
 * Holds the plug-in's screen as a child of the central area, passes that area's new size to the
 * module on resize, and closes the window when the screen closes.
 */
#include "HostWindow.h"

#include "PluginModule.h"

#include <QEvent>
#include <QResizeEvent>

namespace zentar::host {

THostWindow::THostWindow(TPluginModule& pModulo, QWidget* pPantalla) : FModulo(pModulo), FPantalla(pPantalla)
{
    setObjectName(QStringLiteral("FrmZentarHost"));
    setWindowTitle(QStringLiteral("Zentar - %1").arg(pPantalla->windowTitle()));
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("PnlModulo"));
    setCentralWidget(area);
    // Read before reparenting, so the window can open at the screen's own size.
    const QSize tamano = pPantalla->size();
    pPantalla->setParent(area);
    pPantalla->move(0, 0);
    // setParent hides a widget, so it must be shown again.
    pPantalla->show();
    // The screen closing itself (its "Cancelar") closes the host.
    pPantalla->installEventFilter(this);
    resize(tamano);
}

void THostWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The guarded pointer turns null once the screen is destroyed.
    if (FPantalla && centralWidget())
        FModulo.Resize(centralWidget()->width(), centralWidget()->height());
}

bool THostWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Queued, so the screen finishes its own close event first.
    if (watched == FPantalla && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

} // namespace zentar::host
