// The process client: construction, configuration, its log and errors.
// The run, the developer menu and the progress glue are in the files of
// the same name beside it.
#include "process/uTovProcesoClient.h"

#include "diagnostics/uTovHelpers.Data.h"
#include "diagnostics/uTovUtils.h"
#include "framework/TZReporte.h"
#include "framework/Ugnproce.h"
#include "platform/DataPacket.h"
#include "platform/Dialogs.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"
#include "process/ufrmTovProgreso.h"

#include <QMutexLocker>

#include <algorithm>

// Builds the process client, resets it between runs and offers the setters that a screen chains
// before starting one. Init and SetVarDataIn go through Inicializar, which empties the parameters
// and results, so they belong at the head of a chain, before ovParams is filled or the minimum per
// thread is set. setConsulta loads a private copy of the screen's records together with the thread
// key. Log lines and errors may come from several threads and are written under FMtxLog.
int32_t gInMinRegHilo = 10;

namespace {

// Starts from 1 and lets the ini file, then the environment variable, replace it. An unusable
// value is passed over rather than clamped: 3 in the file and 12 in the environment give 3.
int32_t LeerReintentosPorHilo()
{
    // TryStrToInt writes its result before the range is tested, so callers hand in leido and copy
    // it to the real count only after a true answer.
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

} // namespace

// ====================================================================== construction

TovProcesoClient::TovProcesoClient(QObject* AOwner, SDCOMConnection* pDcomCnctionBASE) : TovProceso(AOwner)
{
    // Null when the owner is some other kind of object; the client then has no report preview to
    // assign and no form limit on threads.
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
        // A constructor that throws never reaches its destructor, and the form has no Qt parent to
        // free it, so it is deleted here before the error goes on.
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
    // ovLog() reads through this object, so nothing can be logged before it exists.
    ovDCOM = new TovDCOMClient(this, pDcomCnctionBASE);
    FStTituloRpt = QStringLiteral("Reporte de Errores");
    FStDefinicRpt.clear();
    FWarningMessage = QStringLiteral("Podrá consultar el estado del proceso en la pestaña "
                                     "\"Estadísticas del Proceso\".\rUna vez terminado el proceso se "
                                     "indicará la finalización del mismo.");
    FShowWarningMessage = false;
    FEsBarraProgresoInterna = false;
    // A virtual call inside a constructor runs this class's version; a subclass's override is not
    // reached here.
    Inicializar();
    // The library's error report, offered by the host form's report menu.
    TDtmGnLibre* libre = FDtmLibre;
    // The lambda captures the library pointer and not the client, so drawing the report does not
    // go through this object.
    new TZReporte(libre, FStTituloRpt, [libre](QPagedPaintDevice& d) { libre->DibujarRptErrores(d); });
    if (FFormaBase)
        FFormaBase->OvAsignarRptPreview(FDtmLibre, 0);
}

TovProcesoClient::~TovProcesoClient()
{
    // Clearing the error log goes through the host connection and can raise. An exception leaving
    // a destructor would end the program, so it stops here.
    try {
        LimpiarLogErrores();
    } catch (const std::exception&) {
        // The server may be gone by now; nothing is left to clean then.
    }
    // Workers go before ovDCOM, because their GrabarError writes to the log that is reached
    // through it.
    LiberarHilos();
    delete FMenuNumThreads;
    delete FMenuLogFile;
    delete FMenuDebug;
    // The menu belongs to the menu bar, which may have destroyed it already. The QPointer is null
    // in that case, and deleting null does nothing.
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
    // Query copy, key, record count and thread count are not touched here, so they carry over from
    // one run to the next.
    ovParams->Clear();
    // This is shared by every client: a minimum of 50 set earlier, even through another client, is
    // back to 10 after this line.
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
    // The reset must precede the assignment, since Inicializar empties FDataIn.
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
    // Counted from the source first, so that a data set that cannot be copied still leaves a
    // usable record count.
    if (pQuery && pQuery->Active())
        FInCantReg = pQuery->RecordCount();
    bool cargado = false;
    if (auto* cds = qobject_cast<TClientDataSet*>(pQuery)) {
        FStConsulta = cds->CommandText();
        // Fields, definitions and index of the previous query go first, as the new data may have
        // other columns.
        FQuery->Fields().Clear();
        FQuery->FieldDefs().Clear();
        FQuery->SetIndexFieldNames(QString());
        try {
            FQuery->AssignDataFrom(*cds);
            if (!FQuery->Active())
                FQuery->Open();
            cargado = true;
        } catch (const std::exception&) {
            // A failed copy is not reported to the caller: the query stays closed, and the method
            // returns with the key and the source's count set.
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
    // The source's own index wins over the key. With a source indexed by A;B and the key A, the
    // copy is ordered by A;B.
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
    // Values under 10 are raised to it: 4 gives 10, 25 stays 25.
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

TovProcesoClient* TovProcesoClient::CheckDebugRequest(bool pDefineRuta)
{
    if (FDebugMode)
        return this;
    if (pDefineRuta)
        ovLog()->setRutaArchivo(FStNombProg);
    ovLog()->CheckDebugRequest();
    // The request can switch debug mode on but not off; without one the client's mode stays as it
    // is.
    if (ovLog()->DebugMode())
        SetDebugMode(true);
    return this;
}

TovProcesoClient* TovProcesoClient::ovParamsToLog()
{
    // One lock covers both writes, so a worker's error cannot land between the heading and the
    // parameters.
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
    // Held over the three writes, so that the log text, the log's errors and the library's list
    // receive concurrent errors in the same order. The mutex is recursive, so a thread already
    // holding it can enter.
    QMutexLocker lock(&FMtxLog);
    // Whole in the log's text; a record among the log's errors whatever the mode.
    ovLog()->Add(pError);
    ovLog()->ovLogErrores()->RegistrarError(pError);
    // The cut applies to the library's record alone: a text of 5000 characters is whole in the log
    // and 4000 long here.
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
    // Unlike the constructor, which raises on a code that is no integer, this answers -1.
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
    // Asking for 50 with a form limit of 8 gives 8; without a host form it gives 20.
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
    // Title and definition are handed over at the moment of generating, so changes made through
    // the setters up to this call take effect.
    FDtmLibre->gStTituloRpt = FStTituloRpt;
    FDtmLibre->gStRptDefinicion = FStDefinicRpt;
    FDtmLibre->GenerarRptError(FInSessionID, pQryGnEmpre, false);
}
