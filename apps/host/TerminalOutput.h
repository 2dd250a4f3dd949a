// What the host writes for the user: lines on standard output and standard
// error, and a progress bar redrawn in place on standard error, only when
// that is a terminal that can redraw (TERM is not "dumb"). The bar is closed
// with a newline before any other line is written, so nothing is glued onto
// it. Safe from any thread (the embedded server logs from its own).
#pragma once

#include <QString>

namespace zentar::host {

// The text as given, its line breaks included.
void WriteOut(const QString& pText);
void WriteErr(const QString& pText);

bool ProgressBarAvailable();
// The bar filled to pFraction (0 to 1) followed by the text.
void ShowProgressBar(double pFraction, const QString& pText);
void CloseProgressBar();

} // namespace zentar::host
