// The run: the workers' ranges and start, the wait for them in the event
// loop, cancellation, and the results gathered at the end.
#include "process/uTovProcesoClient.h"

#include "diagnostics/uTovHelpers.Data.h"
#include "diagnostics/uTovUtils.h"
#include "framework/TZReporte.h"
#include "framework/Ugnproce.h"
#include "platform/DataPacket.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "process/UEstProc.h"
#include "process/ufrmTovProgreso.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Posted by a worker to its client when it has finished: wakes the run's wait.
const QEvent::Type EventoFinHilo = QEvent::Type(QEvent::registerEventType());

// Flags travel to the server as text parameters, so true becomes 1 and false becomes 0.
QString Bit(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// Handles the events already waiting and returns without blocking. Event handlers can therefore
// run in the middle of Procesar, at each point where this is called.
void TovProcesoClient::Despachar()
{
    QCoreApplication::processEvents();
}

void TovProcesoClient::EsperarEnBucle(int32_t pMs)
{
    // The window stays alive during the wait: timers, clicks and repaints run.
    QEventLoop bucle;
    // The local loop is the timer's receiver, so nothing fires into it once it has been destroyed.
    QTimer::singleShot(pMs, &bucle, &QEventLoop::quit);
    bucle.exec();
}

// The check comes before each wait, so a run without workers returns at once. A worker that ends
// between the check and the wait has already queued its event, and the wait then returns
// immediately instead of sleeping on.
void TovProcesoClient::EsperarHilos()
{
    // Each worker posts an event when it ends, so this sleeps in the event
    // loop until something happens instead of spinning.
    while (HayHilosEnEjecucion())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool TovProcesoClient::event(QEvent* e)
{
    // The event carries no data: its arrival alone ends the wait in EsperarHilos, which then looks
    // at the workers' flags again.
    if (e->type() == EventoFinHilo)
        return true;
    return TovProceso::event(e);
}

// Runs on the worker's thread. postEvent may be called from any thread and takes ownership of the
// event, which is then delivered on the thread this client lives in.
void TovProcesoClient::AvisarFinHilo()
{
    QCoreApplication::postEvent(this, new QEvent(EventoFinHilo));
}

// Asks the server for its date, opening the host connection first if it is closed. Start and end
// of a run both come from here, so a wrong clock on this machine does not distort the time
// reported.
TDateTime TovProcesoClient::FechaServidor()
{
    if (!FDcomCnctionBASE)
        throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    if (!FDcomCnctionBASE->Connected())
        FDcomCnctionBASE->Open();
    QVector<Variant> args;
    return FDcomCnctionBASE->AppServer()->Invoke(QStringLiteral("BuscarFechaServidor"), args).ToDateTime();
}

// The name given is the remote function that each worker calls. With an empty name the workers
// invoke the server's Procesar method instead.
void TovProcesoClient::Procesar(const QString& pGeneric)
{
    FGenericProcesar = pGeneric;
    Procesar();
}

// Returns only after the workers have ended, although events keep being handled meanwhile. The
// order matters: the start time is read before the launch, the end time after the wait, and the
// results are gathered before Consolidar and OnTerminate use them. An exception raised from the
// wait onwards reaches the caller after the cleanup has run.
void TovProcesoClient::Procesar()
{
    CheckDebugRequest(true);
    AjustarNumeroHilos();
    // Several workers need an open query, because its record count is what gets divided among
    // them. A single worker can run without one.
    if (EsMultiHilo() && !FQuery->Active())
        throw Exception(MsgSinConsultaMultiTarea);
    // When no gauge has been set, the controls of the shared progress form stand in, and the flag
    // records that the gauge is the form's own.
    if (!FBarra) {
        FBarra = FovfrmProgreso->GgePorProc;
        FLblInformacion = FovfrmProgreso->LblNomEmpl;
        fLblTiempo = FovfrmProgreso->LblEllapsed;
        FLblItemActual = FovfrmProgreso->LblItemActual;
        FlblSubProceso = FovfrmProgreso->lblSubProceso;
        FEsBarraProgresoInterna = true;
    }
    // An empty parameter list leaves FDataIn as it is, so input data placed there directly still
    // reaches the workers.
    if (ovParams->Count() > 0)
        ovParams->AssignToVarArray(FDataIn);
    FDtmLibre->gSmCodigoEmpresa = int16_t(InCodiEmpr());
    FDtmLibre->gStCodUsua = FStCodiUsua;
    FDtmLibre->gStCodProg = FStNombProg;
    FDtmLibre->gStTituloRpt = FStTituloRpt;
    FDtmLibre->gStRptDefinicion.clear();
    LimpiarLogErrores();
    FDtmLibre->InicLog();
    FDtHorInic = FechaServidor();
    QElapsedTimer reloj;
    reloj.start();
    IniciarEstado(FBarra, FInCantReg, FLblInformacion, false, FlblSubProceso, FLblItemActual, fLblTiempo);
    // FDataIn has already been filled from ovParams here, so parameters that a handler changes in
    // ovParams no longer reach the workers. Changes to the query do count, since LanzarHilos
    // counts the records again.
    if (OnBeforeProceso) {
        OnBeforeProceso(this);
        Despachar();
    }
    FStError.clear();
    FInResultado = 0;
    FProcesoCancelado = false;
    FTotalRegistros = 0;
    LanzarHilos();
    Despachar();
    // The workers are already running while this message is open.
    if (FShowWarningMessage)
        Dialogs().MessageBox(FWarningMessage, QStringLiteral("Información"), TMsgDlgType::mtInformation, mbOK);

    // Used on both the normal and the failing path. The first two steps swallow their own
    // exceptions, so a failure in one neither skips the next nor replaces the exception being
    // rethrown.
    auto limpiar = [this] {
        try {
            FDtmLibre->LimpiarRegistroProc(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, FStCodiUsua,
                                           FStNombProg);
        } catch (const std::exception&) {
        }
        try {
            LiberarHilos();
        } catch (const std::exception&) {
        }
        if (gEstTimer)
            DetenerEstado();
    };
    try {
        EsperarHilos();
        // A server that went away must not keep the run from ending: the
        // end time is then the start plus the time measured here, and the
        // failure is reported with the run's errors.
        TDateTime fin = 0;
        QString errorReloj;
        try {
            fin = FechaServidor();
        } catch (const Exception& e) {
            errorReloj = e.Message();
            // elapsed() gives milliseconds while a TDateTime counts days, hence the division:
            // 43,200,000 ms adds 0.5, half a day.
            fin = FDtHorInic + double(reloj.elapsed()) / MSecsPerDay;
        }
        FTimeEllapsed = FDtmLibre->TimeEllapsed(FDtHorInic, fin);
        Despachar();
        {
            QMutexLocker lock(&FMtxLog);
            ovLog()->Add(QStringLiteral("Resumen Tiempos:"));
            ovLog()->Add(QStringLiteral("   Inicio       : ") + DateTimeToStr(FDtHorInic));
            ovLog()->Add(QStringLiteral("   Fin          : ") + DateTimeToStr(fin));
            ovLog()->Add(QStringLiteral("   TimeEllapsed : ") + FTimeEllapsed);
        }
        RecogerResultados();
        if (!errorReloj.isEmpty()) {
            // This has to follow RecogerResultados, which resets FInResultado and FStError and
            // would erase the clock failure if it were noted earlier.
            FInResultado = 1;
            FStError += errorReloj + QStringLiteral("\r\n");
            GrabarError(errorReloj);
        }
        Consolidar();
        // The handler runs before limpiar, so the worker objects and their outputs still exist.
        // The second argument is true when a worker failed or the end time could not be read.
        if (OnTerminate) {
            OnTerminate(this, FInResultado != 0, FProcesoCancelado);
            Despachar();
        }
    } catch (...) {
        limpiar();
        throw;
    }
    limpiar();
}

// Recomputes the number of workers when the records per worker do not exceed gInMinRegHilo. With
// 250 records, 4 workers and a minimum of 100, 250 / 4 gives 62, so the number becomes 250 / 100 +
// 1 = 3. A closed or empty query counts as 0 records and gives one worker.
void TovProcesoClient::AjustarNumeroHilos()
{
    if (!EsMultiHilo())
        return;
    const int32_t C = FQuery->Active() ? FQuery->RecordCount() : 0;
    if (C / FNumeroHilos > gInMinRegHilo)
        return;
    AsignarNumeroHilos(C / gInMinRegHilo + 1);
}

// Ranges are 1-based and include both ends, and the last worker takes the remainder. With 103
// records and 4 workers R is 25, so the ranges are 1-25, 26-50, 51-75 and 76-103. For a single
// worker, 0 to 0 means there are no records.
void TovProcesoClient::CalcularRango(int32_t t, int32_t R, int32_t& lo, int32_t& hi)
{
    const int32_t C = FQuery->Active() ? FQuery->RecordCount() : 0;
    if (!EsMultiHilo()) {
        if (FQuery->Active() && C > 0) {
            lo = 1;
            hi = C;
        } else {
            lo = hi = 0;
            if (FQuery->Active())
                Log(QStringLiteral("Warning: FQuery a procesar vacio"));
        }
        return;
    }
    lo = (t - 1) * R + 1;
    hi = lo + R - 1;
    if (t == FNumeroHilos)
        hi = C;
}

// A closed query gives an empty string, and a single worker receives the whole data set whatever
// the range says.
QString TovProcesoClient::ObtenerXMLData(int32_t lo, int32_t hi)
{
    if (!FQuery->Active())
        return QString();
    if (!EsMultiHilo())
        return FQuery->XMLData();
    // The range's records are written straight from the copy, in index
    // order, without an intermediate data set; read-only fields (left empty
    // in a range's packet) take the general copy instead.
    const TFieldDefs& defs = FQuery->FieldDefs();
    for (int i = 0; i < defs.Count(); ++i)
        if (defs[i]->ReadOnly) {
            QString xml;
            DatasetAXML(FQuery, lo, hi, xml);
            return xml;
        }
    std::vector<uint32_t> filas;
    const int32_t C = FQuery->RecordCount();
    // The range counts from 1 and StoredRow from 0, so record 26 is fetched as row 25. The clamps
    // keep the loop within the existing records.
    for (int32_t r = std::max(lo, 1); r <= std::min(hi, C); ++r)
        filas.push_back(FQuery->StoredRow(r - 1));
    try {
        const QByteArray b = WriteDataPacket(defs, FQuery->Store(), TPacketAttrs(), &filas);
        return QString::fromLatin1(b.constData(), b.size());
    } catch (const std::exception&) {
        return QString();
    }
}

// Creates and starts the workers one at a time. A worker's range and parameters must be complete
// before start(), because its thread reads ThDataIn from then on.
void TovProcesoClient::LanzarHilos()
{
    int32_t R = 0;
    if (EsMultiHilo()) {
        AjustarNumeroHilos();
        R = (FQuery->Active() ? FQuery->RecordCount() : 0) / FNumeroHilos;
    } else {
        R = FQuery->Active() ? FQuery->RecordCount() : 0;
    }
    Log(QStringLiteral("Hilos de Ejecución: ") + QString::number(FNumeroHilos));
    Log(QStringLiteral("Registros por Hilo: ") + QString::number(R));
    // Workers left from an earlier run are waited for and deleted before the list is filled again.
    LiberarHilos();
    // One object serves the whole loop because it remembers the last maximum: each call to
    // GetNextMaxMin continues at the record after the previous range.
    std::unique_ptr<TCampos> campos(new TCampos(this));
    campos->ovDevLog = ovLog();
    campos->SetDataset(FQuery);
    campos->SetCamposLlave(FLlaveHilos);
    campos->SetRegistrosPorHilo(R);
    campos->SetNumHilos(FNumeroHilos);

    const int32_t N = FNumeroHilos;
    for (int32_t i = 1; i <= N; ++i) {
        auto* hilo = new TovThread(this);
        FlstThreads << hilo;
        hilo->SetThreadId(i);
        hilo->ThDataIn = FDataIn;
        int32_t lo = 0, hi = 0;
        // With a key, a range grows past R to keep equal keys together. If R is 25 and records 25
        // to 27 share a key, the first range becomes 1-27 and the second starts at 28.
        if (!FLlaveHilos.isEmpty() && EsMultiHilo()) {
            campos->SetThreadId(i);
            campos->GetNextMaxMin();
            lo = campos->Minimo();
            hi = campos->Maximo();
        } else {
            CalcularRango(i, R, lo, hi);
        }
        Variant& in = hilo->ThDataIn;
        // The control values share one variant with the process's own input; the marker names keep
        // the two apart.
        TovDCOM::IncluirParametro(QStringLiteral("<%__THREADID%>"), QString::number(i), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__SESSIONID%>"), QString::number(FInSessionID), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__IDXMINIMO%>"), QString::number(lo), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__IDXMAXIMO%>"), QString::number(hi), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__DEBUGMODE%>"), Bit(FDebugMode), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__SQL%>"), FStConsulta, in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__TRX%>"), Bit(FManejaTrx), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__PROGRESSBUFFER%>"), QString::number(FProgressBuffer), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__LOGCACHE%>"), Bit(FManejaLogCache), in);
        TovDCOM::IncluirParametro(QStringLiteral("<%__XMLDADA%>"),
                                  FEnviaXMLData ? ObtenerXMLData(lo, hi) : QString(), in);
        if (FEnviaXMLData)
            Log(QStringLiteral("XML Data incluido. desde (%1) hasta (%2)").arg(lo).arg(hi));
        QString envio = QStringLiteral("Enviando hilo #%1 [%2,%3]").arg(i).arg(lo).arg(hi);
        if (!FLlaveHilos.isEmpty())
            envio += QStringLiteral(" Cantidad=") + QString::number(hi - lo + 1);
        Log(envio);
        hilo->start(QThread::HighPriority);
        // A range widened by its key can reach the last record before the planned number of
        // workers is used up, so the end is recognised by the record count as well as by i.
        const bool ultimo = i == N || (FQuery->Active() && FQuery->RecordCount() == hi);
        // The pause lets one worker's start-up settle before the next; after
        // the last there is no next, and the run's own wait follows.
        if (!ultimo)
            EsperarEnBucle(EsperaEntreHilosMs);
        Despachar();
        if (FQuery->Active() && FQuery->RecordCount() == hi) {
            // The number is brought down to the workers really started. If 100 records planned for
            // 4 workers all share one key, the first range is 1-100 and the number becomes 1,
            // which Consolidar then treats as a single-worker run.
            if (i < FNumeroHilos) {
                AsignarNumeroHilos(i);
                Log(QStringLiteral("Numero de hilos modificado: ") + QString::number(FNumeroHilos));
            }
            break;
        }
    }
}

