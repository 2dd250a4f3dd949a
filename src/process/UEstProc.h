// Progress of a remote process: one shared object holding the gauge, the
// labels and a timer that polls the server's progress row ("DtsPGnRgpro")
// every 19980 ms once the first "Actualizar" has asked for it.
#pragma once

#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "platform/DBClient.h"
#include "platform/Gauges.h"
#include "platform/SysUtils.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>

class TDtmGnLibre;

// The gauge colour rule shared by the progress displays: green falls during
// the second half of the progress, red rises during the first; the step
// is 255 / (half the count), and 0 for a count of 0 (the gauge stays green).
struct TColorAvance {
    double FColorRojo = 0;
    double FColorVerde = 255;
    double FPasosDeColor = 0;

    void Iniciar(int32_t pCantidad);
    // One step for the gauge's current progress; sets and repaints its colour.
    void Aplicar(TGauge* pBarra);
};

class TEstTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervaloMs = 19980;
    // No poll of the server starts sooner than this after the previous one.
    static constexpr int PausaEntreConsultasMs = 1332;
    static inline const QString Proveedor = QStringLiteral("DtsPGnRgpro");

    TEstTimer();
    ~TEstTimer() override;

    void TimerActualizar(QObject* Sender);
    // One poll and display update. In server mode a poll asked for within
    // PausaEntreConsultasMs of the previous one is postponed to that moment
    // (once), without blocking the event loop.
    void ActEstado();
    // The gauge and labels to show the row in; the sub-process label only when given.
    void AsignarControles(TGauge* pBarra, QLabel* pLblInfo, QLabel* pLblTiempo, QLabel* pLblItemActual,
                          QLabel* pLblDesProc);
    // Stops the periodic and any postponed poll.
    void Detener();
    // Stops the polling and polls once more, as soon as the pause between
    // polls allows (waiting for it in the event loop).
    void ConsultarAhora();
    // The periodic poll's interval; 0 or less: IntervaloMs.
    void SetIntervalo(int pMs);
    int Intervalo() const { return FTimer->interval(); }

    SDCOMConnection* FDComCnction = nullptr;
    QTimer* FTimer;
    int16_t FCodEmpr = 0;
    int32_t FCantRegis = 0;
    int32_t FInSessionID = 0;
    QPointer<TGauge> FBarra;
    QPointer<QLabel> FLblDesProc;
    QPointer<QLabel> FLblInfo;
    QPointer<QLabel> FLblTiempo;
    QPointer<QLabel> FLblItemActual;
    SClientDataSet* FCdsGnRgpro = nullptr;
    TClientDataSet* FKdsGnRgpro = nullptr;
    TDateTime FDtHorInic = 0;
    double FCodEmpl = 0;
    TColorAvance FColor;
    bool FBoLocal = false;

    // Polls made since creation (server and local), for tests.
    int32_t Consultas() const { return FConsultas; }
    bool ConsultaPendiente() const { return FPendiente->isActive(); }

private:
    void Consultar();

    TDtmGnLibre* FLibre;
    QTimer* FPendiente;
    QElapsedTimer FUltimaConsulta;
    int32_t FConsultas = 0;
};

extern TEstTimer* gEstTimer;

void IniciarEstado(TGauge* pBarra, int32_t pCantRegis, QLabel* pLblInfo, bool pBoLocal, QLabel* pLblDesProc,
                   QLabel* pLblItemActual, QLabel* pLblTiempo);
void RefrescarEstado(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, QLabel* pLblDesProc,
                     TDateTime pDtHorInic, QLabel* pLblItemActual, QLabel* pLblTiempo, QLabel* pLblInfo,
                     TGauge* pBarra);
void DetenerEstado();
// Polls every pIntervaloMs from now on (the first poll after one interval);
// 0 or less only sets the described interval, and the polling waits for
// the first "Actualizar".
void ProgramarEstado(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, TDateTime pDtHorInic,
                     int pIntervaloMs);
// Stops the polling and polls once more, so the display shows where the run ended.
void ConsultarEstadoFinal(SDCOMConnection* pDComCnction, int16_t pCodEmpr, int32_t pInSessionID, TDateTime pDtHorInic);
