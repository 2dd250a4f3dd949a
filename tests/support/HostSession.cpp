#include "support/HostSession.h"

#include "AppService.h"
#include "framework/Ugnproce.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

// Ended with the application (a post routine), not among the statics at
// exit: by then Qt SQL's connection list and the library's may be gone.
std::unique_ptr<zentar::appserver::TAppService>& Service()
{
    static auto* service = new std::unique_ptr<zentar::appserver::TAppService>;
    return *service;
}

void EndService()
{
    Service().reset();
}

} // namespace

void StartInProcessHostSession(const zentar::appserver::TDemoOptions& demo, const QString& password)
{
    static QTemporaryDir dir;
    std::unique_ptr<zentar::appserver::TAppService>& service = Service();
    if (service)
        return;
    zentar::appserver::TSettings s;
    s.Database.Path = dir.filePath("appserver.db");
    s.SpoolDir = dir.filePath("spool");
    s.DemoPassword = password;
    s.DemoPasswordIsDefault = false;
    service = std::make_unique<zentar::appserver::TAppService>(s, demo);
    service->Register();
    qAddPostRoutine(&EndService);
    TDatosSesionHost d;
    d.Protocolo = QStringLiteral("DCOM");
    d.Usuario = QStringLiteral("DEMO");
    d.Clave = password;
    d.Empresa = QStringLiteral("1");
    d.NombProg = QStringLiteral("ZNmIccrv");
    IniciarSesionHost(d);
}

void ClearLoadSessionGlobals()
{
    for (QString* g : {&gStProtocolo, &gStAliasCnx, &gStParSrv, &gStParUsu, &gStParPas, &gStParEmp, &gStParHpv,
                       &gStVersionCliente, &gStFechaCliente, &gStServerGUID, &gStServerName, &gStServerGUIDNet,
                       &gStServerNameNet, &gStPublicKeyToken})
        g->clear();
    gSlParams.reset();
}
