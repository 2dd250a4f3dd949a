#include "support/HostSession.h"

#include "AppService.h"
#include "framework/Ugnproce.h"

#include <QTemporaryDir>

#include <memory>

void StartInProcessHostSession(const zentar::appserver::TDemoOptions& demo, const QString& password)
{
    static QTemporaryDir dir;
    static std::unique_ptr<zentar::appserver::TAppService> service;
    if (service)
        return;
    zentar::appserver::TSettings s;
    s.Database.Path = dir.filePath("appserver.db");
    s.SpoolDir = dir.filePath("spool");
    s.DemoPassword = password;
    s.DemoPasswordIsDefault = false;
    service = std::make_unique<zentar::appserver::TAppService>(s, demo);
    service->Register();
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
