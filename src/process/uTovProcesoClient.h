// The client side of a remote process: configured by a screen with a chain
// of setters, it cuts the screen's records into key ranges (TCampos), runs
// one worker thread per range (TovThread), each on its own connection and
// login to the application server, keeps the user interface alive while
// they work, gathers their results and raises the events.
#pragma once

#include "diagnostics/uTovDevLog.h"
#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "framework/TFrmFormaProcesos.h"
#include "platform/DB.h"
#include "platform/DBClient.h"
#include "platform/Gauges.h"
#include "platform/Variants.h"
#include "process/uTovProceso.h"
#include "remote/uTovDCOM.h"
#include "remote/uTovParametros.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TfrmTovProgreso;
class TovProcesoClient;

// Minimum records per worker thread, shared by every client; 10 after any
// client's Inicializar.
extern int32_t gInMinRegHilo;

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TovOnTerminate = std::function<void(QObject* Sender, bool pBoError, bool pBoCancelado)>;
using TovOnConsolidate =
    std::function<void(QObject* Sender, int32_t ThreadId, Variant& pDataOut, TovParametros*& povParams)>;

// ---------------------------------------------------------------- key ranges

// Cuts a data set's records (1-based, in index order) into consecutive
// ranges so that records sharing the key values never fall into two ranges.
class TCampos : public QObject {
    Q_OBJECT
public:
    explicit TCampos(QObject* AOwner = nullptr);
    ~TCampos() override;

    TDataSet* Dataset() const { return FDataset; }
    void SetDataset(TDataSet* v);
    // The key names joined with ";" (strict: blanks belong to names).
    QString CamposLlave() const;
    void SetCamposLlave(const QString& v);
    int32_t RegistrosPorHilo() const { return FRegistrosPorHilo; }
    void SetRegistrosPorHilo(int32_t v) { FRegistrosPorHilo = v; }
    int32_t NumHilos() const { return FNumHilos; }
    void SetNumHilos(int32_t v) { FNumHilos = v; }
    int32_t ThreadId() const { return FThreadId; }
    void SetThreadId(int32_t v) { FThreadId = v; }
    int32_t Minimo() const { return FMinimo; }
    void SetMinimo(int32_t v) { FMinimo = v; }
    int32_t Maximo() const { return FMaximo; }
    void SetMaximo(int32_t v) { FMaximo = v; }

    // The next range after Maximo into Minimo … Maximo, extended over the
    // records that share the boundary record's key. The key of every record
    // is read once per run (not once per range), so a whole run costs one
    // pass over the data set.
    void GetNextMaxMin();
    // Captures the current record's key values.
    void AsignarValoresCampos();
    // The current record has the captured key values.
    bool SonHermanos();

    TovDevLog* ovDevLog = nullptr; // not owned

private:
    void PrepararGrupos();
    void InvalidarGrupos();

    Variant FArrayCampos;
    TDataSet* FDataset = nullptr;
    TStringList FCamposLlave;
    int32_t FMaximo = 0;
    int32_t FMinimo = 0;
    int32_t FRegistrosPorHilo = 0;
    int32_t FThreadId = 0;
    int32_t FNumHilos = 0;

    // Key group of each record (0-based position), how many records each
    // group has, and how many of them lie at or before FContados.
    std::vector<int32_t> FGrupos;
    std::vector<int32_t> FTotalGrupo;
    std::vector<int32_t> FVistosGrupo;
    int32_t FContados = 0;
    bool FGruposListos = false;
};

// ---------------------------------------------------------------- worker thread

// Runs one share of the process: its own connection, its own login, one call.
class TovThread : public QThread {
    Q_OBJECT
public:
    static inline const QString MarcaCancelado = QStringLiteral("<%CANCELADO%>");
    static inline const QString MarcaRegProc = QStringLiteral("<%REGPROC%>");

    // Not started; pProceso is not owned.
    explicit TovThread(TovProcesoClient* pProceso);
    ~TovThread() override;

