#include "process/uTovProcesoClient.h"

#include "diagnostics/uTovHelpers.Data.h"
#include "diagnostics/uTovUtils.h"
#include "framework/TZReporte.h"
#include "framework/Ugnproce.h"
#include "platform/DataPacket.h"
#include "platform/Dialogs.h"
#include "platform/IniFiles.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"
#include "process/UEstProc.h"
#include "process/ufrmTovProgreso.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

int32_t gInMinRegHilo = 10;

namespace {

// Posted by a worker to its client when it has finished: wakes the run's wait.
const QEvent::Type EventoFinHilo = QEvent::Type(QEvent::registerEventType());

int32_t LeerReintentosPorHilo()
{
    auto valido = [](const QString& texto, int32_t& n) { return TryStrToInt(Trim(texto), n) && n >= 0 && n <= 9; };
    int32_t n = 1;
    int32_t leido = 0;
    const TIniFile ini(TDtmGnLibre::ArchivoTextos());
    if (valido(ini.ReadString(QStringLiteral("Procesos"), QStringLiteral("ReintentosPorHilo"), QString()), leido))
        n = leido;
    if (valido(QString::fromLocal8Bit(qgetenv("ZENTAR_REINTENTOS_POR_HILO")), leido))
        n = leido;
    return n;
}

QString Bit(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// ====================================================================== construction

TovProcesoClient::TovProcesoClient(QObject* AOwner, SDCOMConnection* pDcomCnctionBASE) : TovProceso(AOwner)
{
    FFormaBase = qobject_cast<TFrmFormaProcesos*>(AOwner);
    FQuery = new TClientDataSet(this);
    FQuery->SetName(QStringLiteral("FQuery"));
    FovfrmProgreso = new TfrmTovProgreso(this, this);
    FEnviaXMLData = false;
    FStCodiUsua = gStCodiUsua;
    FStNombProg = gStNombProg;
    try {
        FInCodiEmpr = StrToInt(gStCodiEmpr);
    } catch (...) {
        delete FovfrmProgreso;
        FovfrmProgreso = nullptr;
        throw;
    }
    FInSessionID = gInSessionID;
    ParamCNX.SetStProtocolo(gStProtocolo);
    ParamCNX.SetStParSrv(gStParSrv);
    ParamCNX.SetStAliasCnx(gStAliasCnx);
    ParamCNX.SetStPassUsua(gStPassUsua);
    ParamCNX.SetStTipoUsuario(gStTipoUsuario);
    ParamCNX.SetStDirIP(gStDirIP);
    FGenericProcesar = QStringLiteral("Procesar");
    FGenericProgreso = QStringLiteral("Progreso");
    FNumeroHilos = 1;
    FReintentosPorHilo = LeerReintentosPorHilo();
    FDcomCnctionBASE = pDcomCnctionBASE;
    ovDCOM = new TovDCOMClient(this, pDcomCnctionBASE);
    FStTituloRpt = QStringLiteral("Reporte de Errores");
    FStDefinicRpt.clear();
    FWarningMessage = QStringLiteral("Podrá consultar el estado del proceso en la pestaña "
                                     "\"Estadísticas del Proceso\".\rUna vez terminado el proceso se "
                                     "indicará la finalización del mismo.");
    FShowWarningMessage = false;
    FEsBarraProgresoInterna = false;
    Inicializar();
    // The library's error report, offered by the host form's report menu.
    TDtmGnLibre* libre = FDtmLibre;
    new TZReporte(libre, FStTituloRpt, [libre](QPagedPaintDevice& d) { libre->DibujarRptErrores(d); });
    if (FFormaBase)
        FFormaBase->OvAsignarRptPreview(FDtmLibre, 0);
}

TovProcesoClient::~TovProcesoClient()
{
    try {
        LimpiarLogErrores();
    } catch (const std::exception&) {
        // The server may be gone by now; nothing is left to clean then.
    }
    LiberarHilos();
    delete FMenuNumThreads;
    delete FMenuLogFile;
    delete FMenuDebug;
    delete FMnuOpciones.data();
    delete ovDCOM;
    ovDCOM = nullptr;
    FQuery->Close();
    delete FQuery;
    FQuery = nullptr;
    delete FovfrmProgreso;
    FovfrmProgreso = nullptr;
}

// ====================================================================== configuration

void TovProcesoClient::Inicializar()
{
    ovParams->Clear();
    gInMinRegHilo = 10;
    FDtHorInic = 0;
    FDataIn = VarArrayOf(QVector<Variant>{});
    FDataOut = VarArrayOf(QVector<Variant>{});
    FStError.clear();
    FInResultado = 0;
    FTimeEllapsed.clear();
    FProcesoCancelado = false;
    FRegistrosAvance = 0;
    FTotalRegistros = 0;
}

TovProcesoClient* TovProcesoClient::Init()
{
    Inicializar();
    return this;
}

TovProcesoClient* TovProcesoClient::SetVarDataIn(const Variant& pDataIn)
{
    Inicializar();
    FDataIn = pDataIn;
    return this;
}

TovProcesoClient* TovProcesoClient::setConsulta(TDataSet* pQuery, const QString& pLlaveHilos)
{
    FLlaveHilos = pLlaveHilos;
    Log(QStringLiteral("Llave=") + FLlaveHilos);
    FQuery->Close();
    FStConsulta.clear();
    FInCantReg = 0;
    if (pQuery && pQuery->Active())
        FInCantReg = pQuery->RecordCount();
    bool cargado = false;
    if (auto* cds = qobject_cast<TClientDataSet*>(pQuery)) {
        FStConsulta = cds->CommandText();
        FQuery->Fields().Clear();
        FQuery->FieldDefs().Clear();
        FQuery->SetIndexFieldNames(QString());
        try {
            FQuery->AssignDataFrom(*cds);
            if (!FQuery->Active())
                FQuery->Open();
            cargado = true;
        } catch (const std::exception&) {
            FQuery->Close();
        }
    }
    if (!cargado)
        return this;
    // The names first: indexing on a missing field would raise its own,
    // less telling error.
    if (!FLlaveHilos.isEmpty()) {
        QString faltantes;
        CamposInexistentes(FQuery, FLlaveHilos, faltantes);
        if (!faltantes.isEmpty())
            throw Exception(QStringLiteral("Error [TovProcesoClient] en definición de llave.\rNo existen los campos: ")
                            + faltantes);
    }
    if (!pQuery->IndexFieldNames().isEmpty())
        FQuery->SetIndexFieldNames(pQuery->IndexFieldNames());
    else if (!FLlaveHilos.isEmpty())
        FQuery->SetIndexFieldNames(FLlaveHilos);
    FInCantReg = FQuery->RecordCount();
    return this;
}

TovProcesoClient* TovProcesoClient::setNumHilos(int32_t pNumHilos)
{
    AsignarNumeroHilos(pNumHilos);
    return this;
}

TovProcesoClient* TovProcesoClient::setMinRegistrosHilo(int32_t pInMinReg)
{
    gInMinRegHilo = pInMinReg >= 10 ? pInMinReg : 10;
    Log(QStringLiteral("Minimo Regs por Hilo =") + QString::number(gInMinRegHilo));
    return this;
}

TovProcesoClient* TovProcesoClient::setEnviaData(bool pEnviar)
{
    FEnviaXMLData = pEnviar;
    return this;
}

TovProcesoClient* TovProcesoClient::setManejaTrnx(bool pBoManejaTrx)
{
    SetManejaTrx(pBoManejaTrx);
    return this;
}

TovProcesoClient* TovProcesoClient::setManejaLogCache(bool pBoManejaLogCache)
{
    TovProceso::SetManejaLogCache(pBoManejaLogCache);
    return this;
}

TovProcesoClient* TovProcesoClient::SetProgressBuffer(int32_t Value)
{
    TovProceso::SetProgressBuffer(Value);
    return this;
}

TovProcesoClient* TovProcesoClient::setCanRegistros(int32_t pInCantReg)
{
    FInCantReg = pInCantReg;
    return this;
}

TovProcesoClient* TovProcesoClient::setBarraProgreso(TGauge* pBarra, int32_t pInCantReg, QLabel* pLblInformacion,
                                                     QLabel* pLblTiempo, QLabel* pLblItemActual,
                                                     QLabel* plblSubProceso)
{
    FBarra = pBarra;
    FInCantReg = pInCantReg;
    FLblInformacion = pLblInformacion;
    fLblTiempo = pLblTiempo;
    FLblItemActual = pLblItemActual;
    FlblSubProceso = plblSubProceso;
    FEsBarraProgresoInterna = false;
    return this;
}

TovProcesoClient* TovProcesoClient::CheckDebugRequest(bool pDefineRuta)
{
    if (FDebugMode)
        return this;
    if (pDefineRuta)
        ovLog()->setRutaArchivo(FStNombProg);
    ovLog()->CheckDebugRequest();
    if (ovLog()->DebugMode())
        SetDebugMode(true);
    return this;
}

TovProcesoClient* TovProcesoClient::ovParamsToLog()
{
    QMutexLocker lock(&FMtxLog);
    ovLog()->Add(QStringLiteral("Parámetros:"));
    ovLog()->AttachLog(ovParams->ToString());
    return this;
}

TovProcesoClient* TovProcesoClient::LimpiarLogErrores()
{
    FDtmLibre->LimpiarLogErrores(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, FStCodiUsua, FStNombProg);
    return this;
}

TovProcesoClient* TovProcesoClient::GrabarError(const QString& pError)
{
    QMutexLocker lock(&FMtxLog);
    // Whole in the log's text; a record among the log's errors whatever the mode.
    ovLog()->Add(pError);
    ovLog()->ovLogErrores()->RegistrarError(pError);
    FDtmLibre->GrabarLogQ2Cli(RecortarTexto(pError, LargoMaximoError));
    return this;
}

TovProcesoClient* TovProcesoClient::GrabarError(const Variant& pCodigo, const QString& pError)
{
    QMutexLocker lock(&FMtxLog);
    // Whole in the log's text; a record among the log's errors whatever the mode.
    ovLog()->Add(pError);
    ovLog()->ovLogErrores()->RegistrarError(pError);
    FDtmLibre->GrabarLogCli(pCodigo, RecortarTexto(pError, LargoMaximoError));
    return this;
}

TovProcesoClient* TovProcesoClient::Ping()
{
    ovDCOM->Init();
    ovDCOM->ExecRemoteFunction(QStringLiteral("&Ping"));
    Dialogs().ShowMessage(ovDCOM->StError());
    return this;
}

TovProcesoClient* TovProcesoClient::Log(const QString& pTexto)
{
    QMutexLocker lock(&FMtxLog);
    ovLog()->Add(pTexto);
    return this;
}

int32_t TovProcesoClient::ObtenerCodiEmpr()
{
    const int32_t codigo = StrToIntDef(gStCodiEmpr, -1);
    // Workers read the code too; only the client's own thread stores it.
    if (QThread::currentThread() == thread())
        FInCodiEmpr = codigo;
    return codigo;
}

void TovProcesoClient::ActualizarDebugMode()
{
    QMutexLocker lock(&FMtxLog);
    ovLog()->SetDebugMode(FDebugMode);
}

int16_t TovProcesoClient::LimiteHilosForma() const
{
    // Without a host form the absolute ceiling is the only limit.
    return FFormaBase ? FFormaBase->NumMaxHilos : int16_t(MaximoHilos);
}

void TovProcesoClient::AsignarNumeroHilos(int32_t n)
{
    if (n <= 0)
        FNumeroHilos = 1;
    else
        FNumeroHilos = std::min({n, MaximoHilos, int32_t(LimiteHilosForma())});
}

Variant TovProcesoClient::getDataIn(int32_t pIndex, const Variant& pDefault) const
{
    return TovDCOM::getData(FDataIn, pIndex, pDefault);
}

Variant TovProcesoClient::getDataOut(int32_t pIndex, const Variant& pDefault) const
{
    return TovDCOM::getData(FDataOut, pIndex, pDefault);
}

void TovProcesoClient::GenerarReporteErrores(SClientDataSet* pQryGnEmpre)
{
    FDtmLibre->gStTituloRpt = FStTituloRpt;
    FDtmLibre->gStRptDefinicion = FStDefinicRpt;
    FDtmLibre->GenerarRptError(FInSessionID, pQryGnEmpre, false);
}

void TovProcesoClient::ShowBarraDeProgreso(QWidget* pParent, bool pShow)
{
    if (!FEsBarraProgresoInterna)
        return;
    if (!pShow) {
        FovfrmProgreso->close();
        return;
    }
    if (FovfrmProgreso->isVisible())
        return;
    if (pParent) {
        FovfrmProgreso->setWindowModality(Qt::NonModal);
        FovfrmProgreso->setParent(pParent, Qt::Widget);
        if (!pParent->layout()) {
            auto* lay = new QVBoxLayout(pParent);
            lay->setContentsMargins(0, 0, 0, 0);
        }
        pParent->layout()->addWidget(FovfrmProgreso);
        FovfrmProgreso->show();
    } else {
        // Modal over the application, without holding up the caller: the
        // run goes on behind it.
        FovfrmProgreso->setParent(nullptr, Qt::Window);
        FovfrmProgreso->setWindowModality(Qt::ApplicationModal);
        FovfrmProgreso->show();
    }
}

// ====================================================================== developer menu

void TovProcesoClient::ConfigurarMenuDebug(QMenuBar* pMainMenu, bool pMenuHilos)
{
    if (!pMainMenu)
        return;
    auto* menu = new QMenu(QStringLiteral("Opciones"), pMainMenu);
    menu->setObjectName(QStringLiteral("MnuOpciones"));
    FMnuOpciones = menu;
    pMainMenu->addMenu(menu);
    FMenuDebug = new QAction(QStringLiteral("Debug"), this);
    FMenuDebug->setObjectName(QStringLiteral("MenuDebug"));
    FMenuDebug->setCheckable(true);
    FMenuDebug->setChecked(false);
    // The handler sets the mark itself: undo Qt's own toggle first.
    connect(FMenuDebug, &QAction::triggered, this, [this] {
        FMenuDebug->setChecked(!FMenuDebug->isChecked());
        MenuDebugClick();
    });
    menu->addAction(FMenuDebug);
    FMenuLogFile = new QAction(QStringLiteral("Log File"), this);
    FMenuLogFile->setObjectName(QStringLiteral("MenuLogFile"));
    connect(FMenuLogFile, &QAction::triggered, this, [this] { MenuLogFileClick(); });
    menu->addAction(FMenuLogFile);
    if (pMenuHilos) {
        FMenuNumThreads = new QAction(QStringLiteral("Num.Threads"), this);
        FMenuNumThreads->setObjectName(QStringLiteral("MenuNumThreads"));
        connect(FMenuNumThreads, &QAction::triggered, this, [this] { MenuNumThreadsClick(); });
        menu->addAction(FMenuNumThreads);
    }
}

void TovProcesoClient::MenuDebugClick()
{
    if (!FMenuDebug)
        return;
    FMenuDebug->setChecked(!FMenuDebug->isChecked());
    SetDebugMode(FMenuDebug->isChecked());
}

void TovProcesoClient::MenuLogFileClick()
{
    const QString archivo = ovLog()->Archivo();
    if (!archivo.isEmpty() && QFileInfo::exists(archivo)) {
        Shell().OpenDocument(archivo, TShowWindow::Normal);
        return;
    }
    const QString ruta = TovDevLog::RutaArchivoLog(FStNombProg);
    if (QFileInfo::exists(ruta)) {
        Shell().OpenDocument(ruta, TShowWindow::Normal);
        return;
    }
    Dialogs().ShowMessage(TovDevLog::MsgSinArchivo);
}

void TovProcesoClient::MenuNumThreadsClick()
{
    QString valor = QString::number(FNumeroHilos);
    if (!Dialogs().InputQuery(QStringLiteral("Threads"), QStringLiteral("Num.Threads"), valor, false))
        return;
    int32_t n = 0;
    if (TryStrToInt(Trim(valor), n))
        AsignarNumeroHilos(n);
}

// ====================================================================== the run

void TovProcesoClient::Despachar()
{
    QCoreApplication::processEvents();
}

void TovProcesoClient::EsperarEnBucle(int32_t pMs)
{
    // The window stays alive during the wait: timers, clicks and repaints run.
    QEventLoop bucle;
    QTimer::singleShot(pMs, &bucle, &QEventLoop::quit);
    bucle.exec();
}

void TovProcesoClient::EsperarHilos()
{
    // Each worker posts an event when it ends, so this sleeps in the event
    // loop until something happens instead of spinning.
    while (HayHilosEnEjecucion())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool TovProcesoClient::event(QEvent* e)
{
    if (e->type() == EventoFinHilo)
        return true;
    return TovProceso::event(e);
}

void TovProcesoClient::AvisarFinHilo()
{
    QCoreApplication::postEvent(this, new QEvent(EventoFinHilo));
}

TDateTime TovProcesoClient::FechaServidor()
{
    if (!FDcomCnctionBASE)
        throw Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    if (!FDcomCnctionBASE->Connected())
        FDcomCnctionBASE->Open();
    QVector<Variant> args;
    return FDcomCnctionBASE->AppServer()->Invoke(QStringLiteral("BuscarFechaServidor"), args).ToDateTime();
}

void TovProcesoClient::Procesar(const QString& pGeneric)
{
    FGenericProcesar = pGeneric;
    Procesar();
}

void TovProcesoClient::Procesar()
{
    CheckDebugRequest(true);
    AjustarNumeroHilos();
    if (EsMultiHilo() && !FQuery->Active())
        throw Exception(MsgSinConsultaMultiTarea);
    if (!FBarra) {
        FBarra = FovfrmProgreso->GgePorProc;
        FLblInformacion = FovfrmProgreso->LblNomEmpl;
        fLblTiempo = FovfrmProgreso->LblEllapsed;
        FLblItemActual = FovfrmProgreso->LblItemActual;
        FlblSubProceso = FovfrmProgreso->lblSubProceso;
        FEsBarraProgresoInterna = true;
    }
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
    if (FShowWarningMessage)
        Dialogs().MessageBox(FWarningMessage, QStringLiteral("Información"), TMsgDlgType::mtInformation, mbOK);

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
            FInResultado = 1;
            FStError += errorReloj + QStringLiteral("\r\n");
            GrabarError(errorReloj);
        }
        Consolidar();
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

void TovProcesoClient::AjustarNumeroHilos()
{
    if (!EsMultiHilo())
        return;
    const int32_t C = FQuery->Active() ? FQuery->RecordCount() : 0;
    if (C / FNumeroHilos > gInMinRegHilo)
        return;
    AsignarNumeroHilos(C / gInMinRegHilo + 1);
}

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
    for (int32_t r = std::max(lo, 1); r <= std::min(hi, C); ++r)
        filas.push_back(FQuery->StoredRow(r - 1));
    try {
        const QByteArray b = WriteDataPacket(defs, FQuery->Store(), TPacketAttrs(), &filas);
        return QString::fromLatin1(b.constData(), b.size());
    } catch (const std::exception&) {
        return QString();
    }
}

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
    LiberarHilos();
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
        if (!FLlaveHilos.isEmpty() && EsMultiHilo()) {
            campos->SetThreadId(i);
            campos->GetNextMaxMin();
            lo = campos->Minimo();
            hi = campos->Maximo();
        } else {
            CalcularRango(i, R, lo, hi);
        }
        Variant& in = hilo->ThDataIn;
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
        const bool ultimo = i == N || (FQuery->Active() && FQuery->RecordCount() == hi);
        // The pause lets one worker's start-up settle before the next; after
        // the last there is no next, and the run's own wait follows.
        if (!ultimo)
            EsperarEnBucle(EsperaEntreHilosMs);
        Despachar();
        if (FQuery->Active() && FQuery->RecordCount() == hi) {
            if (i < FNumeroHilos) {
                AsignarNumeroHilos(i);
                Log(QStringLiteral("Numero de hilos modificado: ") + QString::number(FNumeroHilos));
            }
            break;
        }
    }
}

bool TovProcesoClient::HayHilosEnEjecucion() const
{
    for (const TovThread* h : FlstThreads)
        if (!h->Terminado())
            return true;
    return false;
}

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

void TovProcesoClient::ActualizarEstado()
{
    if (!gEstTimer)
        return;
    RefrescarEstado(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, nullptr, FDtHorInic,
                    gEstTimer->FLblItemActual, gEstTimer->FLblTiempo, gEstTimer->FLblInfo, gEstTimer->FBarra);
}

void TovProcesoClient::ConsultarEstadoCada(int32_t pSegundos)
{
    ProgramarEstado(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, FDtHorInic, pSegundos * 1000);
}

void TovProcesoClient::ActualizarEstadoFinal()
{
    ConsultarEstadoFinal(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, FDtHorInic);
}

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
    ovDCOM->Init();
    ovDCOM->setDataIn(VarArrayOf({Variant(int32_t(FInSessionID))}));
    ovDCOM->ExecRemoteFunction(QStringLiteral("&CerrarProceso"));
}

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
        h->wait();
        delete h;
    }
}
