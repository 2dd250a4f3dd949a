// Small pieces that several areas of the general library share.
#pragma once

#include <QFile>
#include <QString>

namespace gnlibre {

// The running program's file name with every ".exe" removed, in any case:
// the program code when the caller gave none.
QString ProgramaEjecutable();

// One line of a text file the module writes (titles, flags): the 8-bit code
// page, CR LF, flushed so the line survives a later failure. Raises
// EInOutError when the file is not open or the write fails.
void EscribirLineaTexto(QFile& pArchivo, const QString& pTexto);

} // namespace gnlibre
