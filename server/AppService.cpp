#include "AppService.h"

#include "PasswordHash.h"
#include "Schema.h"
#include "ServerLog.h"
#include "ServerObject.h"
#include "TemporalQuery.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QDir>

#include <mutex>

namespace zentar::appserver {

namespace {

Exception DemoPasswordRefused(const QString& listen)
{
    return Exception(QStringLiteral("La dirección %1 no es local: defina ZENTAR_DEMO_PASSWORD con una contraseña "
                                    "distinta de la documentada antes de ofrecer el usuario de demostración en la red")
                         .arg(listen));
}

// With demo data turned off, the demo user of earlier starts is still in the
// database: it takes the password the settings give, and with the
// documented one it is offered on loopback only, as with demo data.
void SecureLeftoverDemoUser(TDatabase& db, const TSettings& s)
{
    const auto found = db.FirstRow(QStringLiteral("SELECT CLA_HASH FROM GN_USUAR WHERE COD_USUA = ?"), {DemoUser});
    if (!found)
        return;
    if (!s.DemoPasswordIsDefault)
        EnsureDemoUser(db, s.DemoPassword);
    else if (!IsLoopbackListen(s.Listen) && VerifyPassword(QLatin1String(DefaultDemoPassword), (*found)[0].toString()))
        throw DemoPasswordRefused(s.Listen);
}

} // namespace

TAppService::TAppService(TSettings settings, const TDemoOptions& demo, TDemoUserSetUp demoUser)
    : FCtx(std::make_shared<TServiceContext>(std::move(settings)))
{
    CreateSchema(FCtx->Db);
    try {
        CreateTemporalAccess(FCtx->Db);
    } catch (const Exception& e) {
        // Refused, not open: without the role every statement of the provider fails.
        ServerLog(QStringLiteral("aviso: el proveedor DtsPTemporal no estará disponible: %1").arg(e.Message()));
    }
    FCtx->LibraryDb = OpenLibraryDatabase(FCtx->Settings.Database);
    if (FCtx->Settings.DemoData) {
        if (FillDemoData(FCtx->Db, demo))
            ServerLog(QStringLiteral("datos de demostración creados"));
        if (demoUser == TDemoUserSetUp::BesideFirstLogins) {
            TServiceContext* ctx = FCtx.get(); // the task ends before the context
            FDemoUser.Task =
                std::async(std::launch::async, [ctx] {
                    try {
                        EnsureDemoUser(ctx->Db, ctx->Settings.DemoPassword);
                    } catch (const Exception& e) {
                        ServerLog(QStringLiteral("no se pudo preparar el usuario %1: %2").arg(DemoUser, e.Message()));
                        throw;
                    }
                }).share();
            FCtx->Sessions.SetPasswordSetUp(FDemoUser.Task);
        } else {
            EnsureDemoUser(FCtx->Db, FCtx->Settings.DemoPassword);
        }
        if (FCtx->Settings.DemoPasswordIsDefault)
            ServerLog(QStringLiteral("aviso: el usuario %1 tiene la contraseña de demostración documentada; "
                                     "defina ZENTAR_DEMO_PASSWORD para cambiarla")
                          .arg(DemoUser));
    } else {
        SecureLeftoverDemoUser(FCtx->Db, FCtx->Settings);
    }
    if (!QDir().mkpath(FCtx->Settings.SpoolDir))
        throw Exception(QStringLiteral("No se pudo crear la carpeta de archivos %1").arg(FCtx->Settings.SpoolDir));
    const TSweepResult swept = SweepLeftovers(FCtx->Db, FCtx->Instance, FCtx->Settings.SpoolDir);
    if (swept.ProgressRows > 0 || swept.TemporaryFiles > 0 || swept.DatabaseFiles > 0)
        ServerLog(QStringLiteral("restos de servidores detenidos eliminados: %1 filas de progreso, %2 archivos temporales%3")
                      .arg(swept.ProgressRows)
                      .arg(swept.TemporaryFiles)
                      .arg(swept.DatabaseFiles > 0
                               ? QStringLiteral(", %1 archivos en la base de datos").arg(swept.DatabaseFiles)
                               : QString()));
    TServiceContext* ctx = FCtx.get(); // the retention ends before the context
    FCtx->SpoolRetention = std::make_unique<TSpoolRetention>(
        FCtx->Settings.SpoolDir, std::chrono::milliseconds(FCtx->Settings.SpoolRetentionMs),
        [ctx](int32_t session) { return ctx->Sessions.Live(session); });
}

void TAppService::Register(TServerRegistry& registry) const
{
    RegisterAppServer(registry, FCtx);
}

namespace {

// Never destroyed itself: the service it holds ends at a defined point
// (ShutdownEmbeddedAppServer), not in the unordered destruction of statics.
struct TEmbedded {
    std::mutex Mutex;
    std::unique_ptr<TAppService> Service;
    bool EndsWithApplication = false;
};
TEmbedded& Embedded()
{
    static TEmbedded* embedded = new TEmbedded;
    return *embedded;
}

} // namespace

void RegisterEmbeddedAppServer()
{
    TEmbedded& e = Embedded();
    std::lock_guard lock(e.Mutex);
    if (e.Service)
        return;
    // Its host logs in at once: the demo user's check runs beside that login.
    e.Service = std::make_unique<TAppService>(LoadSettings(QString(), ProcessEnvironment()), TDemoOptions{},
                                              TDemoUserSetUp::BesideFirstLogins);
    e.Service->Register();
    if (!e.EndsWithApplication) {
        // Run by ~QCoreApplication; without an application the service
        // stays until the process ends and is never torn down.
        qAddPostRoutine(&ShutdownEmbeddedAppServer);
        e.EndsWithApplication = true;
    }
}

void ShutdownEmbeddedAppServer()
{
    TEmbedded& e = Embedded();
    std::unique_ptr<TAppService> ending;
    {
        std::lock_guard lock(e.Mutex);
        if (!e.Service)
            return;
        TServerRegistry::Instance().Unregister(AutomationName);
        ending = std::move(e.Service);
    }
}

void CheckDemoPasswordAllowed(const TSettings& s)
{
    if (s.DemoData && s.DemoPasswordIsDefault && !IsLoopbackListen(s.Listen))
        throw DemoPasswordRefused(s.Listen);
}

} // namespace zentar::appserver
