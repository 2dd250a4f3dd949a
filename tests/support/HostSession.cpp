/*
 * Creates an application server inside the test process, logs the host connection in to it and
 * ties the cleanup of both to the application object. The service pointer doubles as the "already
 * started" mark. LogInHostSession replaces the current session with a new one and leaves the
 * service alone.
 */
#include "support/HostSession.h"

#include "AppService.h"
#include "framework/Ugnproce.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

QTemporaryDir* gDir = nullptr;
zentar::appserver::TAppService* gService = nullptr;

// Freed with the application object, while the framework's own statics the
// service's databases use still exist.
void StopService()
{
    // The order matters: the session is closed while its service still exists, and the service is
    // deleted before the folder that holds its database and spool.
    CerrarSesionHost();
    delete gService;
    gService = nullptr;
    delete gDir;
    gDir = nullptr;
}

} // namespace

void StartInProcessHostSession(const zentar::appserver::TDemoOptions& demo, const QString& password)
{
    // A later call keeps the first service, so its demo options and password have no effect.
    if (gService)
        return;
    gDir = new QTemporaryDir;
    QTemporaryDir& dir = *gDir;
    zentar::appserver::TSettings s;
    s.Database.Path = dir.filePath("appserver.db");
    s.SpoolDir = dir.filePath("spool");
    s.DemoPassword = password;
    s.DemoPasswordIsDefault = false;
    gService = new zentar::appserver::TAppService(s, demo);
    qAddPostRoutine(StopService);
    // The class must be registered before the login below, which leaves the server address empty
    // to reach it in-process.
    gService->Register();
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

void LogInHostSession(const QString& address, const QString& password)
{
    CerrarSesionHost();
    // Clears what the former login left behind; the program name is set after it so that the reset
    // cannot wipe it.
    ResetSessionGlobals();
    gStNombProg = QStringLiteral("ZNmIccrv");
    TDatosSesionHost d;
    d.Protocolo = QStringLiteral("DCOM");
    d.AliasCnx = QStringLiteral("ZENTAR");
    d.ParSrv = address;
    d.Usuario = QStringLiteral("DEMO");
    d.Clave = password;
    d.Empresa = QStringLiteral("1");
    d.NombProg = QStringLiteral("ZNmIccrv");
    IniciarSesionHost(d);
}