    int32_t ThreadId() const { return FThreadId; }
    void SetThreadId(int32_t v) { FThreadId = v; }
    bool Cancelado() const { return ThCancelado; }
    int32_t TotalRegistros() const { return ThTotalRegistros; }
    // Execute has returned (the finished mark the run waits on).
    bool Terminado() const { return FTerminado.load(std::memory_order_acquire); }

    TovProcesoClient* FProceso;
    SDCOMConnection* ThDcomCnction = nullptr; // only while Execute runs
    bool ThCancelado = false;
    int32_t ThTotalRegistros = 0;
    int32_t ThInResult = 0;
    QString ThStError;
    // The share failed on this side (connection, login, call) and said so
    // through GrabarError already.
    bool ThFalloLocal = false;
    QString ThLog;
    QString thXMLErrors;
    Variant ThDataOut;
    Variant ThDataIn;

protected:
    void run() override;
    // Runs the share; when its server is lost, once more (up to the
    // client's ReintentosPorHilo) on the next serving server.
    void Execute();
    void IniciarSesion();

private:
    void EjecutarEnServidor(bool pReintento);
    void DescartarIntentoPerdido(TovDCOMClient& cliente);
    void CerrarConexion();

    int32_t FThreadId = 0;
    // Added to the host's server and the thread number to choose the first
    // server of the thread's connection; moved on after a lost server.
    int32_t FPrimerServidor = 0;
    QString FServidorPerdido;
    std::atomic<bool> FTerminado{false};
};

// ---------------------------------------------------------------- process client

class TovProcesoClient : public TovProceso {
    Q_OBJECT
public:
    static inline const QString MsgSinConsultaMultiTarea =
        QStringLiteral("No ha definido una consulta para la ejecución del proceso Multi-Tarea");
    static constexpr int32_t MaximoHilos = 20;
    static constexpr int32_t LargoMaximoError = 4000;
    static constexpr int32_t EsperaEntreHilosMs = 500;

    // AOwner: a TFrmFormaProcesos (then FormaBase) or any object.
    // pDcomCnctionBASE: the host connection, not owned. Raises the platform's
    // conversion error when gStCodiEmpr is not an integer.
    TovProcesoClient(QObject* AOwner, SDCOMConnection* pDcomCnctionBASE);
    ~TovProcesoClient() override;

    // ------------------------------------------------------------ configuration (chains)
    TovProcesoClient* Init();
    TovProcesoClient* SetVarDataIn(const Variant& pDataIn);
    // A private copy of pQuery's records (a client data set) and the key,
    // ";"-separated. Raises "Error [TovProcesoClient] en definición de
    // llave.\rNo existen los campos: …" for key names the data lacks.
    TovProcesoClient* setConsulta(TDataSet* pQuery, const QString& pLlaveHilos);
    TovProcesoClient* setNumHilos(int32_t pNumHilos);
    TovProcesoClient* setMinRegistrosHilo(int32_t pInMinReg);
    TovProcesoClient* setEnviaData(bool pEnviar);
    TovProcesoClient* setManejaTrnx(bool pBoManejaTrx);
    TovProcesoClient* setManejaLogCache(bool pBoManejaLogCache);
    TovProcesoClient* SetProgressBuffer(int32_t Value);
    TovProcesoClient* setCanRegistros(int32_t pInCantReg);
    // The caller's gauge and labels (not owned); any label may be null.
    TovProcesoClient* setBarraProgreso(TGauge* pBarra, int32_t pInCantReg, QLabel* pLblInformacion,
                                       QLabel* pLblTiempo, QLabel* pLblItemActual, QLabel* plblSubProceso);
    TovProcesoClient* CheckDebugRequest(bool pDefineRuta);
    TovProcesoClient* ovParamsToLog();
    TovProcesoClient* LimpiarLogErrores();
    // Log, cut to 4000 characters, then the library's client error list.
    // The one-argument form is called by worker threads.
    TovProcesoClient* GrabarError(const QString& pError);
    TovProcesoClient* GrabarError(const Variant& pCodigo, const QString& pError);
    TovProcesoClient* Ping();

