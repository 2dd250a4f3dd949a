/*
 * Shows how far a process has got by reading a progress row and copying it to a gauge and labels
 * passed in by the caller. IniciarEstado prepares the display and the dataset but starts no timer;
 * RefrescarEstado or ProgramarEstado then sets the session to read and, in server mode, starts the
 * periodic poll. Timer ticks go through TimerActualizar to ActEstado, which spaces out the server
 * reads, and on to Consultar, which reads the row and updates the display. All of it shares the
 * one TEstTimer in gEstTimer, so starting a second process takes the display over from the first.
 */
#include "process/UEstProc.h"

#include "genlib/UGnLibre.h"
#include "platform/Dialogs.h"
#include "platform/ShownTexts.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

TEstTimer* gEstTimer = nullptr;

// ---------------------------------------------------------------- colour rule

void TColorAvance::Iniciar(int32_t pCantidad)
{
    FColorRojo = 0;
    FColorVerde = 255;
    // Halved as a double so that an odd count keeps its fraction: 5 gives 2.5 and a step of 102,
    // while 100 gives 50 and a step of 5.1. A negative count ends with step 0, like a count of 0.
    const double mitad = double(pCantidad) / 2.0;
    FPasosDeColor = mitad > 0 ? 255.0 / mitad : 0;
}

// Moves the colour one step per call, however far the progress has jumped since the last one.
// Iniciar must have set the step for the current run, and the gauge must already hold the new
// progress.
void TColorAvance::Aplicar(TGauge* pBarra)
{
    if (!pBarra)
        return;
    // A maximum of 0 would divide by zero, so it counts as ratio 0. A ratio of exactly 0.5 still
    // belongs to the first half and raises red.
    const double ratio = pBarra->MaxValue() > 0 ? double(pBarra->Progress()) / double(pBarra->MaxValue()) : 0;
    if (ratio > 0.5)
        FColorVerde = std::max(0.0, FColorVerde - FPasosDeColor);
    else
        FColorRojo = std::min(255.0, FColorRojo + FPasosDeColor);
    pBarra->SetForeColor(QColor(int(FColorRojo), int(FColorVerde), 0));
    pBarra->repaint();
}

// ---------------------------------------------------------------- TEstTimer

// Not owned by the application: the plug-in holding this code may be
// unloaded before the application goes, so the object lives as long as the
// module and is never freed by anyone else.
TEstTimer::TEstTimer() : QObject(nullptr)
{
    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("FTimer"));
    FTimer->setInterval(IntervaloMs);
    FTimer->stop();
    // Both timers end in TimerActualizar, so a postponed poll gets the same error handling as a
    // periodic one.
    connect(FTimer, &QTimer::timeout, this, [this] { TimerActualizar(FTimer); });
    FPendiente = new QTimer(this);
    FPendiente->setSingleShot(true);
    connect(FPendiente, &QTimer::timeout, this, [this] { TimerActualizar(FPendiente); });
    FLibre = new TDtmGnLibre(this);
}

TEstTimer::~TEstTimer()
{
    // Clearing the global lets EstTimer build a new object later instead of returning a dangling
    // pointer.
    if (gEstTimer == this)
        gEstTimer = nullptr;
}

void TEstTimer::TimerActualizar(QObject* /*Sender*/)
{
    // A tick has no caller to hand an error to: the platform's error box shows it.
    try {
        ActEstado();
    } catch (const Exception& e) {
        Dialogs().ShowException(e.Message());
    }
}

void TEstTimer::ActEstado()
{
    // Local mode reads memory and needs no pause. In server mode, a request 1000 ms after the last
    // poll starts FPendiente for the remaining 332 ms.
    if (!FBoLocal && FUltimaConsulta.isValid() && FUltimaConsulta.elapsed() < PausaEntreConsultasMs) {
        // A postponed poll that is already waiting serves this request too; restarting it would
        // only repeat the work.
        if (!FPendiente->isActive())
            FPendiente->start(int(PausaEntreConsultasMs - FUltimaConsulta.elapsed()));
        return;
    }
    Consultar();
}

