// Window mode: the host's main window with the plug-in's screen docked in it,
// resizes forwarded to the plug-in.
#pragma once

#include <QMainWindow>
#include <QPointer>

namespace zentar::host {

class TPluginModule;

class THostWindow : public QMainWindow {
    Q_OBJECT
public:
    // Reparents pPantalla (the window the plug-in returned) into the window.
    THostWindow(TPluginModule& pModulo, QWidget* pPantalla);

    QWidget* Pantalla() const { return FPantalla; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TPluginModule& FModulo;
    QPointer<QWidget> FPantalla;
};

} // namespace zentar::host