    // ------------------------------------------------------------ the run
    virtual void Inicializar();
    void Procesar();
    void Procesar(const QString& pGeneric);
    bool HayHilosEnEjecucion() const;
    void SolicitarCancelacion();
    void ActualizarEstado();
    // From now on the progress is polled every pSegundos seconds until the
    // run ends; 0 leaves it to the first ActualizarEstado.
    void ConsultarEstadoCada(int32_t pSegundos);
    // Stops the polling and polls once more, so the display shows the
    // run's last count. Raises the provider's errors.
    void ActualizarEstadoFinal();

    Variant getDataIn(int32_t pIndex, const Variant& pDefault) const;
    Variant getDataOut(int32_t pIndex, const Variant& pDefault) const;
    void GenerarReporteErrores(SClientDataSet* pQryGnEmpre);
    // Docks the internal progress form into pParent (or shows it modally
    // without one); pShow false closes it. Only while the internal form's
    // controls are the ones in use.
    void ShowBarraDeProgreso(QWidget* pParent, bool pShow);
    // Appends "Opciones" with "Debug", "Log File" and, with pMenuHilos,
    // "Num.Threads" to the main menu.
    void ConfigurarMenuDebug(QMenuBar* pMainMenu, bool pMenuHilos);
    TovDevLog* ovLog() const { return ovDCOM->ovLog; }

    // ------------------------------------------------------------ properties
    int32_t NumeroHilos() const { return FNumeroHilos; }
    // Through the thread-count rule: 1 for n ≤ 0, else min(n, 20, NumMaxHilos).
    void SetNumeroHilos(int32_t n) { AsignarNumeroHilos(n); }
    bool EsMultiHilo() const { return FNumeroHilos > 1; }
    bool EnviaXMLData() const { return FEnviaXMLData; }
    void SetEnviaXMLData(bool v) { FEnviaXMLData = v; }
    QString GenericProcesar() const { return FGenericProcesar; }
    void SetGenericProcesar(const QString& v) { FGenericProcesar = v; }
    QString GenericProgreso() const { return FGenericProgreso; }
    void SetGenericProgreso(const QString& v) { FGenericProgreso = v; }
    TDateTime DtHorInic() const { return FDtHorInic; }
    Variant DataIn() const { return FDataIn; }
    void SetDataIn(const Variant& v) { FDataIn = v; }
    Variant DataOut() const { return FDataOut; }
    void SetDataOut(const Variant& v) { FDataOut = v; }
    QString StError() const { return FStError; }
    void SetStError(const QString& v) { FStError = v; }
    int32_t InResultado() const { return FInResultado; }
    void SetInResultado(int32_t v) { FInResultado = v; }
    QString TimeEllapsed() const { return FTimeEllapsed; }
    QString StTituloRpt() const { return FStTituloRpt; }
    void SetStTituloRpt(const QString& v) { FStTituloRpt = v; }
    QString StDefinicRpt() const { return FStDefinicRpt; }
    void SetStDefinicRpt(const QString& v) { FStDefinicRpt = v; }
    QString WarningMessage() const { return FWarningMessage; }
    void SetWarningMessage(const QString& v) { FWarningMessage = v; }
    bool ShowWarningMessage() const { return FShowWarningMessage; }
    void SetShowWarningMessage(bool v) { FShowWarningMessage = v; }
    bool ProcesoCancelado() const { return FProcesoCancelado; }
    QString LlaveHilos() const { return FLlaveHilos; }
    int32_t InCantReg() const { return FInCantReg; }

    // Times a share whose server is lost runs again elsewhere; from
    // [Procesos] ReintentosPorHilo of the suite's Textos.ini, then the
    // environment variable ZENTAR_REINTENTOS_POR_HILO; 1 when neither gives
    // a number 0…9. 0: the run ends with the lost server's error.
    int32_t ReintentosPorHilo() const { return FReintentosPorHilo; }
    void SetReintentosPorHilo(int32_t v) { FReintentosPorHilo = std::max(0, v); }

