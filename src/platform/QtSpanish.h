// Qt's own texts and formats in Spanish, as the suite's user reads them:
// its dialogs' labels and buttons (from Debian's qt6-translations-l10n) and
// the locale of the screens' dates and calendars, whatever the process
// locale is.
#pragma once

#include <QLocale>

// Loads Qt's Spanish translations into the application once; later calls do
// nothing. False when the translation files are not installed (the dialogs
// stay in English). Needs the application object.
bool InstallQtSpanishTranslations();

// The locale of the suite's screens.
QLocale ScreenLocale();