// Does one read without checking the pause, which is up to ActEstado and ConsultarAhora. Errors
// from the dataset or the server pass to the caller.
void TEstTimer::Consultar()
{
    TDataSet* ds = nullptr;
    if (FBoLocal) {
        ds = FKdsGnRgpro;
        // A local dataset without the COD_EMPL field has nothing to show yet; the call returns
        // without counting as a poll.
        if (!ds || !ds->FindField(QStringLiteral("COD_EMPL")))
            return;
    } else {
        if (!FCdsGnRgpro)
            throw Exception(QStringLiteral("No se ha preparado la consulta del progreso"));
        // The dataset stays open after each poll, so it is closed first to make Open fetch the row
        // again with the current session's values.
        FCdsGnRgpro->Close();
        FCdsGnRgpro->SetRemoteServer(FDComCnction);
        FCdsGnRgpro->SetProviderName(Proveedor);
        TParams& p = FCdsGnRgpro->Params();
        // The parameters are created on the first poll of each dataset and reused afterwards.
        // IniciarEstado replaces the dataset, which starts with an empty list again.
        if (p.Count() == 0) {
            p.CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
            p.CreateParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"), ptInput);
            p.CreateParam(ftString, QStringLiteral("PST_COD_PROG"), ptInput);
            p.CreateParam(ftString, QStringLiteral("PST_COD_USUA"), ptInput);
        }
        p.ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(FCodEmpr);
        p.ParamByName(QStringLiteral("PIN_RMT_IPRO"))->SetAsInteger(FInSessionID);
        ds = FCdsGnRgpro;
        // Started before Open so that a failed read also counts towards the pause. After a
        // successful poll it is started again at the end, so the pause runs from the end of the
        // display update.
        FUltimaConsulta.start();
        ++FConsultas;
        ds->Open();
    }
    if (FBoLocal)
        ++FConsultas;
    const double codEmpl = ds->FieldByName(QStringLiteral("COD_EMPL"))->AsFloat();
    // A COD_EMPL of 0 leaves the gauge, the labels and FCodEmpl as they were.
    if (codEmpl != 0) {
        if (FLblInfo)
            ShowText(FLblInfo,
                     ds->FieldByName(QStringLiteral("COD_EMPL"))->AsString() + u' '
                         + Trim(ds->FieldByName(QStringLiteral("NOM_EMPL"))->AsString()));
        if (FLblTiempo) {
            if (!FDComCnction)
                throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
            QVector<Variant> args;
            // The end of the elapsed time comes from the server's clock, at the cost of one more
            // remote call, made only when there is a label to show it.
            const TDateTime ahora =
                FDComCnction->AppServer()->Invoke(QStringLiteral("BuscarFechaServidor"), args).ToDateTime();
            ShowText(FLblTiempo, FLibre->TimeEllapsed(FDtHorInic, ahora));
        }
        const int32_t total = ds->FieldByName(QStringLiteral("NUM_RGPR"))->AsInteger();
        // The row's total replaces the count given to IniciarEstado only when it is positive and
        // different, so a row without a total keeps the earlier maximum.
        if (total > 0 && total != FCantRegis) {
            FCantRegis = total;
            if (FBarra)
                FBarra->SetMaxValue(total);
        }
        if (FLblDesProc) {
            const QString des = Trim(ds->FieldByName(QStringLiteral("DES_RGPR"))->AsString());
            if (!des.isEmpty())
                ShowText(FLblDesProc, des);
        }
        const int32_t hechos = ds->FieldByName(QStringLiteral("NRO_REGI"))->AsInteger();
        if (FBarra)
            FBarra->SetProgress(hechos);
        if (FLblItemActual)
            ShowText(FLblItemActual, QString::number(hechos) + QStringLiteral(" de ") + QString::number(FCantRegis));
        // Runs after SetProgress because the colour depends on the gauge's new ratio. FBarra may
        // be null here; Aplicar then does nothing.
        FColor.Aplicar(FBarra);
        // Lets the window paint and react between polls. Handlers run here may destroy the
        // controls; the QPointer members then become null, and the next poll skips them.
        QCoreApplication::processEvents();
        FCodEmpl = codEmpl;
    }
    if (!FBoLocal)
        FUltimaConsulta.start();
}

void TEstTimer::ConsultarAhora()
{
    // Both timers stop before the wait below, otherwise a tick inside the nested event loop could
    // poll first and renew the pause.
    Detener();
    if (!FBoLocal && FUltimaConsulta.isValid() && FUltimaConsulta.elapsed() < PausaEntreConsultasMs) {
        // The pause between polls holds for this one too; the window stays alive meanwhile.
        QEventLoop bucle;
        QTimer::singleShot(int(PausaEntreConsultasMs - FUltimaConsulta.elapsed()), &bucle, &QEventLoop::quit);
        bucle.exec();
    }
    Consultar();
}

