// The user's special folders: local application data is XDG_DATA_HOME
// (default ~/.local/share), documents XDG_DOCUMENTS_DIR (default ~/Documents).
#pragma once

#include <QString>

// Identifiers of the special folders the system uses.
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_LOCAL_APPDATA = 28;

QString LocalAppDataFolder();
QString DocumentsFolder();
// The folder for an identifier; empty for one not known here. Creates it when pCrear.
QString SpecialFolderPath(int csidl, bool pCrear);
