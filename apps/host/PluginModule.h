// The plug-in module loaded with dlopen and its entry points found by name.
#pragma once

#include "host/CNmIcCrv.h"

#include <QString>

namespace zentar::host {

class TPluginModule {
public:
    // Raises Exception when the file cannot be loaded or lacks an entry point.
    explicit TPluginModule(const QString& path);
    ~TPluginModule(); // dlclose
    TPluginModule(const TPluginModule&) = delete;
    TPluginModule& operator=(const TPluginModule&) = delete;

    // The module beside the running program (a build tree), else the one
    // of the installed layout; the first when neither is there.
    static QString DefaultPath();
    static QString DefaultPath(const QString& programFolder);

    decltype(&ZOpLoadDllW) LoadDllW = nullptr;
    decltype(&ZOpUnLoadDll) UnLoadDll = nullptr;
    decltype(&CambiarTamano) Resize = nullptr;
    decltype(&ZOpUltimoError) LastErrorW = nullptr;

    // ZOpUltimoError as text.
    QString LastError() const;

private:
    void* FHandle = nullptr;
};

} // namespace zentar::host