void TEstTimer::SetIntervalo(int pMs)
{
    FTimer->setInterval(pMs > 0 ? pMs : IntervaloMs);
}

void TEstTimer::Detener()
{
    FTimer->stop();
    FPendiente->stop();
}

void TEstTimer::AsignarControles(TGauge* pBarra, QLabel* pLblInfo, QLabel* pLblTiempo, QLabel* pLblItemActual,
                                 QLabel* pLblDesProc)
{
    FBarra = pBarra;
    FLblInfo = pLblInfo;
    FLblTiempo = pLblTiempo;
    FLblItemActual = pLblItemActual;
    // The other controls are replaced even by null, but a null here keeps the sub-process label
    // set earlier.
    if (pLblDesProc)
        FLblDesProc = pLblDesProc;
}

// ---------------------------------------------------------------- free procedures

namespace {

TEstTimer& EstTimer()
{
    if (!gEstTimer)
        gEstTimer = new TEstTimer();
    return *gEstTimer;
}

// The shared object, set to poll this session's row.
TEstTimer& EstTimerDeSesion(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, TDateTime pDtHorInic)
{
    TEstTimer& t = EstTimer();
    t.FDComCnction = pDComCnction;
    t.FCodEmpr = pCodEmpr;
    t.FInSessionID = pInSessionID;
    t.FDtHorInic = pDtHorInic;
    return t;
}

} // namespace

void IniciarEstado(TGauge* pBarra, int32_t pCantRegis, QLabel* pLblInfo, bool pBoLocal, QLabel* pLblDesProc,
                   QLabel* pLblItemActual, QLabel* pLblTiempo)
{
    TEstTimer& t = EstTimer();
    t.FBoLocal = pBoLocal;
    // Each start gets a fresh dataset, so no rows or parameters of the previous run remain. Only
    // the one for the chosen mode is replaced.
    if (pBoLocal) {
        delete t.FKdsGnRgpro;
        t.FKdsGnRgpro = new TClientDataSet(&t);
    } else {
        delete t.FCdsGnRgpro;
        t.FCdsGnRgpro = new SClientDataSet(&t);
        t.FCdsGnRgpro->SetName(QStringLiteral("FCdsGnRgpro"));
    }
    t.FCantRegis = pCantRegis;
    t.AsignarControles(pBarra, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc);
    ShowText(pLblInfo, QString());
    ShowText(pLblTiempo, QStringLiteral("0D:0H:0M:0S"));
    ShowText(pLblItemActual, QStringLiteral("0 de ") + QString::number(pCantRegis));
    ShowText(pLblDesProc, QStringLiteral("Procesando..."));
    t.FCodEmpl = 0;
    if (pBarra) {
        pBarra->SetMaxValue(pCantRegis);
        pBarra->SetProgress(0);
    }
    t.FColor.Iniciar(pCantRegis);
    if (pBarra)
        pBarra->SetForeColor(QColor(0, 255, 0));
}

void RefrescarEstado(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, QLabel* pLblDesProc,
                     TDateTime pDtHorInic, QLabel* pLblItemActual, QLabel* pLblTiempo, QLabel* pLblInfo,
                     TGauge* pBarra)
{
    TEstTimer& t = EstTimerDeSesion(pDComCnction, pCodEmpr, pInSessionID, pDtHorInic);
    t.AsignarControles(pBarra, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc);
    // Stopped and restarted around the poll so that the next tick comes a full interval later. If
    // ActEstado throws, the error reaches the caller and the timer stays stopped.
    t.FTimer->stop();
    t.ActEstado();
    if (!t.FBoLocal)
        t.FTimer->start();
}

void ProgramarEstado(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, TDateTime pDtHorInic,
                     int pIntervaloMs)
{
    TEstTimer& t = EstTimerDeSesion(pDComCnction, pCodEmpr, pInSessionID, pDtHorInic);
    t.SetIntervalo(pIntervaloMs);
    t.FTimer->stop();
    // SetIntervalo turns 0 into 19980 ms, so the original argument is tested here to decide
    // whether polling starts now.
    if (pIntervaloMs > 0 && !t.FBoLocal)
        t.FTimer->start();
}

void ConsultarEstadoFinal(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, TDateTime pDtHorInic)
{
    EstTimerDeSesion(pDComCnction, pCodEmpr, pInSessionID, pDtHorInic).ConsultarAhora();
}

void DetenerEstado()
{
    // Uses the global directly, so stopping before any start does not create the object.
    if (gEstTimer)
        gEstTimer->Detener();
}
