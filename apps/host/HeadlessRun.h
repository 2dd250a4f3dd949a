// Headless mode: the plug-in's screen on the offscreen platform, driven from
// the command line as a user would drive it, its progress and outcome on the
// terminal.
#pragma once

#include "HostOptions.h"

#include <QString>

class QWidget;

namespace zentar::host {

class TTerminalDialogs;

// Fills the boxes, lists the movements, runs, reports. Returns the exit
// status; the lines for the user are already written.
int RunHeadless(const THostOptions& pOpciones, QWidget* pPantalla, TTerminalDialogs& pDialogos);

// A date as the user types it (the short date format) or as yyyy-mm-dd, in
// the short date format the screen's boxes take. Raises Exception when it is
// neither.
QString FechaParaPantalla(const QString& pTexto);

} // namespace zentar::host
