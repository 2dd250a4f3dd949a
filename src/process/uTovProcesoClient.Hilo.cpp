// The worker thread: its own connection and login, one call of the process
// function, the result markers read back.
#include "process/uTovProcesoClient.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"

TovThread::TovThread(TovProcesoClient* pProceso) : QThread(nullptr), FProceso(pProceso) {}

TovThread::~TovThread()
{
    wait();
}

void TovThread::run()
{
    Execute();
    FTerminado.store(true, std::memory_order_release);
    FProceso->AvisarFinHilo();
}

void TovThread::Execute()
{
    TovDCOMClient* cliente = nullptr;
    try {
        ThDcomCnction = new SDCOMConnection(nullptr);
        IniciarSesion();
        cliente = new TovDCOMClient(nullptr, ThDcomCnction);
        ThInResult = 0;
        ThFalloLocal = false;
        ThStError.clear();
        ThLog.clear();
        thXMLErrors.clear();
        ThCancelado = false;
        ThTotalRegistros = 0;
        const QString generic = FProceso->GenericProcesar();
        if (!generic.isEmpty()) {
            cliente->Init();
            cliente->vDataIn = ThDataIn;
            cliente->ovLog->SetDebugMode(FProceso->DebugMode());
            cliente->SetJSONParams(QString());
            ThInResult = cliente->ExecRemoteFunction(generic);
            ThStError = cliente->StError();
            ThDataOut = cliente->vDataOut;
            ThLog = cliente->ovLog->GetLog();
            thXMLErrors = cliente->ovLog->GetXMLErrors();
        } else {
            QVector<Variant> args{ThDataIn, VarArrayOf(QVector<Variant>{}), QString()};
            ThInResult = ThDcomCnction->AppServer()->Invoke(QStringLiteral("Procesar"), args).ToInt();
            ThStError = VarToStr(args[2]);
            ThDataOut = args[1];
        }
        if (TovDCOM::GetIndexParametro(MarcaCancelado, ThDataOut) >= 0) {
            TovDCOM::ExtraerParametro(MarcaCancelado, ThDataOut);
            ThCancelado = true;
        }
        if (TovDCOM::GetIndexParametro(MarcaRegProc, ThDataOut) >= 0)
            ThTotalRegistros = StrToIntDef(TovDCOM::ExtraerParametro(MarcaRegProc, ThDataOut), 0);
    } catch (const Exception& e) {
        ThInResult = 1;
        ThFalloLocal = true;
        ThStError = QStringLiteral("Error en la ejecución del hilo. (#%1)").arg(FThreadId) + e.Message();
        FProceso->GrabarError(QStringLiteral("Error en la ejecución del hilo. ") + e.Message());
    } catch (const std::exception& e) {
        // Not the platform's class, but still no reason to lose the share's verdict.
        ThInResult = 1;
        ThFalloLocal = true;
        ThStError = QStringLiteral("Error en la ejecución del hilo. (#%1)").arg(FThreadId)
            + QString::fromLocal8Bit(e.what());
        FProceso->GrabarError(QStringLiteral("Error en la ejecución del hilo. ") + QString::fromLocal8Bit(e.what()));
    }
    if (ThDcomCnction) {
        try {
            ThDcomCnction->Close();
        } catch (const std::exception&) {
        }
        delete ThDcomCnction;
        ThDcomCnction = nullptr;
    }
    delete cliente;
    CoUninitialize();
}

void TovThread::IniciarSesion()
{
    CoInitialize();
    const TregParamCNX& cnx = FProceso->ParamCNX;
    QVector<Variant> args{VarArrayOf({cnx.StAliasCnx(), FProceso->StCodiUsua(), cnx.StPassUsua(),
                                      cnx.StTipoUsuario(), Variant(int32_t(FProceso->InCodiEmpr())),
                                      FProceso->StNombProg(), cnx.StDirIP(), cnx.StProtocolo(),
                                      QStringLiteral("N")}),
                          VarArrayOf(QVector<Variant>{}), QString()};
    SDCOMConnection* base = FProceso->DcomCnctionBASE();
    if (!base)
        throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    SDCOMConnection* c = ThDcomCnction;
    c->Close();
    c->SetComputerName(base->ComputerName());
    c->SetServerGUID(base->ServerGUID());
    c->SetServerName(base->ServerName());
    c->SetSServerGUID(QString());
    c->SetSServerName(QString());
    c->SetConnectionString(QString());
    const bool esDCOM = cnx.StProtocolo() == SDCOMConnection::ProtocoloDCOM;
    if (!esDCOM) {
        c->SetComputerName(QString());
        c->SetServerGUID(base->ServerGUID());
        c->SetServerName(base->ServerName());
        c->SetSServerGUID(base->SServerGUID());
        c->SetSServerName(base->SServerName());
        c->SetConnectionString(base->ConnectionString());
    }
    c->SetProtocolo(cnx.StProtocolo());
    // The same transport settings as the host's (deadline, keep-alive, TLS).
    c->SetSettings(base->Settings());
    c->Open();
    if (!esDCOM) {
        QVector<Variant> set{cnx.StProtocolo(), cnx.StParSrv()};
        c->AppServer()->Invoke(QStringLiteral("Set_Appserver"), set);
    }
    const int32_t resultado = c->AppServer()->Invoke(QStringLiteral("ProgramLogin"), args).ToInt();
    if (resultado != 0)
        throw Exception(QStringLiteral("Error al iniciar sesión: ") + VarToStr(args[2]));
}