// Relies on the flag that TovThread::run sets after Execute, so a worker that has been created but
// has not got going yet counts as running.
bool TovProcesoClient::HayHilosEnEjecucion() const
{
    for (const TovThread* h : FlstThreads)
        if (!h->Terminado())
            return true;
    return false;
}

// Only sends the request; it does not stop a thread or wait for one. FProcesoCancelado is set
// later, when RecogerResultados finds a worker whose output carried the cancelled marker.
// Exceptions are swallowed, so a failed request leaves the run going.
void TovProcesoClient::SolicitarCancelacion()
{
    try {
        QMutexLocker lock(&FMtxLog);
        ovLog()->Add(QStringLiteral("Solicita Cancelación: ") + QString::number(FInSessionID));
        ovDCOM->ovParams->Clear();
        ovDCOM->ovParams->SetParam(QStringLiteral("gInSesionID"), Variant(int32_t(FInSessionID)));
        if (ovDCOM->ExecRemoteFunction(QStringLiteral("&SolicitarCancelacion")) != 0)
            ovLog()->Add(ovDCOM->StError());
    } catch (const std::exception&) {
    }
}

// Reads the workers' fields without a lock, so it must run after EsperarHilos has seen them
// finish. One failed worker is enough to make the whole result 1.
void TovProcesoClient::RecogerResultados()
{
    FInResultado = 0;
    FProcesoCancelado = false;
    FTotalRegistros = 0;
    FStError.clear();
    QStringList textos;
    for (TovThread* h : FlstThreads) {
        if (h->ThInResult != 0)
            FInResultado = 1;
        // Equal error texts, ignoring case, are kept once: three workers failing with the same
        // message add one line to FStError and at most one log entry.
        const bool repetido = std::any_of(textos.cbegin(), textos.cend(), [h](const QString& t) {
            return t.compare(h->ThStError, Qt::CaseInsensitive) == 0;
        });
        if (!repetido)
            textos << h->ThStError;
        // The server's reason for a failed share reaches the report and the
        // log like the client's own; a worker that failed here recorded it already.
        if (h->ThInResult != 0 && !h->ThFalloLocal && !repetido && !Trim(h->ThStError).isEmpty())
            GrabarError(h->ThStError);
        if (!h->ThLog.isEmpty())
            ovLog()->AttachLog(QStringLiteral("Thread#%1 (Session=%2)\r").arg(h->ThreadId()).arg(FInSessionID)
                               + h->ThLog);
        ovLog()->AppendErrors(h->thXMLErrors);
        if (h->Cancelado())
            FProcesoCancelado = true;
        FTotalRegistros += h->TotalRegistros();
    }
    for (const QString& t : textos)
        FStError += t + QStringLiteral("\r\n");
    // Tells the server that the session's process is over, once the workers' results are in. The
    // return value is not used, so an error code here does not change the run's result.
    ovDCOM->Init();
    ovDCOM->setDataIn(VarArrayOf({Variant(int32_t(FInSessionID))}));
    ovDCOM->ExecRemoteFunction(QStringLiteral("&CerrarProceso"));
}

