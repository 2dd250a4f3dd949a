// A small window that a process running on this machine drives item by
// item: the item in hand and its position, a message, the last error and the
// error count, the last item's time and the time elapsed, and a gauge.
#pragma once

#include "platform/Gauges.h"
#include "platform/SysUtils.h"
#include "process/UEstProc.h"

#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>

#include <cstdint>

class TFrmInfoP50 : public QDialog {
    Q_OBJECT
public:
    explicit TFrmInfoP50(QWidget* AOwner = nullptr);

    void FormCreate(QObject* Sender);
    void Inicializar(int32_t pCantidadDeRegistros, bool pResetAll);
    void NombreItemActual(const QString& Value);
    void NombreItemActual(const QString& Value, int32_t pInRegActu);
    void EmpleadoActual(long double pIdentificacion, const QString& pNombre);
    void EmpleadoActual(long double pIdentificacion, const QString& pNombre, int32_t pInRegActu);
    void ItemActualTerminado();
    void EmpleadoActualTerminado();
    void EmpleadoActualTerminado(int32_t pInRegActu);
    void MensajeDelProceso(const QString& Value);
    void UltimoError(const QString& Value);
    void Finalizar();
    bool ContinuarProceso() const { return FContinuarProceso; }

    void BDetenerProcesoClick();
    void BSalirClick();
    void SBVerDetallesClick();

    // "1m:5s:250ms" for a span of days; hours dropped.
    static QString TextoUltimoTiempo(TDateTime pDuracion);
    // h"h":nn"m":ss"s".
    static QString TextoTiempoTranscurrido(TDateTime pDuracion);

    QFrame* PSuperior;
    QLabel* LNombreItemActual;
    QLabel* LItemActual;
    QLabel* LMensaje;
    QLabel* LMensajeDelProceso;
    QLabel* LUltimo;
    QLabel* LUltimoError;
    QLabel* LErrores;
    QLabel* LNumeroDeErroresProducidos;
    QGroupBox* GBTiempos;
    QFrame* PSuperior1;
    QLabel* LUltimoT;
    QLabel* LTmpTrn;
    QLabel* LUltimoTiempo;
    QLabel* LTiempoTranscurrido;
    QFrame* PInferior1;
    TGauge* GBarraDeAvance;
    QFrame* PInferior;
    QToolButton* SBVerDetalles;
    QToolButton* BDetenerProceso;
    QToolButton* BSalir;

    int32_t ItemActual() const { return FItemActual; }
    int32_t NumeroDeErroresProducidos() const { return FNumeroDeErroresProducidos; }
    bool VerDetalles() const { return FVerDetalles; }

private:
    void MostrarItemActual(int32_t n);
    void MostrarNumeroErrores(int32_t n);
    void MostrarUltimoTiempo();
    void MostrarTiempoTranscurrido();
    void Pintar(QLabel* l, const QString& text);

    bool FContinuarProceso = true;
    int32_t FItemActual = 0;
    int32_t FItemsAProcesar = 0;
    bool FHoraDeInicioTransAsignada = false;
    TDateTime FHoraDeInicioTrans = 0;
    TDateTime FHoraDeInicioItem = 0;
    int32_t FNumeroDeErroresProducidos = 0;
    bool FVerDetalles = true;
    TColorAvance FColor;
};
