#include "AppService.h"

#include "Schema.h"
#include "ServerLog.h"
#include "ServerObject.h"
#include "platform/SysUtils.h"

#include <QDir>

#include <mutex>

namespace zentar::appserver {

TAppService::TAppService(TSettings settings, const TDemoOptions& demo)
    : FCtx(std::make_shared<TServiceContext>(std::move(settings)))
{
    CreateSchema(FCtx->Db);
    FCtx->LibraryDb = OpenLibraryDatabase(FCtx->Settings.Database);
    if (FCtx->Settings.DemoData) {
        if (FillDemoData(FCtx->Db, demo))
            ServerLog(QStringLiteral("datos de demostración creados"));
        EnsureDemoUser(FCtx->Db, FCtx->Settings.DemoPassword);
        if (FCtx->Settings.DemoPasswordIsDefault)
            ServerLog(QStringLiteral("aviso: el usuario %1 tiene la contraseña de demostración documentada; "
                                     "defina ZENTAR_DEMO_PASSWORD para cambiarla")
                          .arg(DemoUser));
    }
    if (!QDir().mkpath(FCtx->Settings.SpoolDir))
        throw Exception(QStringLiteral("No se pudo crear la carpeta de archivos %1").arg(FCtx->Settings.SpoolDir));
}

void TAppService::Register(TServerRegistry& registry) const
{
    RegisterAppServer(registry, FCtx);
}

void RegisterEmbeddedAppServer()
{
    static std::mutex mutex;
    static std::unique_ptr<TAppService> service;
    std::lock_guard lock(mutex);
    if (service)
        return;
    service = std::make_unique<TAppService>(LoadSettings(QString(), ProcessEnvironment()));
    service->Register();
}

void CheckDemoPasswordAllowed(const TSettings& s)
{
    if (s.DemoData && s.DemoPasswordIsDefault && !IsLoopbackListen(s.Listen))
        throw Exception(QStringLiteral("La dirección %1 no es local: defina ZENTAR_DEMO_PASSWORD antes de ofrecer "
                                       "el usuario de demostración en la red")
                            .arg(s.Listen));
}

} // namespace zentar::appserver
