// Headless mode: the plug-in's screen on the offscreen platform, driven from
// the command line as a user would drive it, its progress and outcome on the
// terminal.
#pragma once

#include "HostOptions.h"

#include "platform/SysUtils.h"

#include <QString>

#include <functional>

class QWidget;

namespace zentar::host {

class TTerminalDialogs;

// The screen refused a step and its error box already told the user why:
// the program ends without saying it again.
class ERechazoMostrado : public Exception {
public:
    using Exception::Exception;
};

// Fills the boxes, lists the movements, runs, reports. Returns the exit
// status; the lines for the user are already written.
int RunHeadless(const THostOptions& pOpciones, QWidget* pPantalla, TTerminalDialogs& pDialogos);

// One step on the screen, run by the caller's rule (headless: an error box
// the step raised ends the run).
using TPaso = std::function<void(const std::function<void()>&)>;
// Types the options' dates and keyring files into the screen's boxes and
// sets "Encriptar" (and "Firmar" with --sign), as the user does; the screen's handlers load and
// describe the keyrings. Raises Exception for a date it cannot read or a
// keyring file that cannot be read.
void LlenarPantalla(const THostOptions& pOpciones, QWidget* pPantalla, const TPaso& paso);

// A date as the user types it (the short date format) or as yyyy-mm-dd, in
// the short date format the screen's boxes take. Raises Exception when it is
// neither.
QString FechaParaPantalla(const QString& pTexto);

} // namespace zentar::host