    TNotifyEvent OnBeforeProceso;
    // A share moved to another server (called on the worker's thread): the
    // text says which share went from which server to which.
    std::function<void(const QString& pTexto)> OnHiloMovido;
    TovOnTerminate OnTerminate;
    TovOnConsolidate OnConsolidate;

    // ------------------------------------------------------------ parts (public for the screen and tests)
    TClientDataSet* Query() const { return FQuery; }
    TfrmTovProgreso* frmProgreso() const { return FovfrmProgreso; }
    bool EsBarraProgresoInterna() const { return FEsBarraProgresoInterna; }
    TGauge* Barra() const { return FBarra.data(); }
    const QList<TovThread*>& lstThreads() const { return FlstThreads; }
    SDCOMConnection* DcomCnctionBASE() const { return FDcomCnctionBASE.data(); }
    TFrmFormaProcesos* FormaBase() const { return FFormaBase.data(); }
    QAction* MenuDebug() const { return FMenuDebug; }
    QAction* MenuLogFile() const { return FMenuLogFile; }
    QAction* MenuNumThreads() const { return FMenuNumThreads; }

    TovDCOMClient* ovDCOM;
    TregParamCNX ParamCNX;

    // The thread-count rule.
    void AsignarNumeroHilos(int32_t n);
    // Run steps, public so that tests can drive them one by one.
    void AjustarNumeroHilos();
    void LanzarHilos();
    void CalcularRango(int32_t t, int32_t R, int32_t& lo, int32_t& hi);
    QString ObtenerXMLData(int32_t lo, int32_t hi);
    void RecogerResultados();
    void Consolidar();
    void LiberarHilos();

    void MenuDebugClick();
    void MenuLogFileClick();
    void MenuNumThreadsClick();

protected:
    int32_t ObtenerCodiEmpr() override;
    void ActualizarDebugMode() override;
    bool event(QEvent* e) override;

private:
    friend class TovThread;
    // Log writes of the main thread while workers run share this lock with
    // the workers' GrabarError.
    TovProcesoClient* Log(const QString& pTexto);
    void Despachar();
    void EsperarEnBucle(int32_t pMs);
    void EsperarHilos();
    TDateTime FechaServidor();
    int16_t LimiteHilosForma() const;
    void AvisarFinHilo();

    TClientDataSet* FQuery;
    QString FLlaveHilos;
    TfrmTovProgreso* FovfrmProgreso;
    bool FEsBarraProgresoInterna = false;
    QList<TovThread*> FlstThreads;
    QPointer<SDCOMConnection> FDcomCnctionBASE;
    Variant FDataIn;
    QString FStError;
    int32_t FInResultado = 0;
    Variant FDataOut;
    QString FStTituloRpt;
    QString FStDefinicRpt;
    bool FShowWarningMessage = false;
    QString FWarningMessage;
    QString FTimeEllapsed;
    TDateTime FDtHorInic = 0;
    QString FGenericProcesar;
    bool FProcesoCancelado = false;
    QString FGenericProgreso;
    int32_t FNumeroHilos = 1;
    bool FEnviaXMLData = false;
    QPointer<TGauge> FBarra;
    int32_t FInCantReg = 0;
    QPointer<QLabel> FLblInformacion;
    QPointer<QLabel> fLblTiempo;
    QPointer<QLabel> FLblItemActual;
    QPointer<QLabel> FlblSubProceso;
    QPointer<TFrmFormaProcesos> FFormaBase;
    QPointer<QMenu> FMnuOpciones;
    QAction* FMenuDebug = nullptr;
    QAction* FMenuLogFile = nullptr;
    QAction* FMenuNumThreads = nullptr;
    QRecursiveMutex FMtxLog;
    int32_t FReintentosPorHilo = 1;
};
