/*
 * Runs the real application server for a test and logs the host session in to it. TServidorProceso
 * lends the harness's classes to the process-wide registry, adds a gRPC server when asked, and
 * undoes both on destruction. ProcesoTest owns one such server, started by Arrancar and released
 * in TearDown. TRetencionDeHilos holds the shares through a switch outside the object and watches
 * them with a timer, so its action needs a running event loop.
 */
#include "ProcesoServidor.h"

#include "ServerObject.h"
#include "ShareHold.h"
#include "framework/Ugnproce.h"
#include "platform/SysUtils.h"
#include "process/UEstProc.h"

using namespace zentar::appserver;

TServidorProceso::TServidorProceso(TBackend backend, TTransport transport)
    : FTransport(transport), FHarness(std::make_unique<TServerHarness>(backend))
{
    if (FHarness->Skipped())
        return;
    // The registered factory keeps a bare pointer into FHarness, so it has to be unregistered
    // before the harness is destroyed, as the destructor does.
    TServerRegistry* registro = &FHarness->Registry();
    TServerRegistry::Instance().Register(AutomationName, AutomationClassId,
                                         [registro] { return registro->Create(AutomationName); });
    if (transport == TTransport::Grpc) {
        FGrpc = std::make_unique<GrpcAutomationServer>(FHarness->Registry());
        // Port 0 lets the system pick a free port, so the address can only be built after Start.
        FGrpc->Start(QStringLiteral("127.0.0.1:0"));
        FDireccion = QStringLiteral("127.0.0.1:%1").arg(FGrpc->Port());
    }
}

TServidorProceso::~TServidorProceso()
{
    // The session is closed before the server it talks to goes away.
    CerrarSesionHost();
    DetenerGrpc();
    TServerRegistry::Instance().Unregister(AutomationName);
}

void TServidorProceso::DetenerGrpc()
{
    if (FGrpc)
        FGrpc->Stop();
}

void TServidorProceso::IniciarSesion(const QString& protocolo)
{
    TDatosSesionHost d;
    d.Protocolo = protocolo;
    d.AliasCnx = QStringLiteral("ZENTAR");
    d.ParSrv = protocolo == QLatin1String("DCOM") || FDireccion.isEmpty() ? FDireccion
                                                                          : QStringLiteral("grpc://") + FDireccion;
    d.Usuario = QStringLiteral("DEMO");
    d.Clave = test::TestPassword;
    d.Empresa = QStringLiteral("1");
    d.NombProg = QStringLiteral("ZNmIccrv");
    IniciarSesionHost(d);
}

std::unique_ptr<SClientDataSet> TServidorProceso::Movimientos(QObject* owner)
{
    auto ds = std::make_unique<SClientDataSet>(owner);
    ds->SetName(QStringLiteral("QryNmIcCrv"));
    ds->SetRemoteServer(ConexionHost());
    ds->SetProviderName(QStringLiteral("DtsPNmIcCrv"));
    ds->SetCommandText(QStringLiteral("SELECT * FROM NM_NCMOV"));
    ds->Params().CreateParam(ftDate, QStringLiteral("P_FEC_INIC"), ptInput)->SetAsDate(EncodeDate(2024, 1, 1));
    ds->Params().CreateParam(ftDate, QStringLiteral("P_FEC_FINA"), ptInput)->SetAsDate(EncodeDate(2024, 3, 31));
    ds->Open();
    return ds;
}

void ProcesoTest::SetUp()
{
    TempUserFolders::SetUp();
    ResetSessionGlobals();
    gStNombProg = QStringLiteral("ZNmIccrv");
    Dlg = std::make_shared<TScriptedDialogs>();
    SetDialogs(Dlg);
}

void ProcesoTest::TearDown()
{
    // The progress timer is global, so it is stopped before the server and the session are taken
    // down.
    DetenerEstado();
    Srv.reset();
    ResetSessionGlobals();
    SetDialogs(nullptr);
    TempUserFolders::TearDown();
}

bool ProcesoTest::Arrancar(TBackend backend, TTransport transport)
{
    Srv = std::make_unique<TServidorProceso>(backend, transport);
    if (Srv->Skipped())
        return false;
    Srv->IniciarSesion();
    return true;
}

TRetencionDeHilos::TRetencionDeHilos()
{
    SetSharesHeld(true);
    QObject::connect(&FEspera, &QTimer::timeout, [this] {
        if (HeldShareCount() == 0)
            return;
        // Stopped before the action, so that an event loop run inside it cannot start the action
        // again.
        FEspera.stop();
        if (FAccion)
            FAccion();
    });
}

TRetencionDeHilos::~TRetencionDeHilos()
{
    Soltar();
}

void TRetencionDeHilos::Cuando(std::function<void()> accion)
{
    FAccion = std::move(accion);
    FEspera.start(10);
}

void TRetencionDeHilos::Soltar()
{
    SetSharesHeld(false);
}
