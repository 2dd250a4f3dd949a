/*
 * Loads the plug-in library and binds its exported functions to members that callers use as
 * function pointers. The constructor binds all of them or throws, and they stay valid until the
 * destructor unloads the library.
 */
#include "PluginModule.h"

#include "platform/InstallLayout.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace zentar::host {

namespace {

template <typename F>
void Find(void* handle, const char* name, F& fn, const QString& path)
{
    // The cast is unchecked: F must match the function the module exports.
    fn = reinterpret_cast<F>(dlsym(handle, name));
    if (!fn)
        throw Exception(QStringLiteral("El módulo %1 no exporta %2").arg(path, QLatin1String(name)));
}

} // namespace

TPluginModule::TPluginModule(const QString& path)
{
    // RTLD_NOW makes an unresolved function fail here and not at its first call.
    FHandle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle)
        throw Exception(QStringLiteral("No se pudo cargar el módulo %1: %2").arg(path, QString::fromLocal8Bit(dlerror())));
    try {
        Find(FHandle, "ZOpLoadDllW", LoadDllW, path);
        Find(FHandle, "ZOpUnLoadDll", UnLoadDll, path);
        Find(FHandle, "CambiarTamano", Resize, path);
        Find(FHandle, "ZOpUltimoError", LastErrorW, path);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is released here.
        dlclose(FHandle);
        throw;
    }
}

TPluginModule::~TPluginModule()
{
    dlclose(FHandle);
}

QString TPluginModule::DefaultPath()
{
    return DefaultPath(QCoreApplication::applicationDirPath());
}

QString TPluginModule::DefaultPath(const QString& programFolder)
{
    const QString name = QLatin1String(CNmIcCrvModuleName);
    const QString beside = programFolder + QLatin1Char('/') + name;
    const QString installed = QDir::cleanPath(programFolder + QLatin1Char('/') + QLatin1String(ModuleFolderFromPrograms)
                                              + QLatin1Char('/') + name);
    // The copy beside the program wins; if neither exists, that path is returned too.
    return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

QString TPluginModule::LastError() const
{
    const char16_t* text = LastErrorW();
    // The text is copied; null becomes an empty string.
    return text ? QString::fromUtf16(text) : QString();
}

} // namespace zentar::host
