// The worker thread: its own connection and login, one call of the process
// function, the result markers read back.
#include "process/uTovProcesoClient.h"

#include "platform/SysUtils.h"
#include "platform/com/ComThread.h"
#include "platform/com/Transport.h"

#include <memory>

// The thread has no Qt parent; LiberarHilos deletes it. It uses pProceso throughout its run, so
// the client must outlive it.
TovThread::TovThread(TovProcesoClient* pProceso) : QThread(nullptr), FProceso(pProceso) {}

TovThread::~TovThread()
{
    // A QThread must not be destroyed while it runs. The call returns at once if the thread was
    // never started or has already ended.
    wait();
}

void TovThread::run()
{
    Execute();
    // The flag is stored before the event is posted, so the wait that the event wakes finds it
    // set. The release order publishes the results written by Execute along with it.
    FTerminado.store(true, std::memory_order_release);
    FProceso->AvisarFinHilo();
}

// Only a lost connection leads to another attempt; other failures end the loop at once. With 2
// retries allowed, intento runs through 0, 1 and 2, so the share is tried at most three times.
void TovThread::Execute()
{
    const int32_t reintentos = FProceso->ReintentosPorHilo();
    QString perdido;
    QString fallo; // the last attempt's failure, for the error log
    for (int32_t intento = 0;; ++intento) {
        perdido.clear();
        fallo.clear();
        try {
            EjecutarEnServidor(intento > 0);
        } catch (const EConnectionLost& e) {
            perdido = e.Server();
            fallo = e.Message();
        } catch (const Exception& e) {
            fallo = e.Message();
        } catch (const std::exception& e) {
            // Not the platform's class, but still no reason to lose the share's verdict.
            fallo = QString::fromLocal8Bit(e.what());
        }
        // ThFalloLocal tells RecogerResultados that this failure is recorded from here, so it is
        // not logged twice.
        if (!fallo.isEmpty()) {
            ThInResult = 1;
            ThFalloLocal = true;
            ThStError = QStringLiteral("Error en la ejecución del hilo. (#%1)").arg(FThreadId) + fallo;
        }
        // Must be read before CerrarConexion, which deletes the connection.
        const int indice = ThDcomCnction ? ThDcomCnction->PeerIndex() : 0;
        CerrarConexion();
        if (perdido.isEmpty() || intento >= reintentos)
            break;
        // The next try starts at the server after the lost one.
        FPrimerServidor = indice + 1 - (FProceso->DcomCnctionBASE() ? FProceso->DcomCnctionBASE()->PeerIndex() : 0)
            - FThreadId;
        FServidorPerdido = perdido;
        CoUninitialize(); // the next attempt's IniciarSesion initialises again
    }
    // Reached only after the last attempt, so a loss that a later attempt made good does not enter
    // the error log.
    if (!fallo.isEmpty())
        FProceso->GrabarError(QStringLiteral("Error en la ejecución del hilo. ") + fallo);
    CoUninitialize();
}

void TovThread::CerrarConexion()
{
    if (!ThDcomCnction)
        return;
    // A connection that is already broken may fail to close. That failure is ignored so that the
    // object is still deleted and the pointer cleared for the next attempt.
    try {
        ThDcomCnction->Close();
    } catch (const std::exception&) {
    }
    delete ThDcomCnction;
    ThDcomCnction = nullptr;
}