// A single worker's output becomes FDataOut, and any parameters in it replace those in ovParams.
// With several workers FDataOut starts as an empty array, and OnConsolidate is the place to
// combine their outputs.
void TovProcesoClient::Consolidar()
{
    FDataOut = VarArrayOf(QVector<Variant>{});
    if (FNumeroHilos == 1 && !FlstThreads.isEmpty()) {
        FDataOut = FlstThreads.first()->ThDataOut;
        if (TovDCOM::ContieneParams(FDataOut)) {
            ovParams->Clear();
            ovParams->AssignFromVarArray(FDataOut);
        }
    }
    if (!OnConsolidate)
        return;
    std::unique_ptr<TovParametros> P(new TovParametros(this));
    for (TovThread* h : FlstThreads) {
        P->AssignFromVarArray(h->ThDataOut);
        TovParametros* pp = P.get();
        if (P->Count() == 0) {
            OnConsolidate(this, h->ThreadId(), h->ThDataOut, pp);
        } else {
            // When the output holds parameters, the handler gets them as the list and an empty
            // array as data. The list is then written back to ThDataOut, so what the handler
            // changed in it is kept.
            Variant salida = VarArrayOf(QVector<Variant>{});
            OnConsolidate(this, h->ThreadId(), salida, pp);
            salida = VarArrayOf(QVector<Variant>{});
            P->AssignToVarArray(salida);
            h->ThDataOut = salida;
        }
    }
}

void TovProcesoClient::LiberarHilos()
{
    const QList<TovThread*> hilos = FlstThreads;
    FlstThreads.clear();
    for (TovThread* h : hilos) {
        // The finished flag is set while run() still has its event to post, so a worker counted as
        // finished may not have returned yet. Waiting first keeps a running QThread from being
        // destroyed.
        h->wait();
        delete h;
    }
}