// Makes one attempt on a new connection. Failures leave as exceptions, and Execute tells from
// EConnectionLost that another server may be tried.
void TovThread::EjecutarEnServidor(bool pReintento)
{
    ThDcomCnction = new SDCOMConnection(nullptr);
    IniciarSesion();
    std::unique_ptr<TovDCOMClient> cliente(new TovDCOMClient(nullptr, ThDcomCnction));
    if (pReintento)
        DescartarIntentoPerdido(*cliente);
    // Clears what a failed attempt left behind, since Execute had set ThInResult to 1 and
    // ThFalloLocal to true.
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
        // The client reports a lost server through ServidorPerdido after the call. Throwing here
        // turns that into the exception on which Execute retries.
        if (!cliente->ServidorPerdido().isEmpty())
            throw EConnectionLost(cliente->StError(), cliente->ServidorPerdido());
        ThStError = cliente->StError();
        ThDataOut = cliente->vDataOut;
        ThLog = cliente->ovLog->GetLog();
        thXMLErrors = cliente->ovLog->GetXMLErrors();
    } else {
        // The second and third arguments are filled by the call: output data and error text are
        // read back from them.
        QVector<Variant> args{ThDataIn, VarArrayOf(QVector<Variant>{}), QString()};
        ThInResult = ThDcomCnction->AppServer()->Invoke(QStringLiteral("Procesar"), args).ToInt();
        ThStError = VarToStr(args[2]);
        ThDataOut = args[1];
    }
    // Cancellation and the processed record count come back as markers inside the output data. A
    // count that is not a number is taken as 0.
    if (TovDCOM::GetIndexParametro(MarcaCancelado, ThDataOut) >= 0) {
        TovDCOM::ExtraerParametro(MarcaCancelado, ThDataOut);
        ThCancelado = true;
    }
    if (TovDCOM::GetIndexParametro(MarcaRegProc, ThDataOut) >= 0)
        ThTotalRegistros = StrToIntDef(TovDCOM::ExtraerParametro(MarcaRegProc, ThDataOut), 0);
}

// What the lost attempt left on the database (error-log messages, progress
// row, files) goes before the share runs again, so the run ends as if it
// had never been interrupted.
void TovThread::DescartarIntentoPerdido(TovDCOMClient& cliente)
{
    const QString movido = QStringLiteral("Hilo #%1: se perdió el servidor %2; se ejecuta de nuevo en %3")
                               .arg(FThreadId)
                               .arg(FServidorPerdido, ThDcomCnction->Peer());
    FProceso->Log(movido);
    if (FProceso->OnHiloMovido)
        FProceso->OnHiloMovido(movido);
    cliente.Init();
    Variant salida;
    QString error;
    const Variant entrada = VarArrayOf({Variant(int32_t(FProceso->InSessionID())), Variant(FThreadId)});
    if (cliente.ExecRemoteFunction(QStringLiteral("&DescartarHilo"), entrada, salida, error) != 0) {
        // A server lost during the discard counts as a lost attempt and may be retried. Another
        // failure ends the share, so it does not run on top of the old leftovers.
        if (!cliente.ServidorPerdido().isEmpty())
            throw EConnectionLost(error, cliente.ServidorPerdido());
        throw Exception(error);
    }
}

// The order is fixed: the connection is configured, then opened, then told its protocol if it is
// not DCOM, and only then logged in. A missing host connection or a nonzero login result throws.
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
    // The same transport settings as the host's (deadline, keep-alive, TLS);
    // with a list of servers, the shares go to them in turn after the host's.
    TConnectionSettings settings = base->Settings();
    // While FPrimerServidor is 0 and the host is at index 0, workers 1, 2 and 3 start at servers
    // 1, 2 and 3. After a loss, FPrimerServidor shifts this to the server after the lost one.
    settings.FirstServer = base->PeerIndex() + FThreadId + FPrimerServidor;
    c->SetSettings(settings);
    c->Open();
    if (!esDCOM) {
        QVector<Variant> set{cnx.StProtocolo(), cnx.StParSrv()};
        c->AppServer()->Invoke(QStringLiteral("Set_Appserver"), set);
    }
    const int32_t resultado = c->AppServer()->Invoke(QStringLiteral("ProgramLogin"), args).ToInt();
    if (resultado != 0)
        throw Exception(QStringLiteral("Error al iniciar sesión: ") + VarToStr(args[2]));
}
