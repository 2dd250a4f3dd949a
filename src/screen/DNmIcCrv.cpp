/*
 * Builds the data sets behind the screen, wires their events and keeps the process errors for the
 * report. The constructor prepares the movements query, the company query and the in-memory error
 * set, then ties the report and its three exports to this object's own methods. Opening the
 * movements query labels its fields and then shows its row count on the screen; closing it puts
 * the count back to zero. Errors enter through RepProcError and are read back in file number
 * order. The screen is reached through a global pointer that may be null, so the code tests it
 * before each use.
 */
#include "screen/DNmIcCrv.h"

#include "framework/TZReporte.h"
#include "framework/Ugnproce.h"
#include "genlib/ReporteZentar.h"
#include "process/UINFOP50.h"
#include "screen/SentenciaNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include <QLabel>
#include <QStringList>

TDtmNmIcCrv* DtmNmIcCrv = nullptr;

namespace {

// Sizes the MSG_ERRO field and also cuts the text stored in it; both uses must keep the same
// limit, or a message could be longer than its field.
constexpr int LargoMensaje = 2048;

const QStringList SentenciaGnEmpre = {
    QStringLiteral("SELECT *"),
    QStringLiteral("FROM GN_EMPRE"),
    QStringLiteral("WHERE COD_EMPR = :COD_EMPR"),
};

// The movements' fields in their order, with their display labels.
struct TCampoNmIcCrv {
    const char* Nombre;
    const char* Etiqueta;
};
const TCampoNmIcCrv CamposNmIcCrv[] = {
    {"TIP_CONT", "Tipo Contabilización"}, {"FEC_PROC", "Fecha de Proceso"}, {"CCO_RELA", "Centro de costos"},
    {"OBS_ERVA", "Observaciones"},        {"COD_CUEN", "Cuenta"},           {"COD_CLAV", "Clave"},
    {"COD_TERC", "Tercero"},              {"VAL_TRAN", "Valor"},            {"TIP_CUEN", "Tipo Cuenta"},
};

// The platform's statements are lists of lines joined by line breaks.
QString Lineas(const QStringList& lineas) { return lineas.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

// Blanks and control characters off both ends (at most 2048 kept).
QString MensajeRecortado(const QString& s) { return Trim(s).left(LargoMensaje); }

} // namespace

// Numbers other than 1 to 3 give a null string. That includes 0, which the screen passes for an
// error that names no file, so that group gets an empty title.
QString NombreArchivoRepProc(int32_t pRegErro)
{
    switch (pRegErro) {
    case 1: return QStringLiteral("ARCHIVO NOMINA");
    case 2: return QStringLiteral("ARCHIVO PROVISIONES");
    case 3: return QStringLiteral("ARCHIVO PARAFISCALES");
    default: return QString();
    }
}

TDtmNmIcCrv::TDtmNmIcCrv(QObject* AOwner) : QObject(AOwner)
{
    setObjectName(QStringLiteral("DtmNmIcCrv"));
    PrepararQryNmIcCrv();
    PrepararQryGnEmpre();
    PrepararCdsProcErrors();
    // The report and its exports hold callbacks that capture this object, so they must not be run
    // once it has been destroyed.
    frxRepProc = new TZReporte(this, QStringLiteral("Reporte de Proceso"),
                               [this](QPagedPaintDevice& d) { frxRepProcDibujar(d); });
    frxRepProc->setObjectName(QStringLiteral("frxRepProc"));
    frxRepProc->Exportaciones = ExportacionesZentar([this](const QString& f) { frxPDFExport1(f); },
                                                    [this](const QString& f) { frxXLSExport1(f); },
                                                    [this](const QString& f) { frxRTFExport1(f); });
    DataModuleCreate(this);
}

TDtmNmIcCrv::~TDtmNmIcCrv()
{
    // The screen may already be gone: the close events must not reach it.
    QryNmIcCrv->AfterOpen = nullptr;
    // Both handlers capture this object, and AfterClose also writes to the screen's label; cleared
    // here, a data set that closes later in the destruction calls neither.
    QryNmIcCrv->AfterClose = nullptr;
    // The global is reset only when it points at this instance, so destroying another one leaves
    // it alone.
    if (DtmNmIcCrv == this)
        DtmNmIcCrv = nullptr;
}

// A client data set on a server provider, company setting 0, audit fields off.
SClientDataSet* TDtmNmIcCrv::Consulta(const QString& pNombre, const QString& pProveedor, const QStringList& pSentencia)
{
    auto* q = new SClientDataSet(this);
    q->SetName(pNombre);
    q->SetProviderName(pProveedor);
    // Lineas joins the statement with CR LF and ends it with one more, so the last line is
    // terminated too.
    q->SetCommandText(Lineas(pSentencia));
    q->SetEmpresa(0);
    q->SetCamposAuditoria(false);
    return q;
}

void TDtmNmIcCrv::PrepararQryNmIcCrv()
{
    QryNmIcCrv = Consulta(QStringLiteral("QryNmIcCrv"), QStringLiteral("DtsPNmIcCrv"), SentenciaNmIcCrv());
    // The two names must match :P_FEC_INIC and :P_FEC_FINA in SentenciaNmIcCrv. The statement
    // compares with >= and <=, so both end dates belong to the range.
    QryNmIcCrv->Params().CreateParam(ftDateTime, QStringLiteral("P_FEC_INIC"), ptInput);
    QryNmIcCrv->Params().CreateParam(ftDateTime, QStringLiteral("P_FEC_FINA"), ptInput);
    // Labels come first: if a field is missing, FieldByName raises here and the row count on the
    // screen is not updated.
    QryNmIcCrv->AfterOpen = [this](TDataSet* ds) {
        AplicarCamposNmIcCrv();
        QryNmIcCrvAfterOpen(ds);
    };
    QryNmIcCrv->AfterClose = [this](TDataSet* ds) { QryNmIcCrvAfterClose(ds); };

    DtsNmIcCrv = new TDataSource(this);
    DtsNmIcCrv->SetName(QStringLiteral("DtsNmIcCrv"));
    DtsNmIcCrv->SetDataSet(QryNmIcCrv);
}

void TDtmNmIcCrv::PrepararQryGnEmpre()
{
    QryGnEmpre = Consulta(QStringLiteral("QryGnEmpre"), QStringLiteral("DtsPGnEmpre"), SentenciaGnEmpre);
    QryGnEmpre->Params().CreateParam(ftSmallint, QStringLiteral("COD_EMPR"), ptInput);
}

void TDtmNmIcCrv::PrepararCdsProcErrors()
{
    cdsProcErrors = new TClientDataSet(this);
    cdsProcErrors->SetName(QStringLiteral("cdsProcErrors"));
    cdsProcErrors->FieldDefs().Add(QStringLiteral("REG_ERRO"), ftInteger);
    cdsProcErrors->FieldDefs().Add(QStringLiteral("MSG_ERRO"), ftString, LargoMensaje);
    cdsProcErrors->CreateDataSet();
    // The index keeps the messages of one file together whatever order they arrive in: errors
    // added for files 3, 1, 3 are read as 1, 3, 3.
    cdsProcErrors->SetIndexFieldNames(QStringLiteral("REG_ERRO"));
}

// The fields come from the packet; labels and the currency display are the
// module's own, as persistent fields would carry them. A field the packet
// lacks raises, as a persistent field without its column does.
void TDtmNmIcCrv::AplicarCamposNmIcCrv()
{
    // The labels hold accented letters in UTF-8, hence fromUtf8; the field names are plain ASCII,
    // for which QLatin1String is enough.
    for (const TCampoNmIcCrv& c : CamposNmIcCrv)
        QryNmIcCrv->FieldByName(QLatin1String(c.Nombre))->SetDisplayLabel(QString::fromUtf8(c.Etiqueta));
    QryNmIcCrv->FieldByName(QStringLiteral("VAL_TRAN"))->SetCurrency(true);
}

void TDtmNmIcCrv::SetRemoteServer(SDCOMConnection* pConexion)
{
    // Only the two server queries take the connection; cdsProcErrors is created in memory and has
    // no provider.
    QryNmIcCrv->SetRemoteServer(pConexion);
    QryGnEmpre->SetRemoteServer(pConexion);
}

void TDtmNmIcCrv::DataModuleCreate(QObject* /*Sender*/) {}

void TDtmNmIcCrv::QryNmIcCrvAfterOpen(TDataSet* DataSet)
{
    if (FrmNmIcCrv && FrmNmIcCrv->LblNroRegistros)
        FrmNmIcCrv->LblNroRegistros->setText(QStringLiteral("Nro. Registros: ") + IntToStr(DataSet->RecordCount()));
}

void TDtmNmIcCrv::QryNmIcCrvAfterClose(TDataSet* /*DataSet*/)
{
    if (FrmNmIcCrv && FrmNmIcCrv->LblNroRegistros)
        FrmNmIcCrv->LblNroRegistros->setText(QStringLiteral("Nro. Registros: 0"));
}

void TDtmNmIcCrv::RepProcError(int RegNum, const QString& RegMsg, bool isError)
{
    cdsProcErrors->Append();
    cdsProcErrors->FieldByName(QStringLiteral("REG_ERRO"))->SetAsInteger(RegNum);
    // Blanks are trimmed before the cut, so they don't use up the limit: 2060 characters, 20 of
    // them outer blanks, are stored as the full 2040.
    cdsProcErrors->FieldByName(QStringLiteral("MSG_ERRO"))->SetAsString(MensajeRecortado(RegMsg));
    cdsProcErrors->Post();
    // The window gets the message untrimmed and uncut, unlike the stored record. frmInformacion is
    // a QPointer and turns null when the window is destroyed, so it is tested first.
    if (isError && frmInformacion && frmInformacion->isVisible())
        frmInformacion->UltimoError(IntToStr(RegNum) + QStringLiteral(" - ") + RegMsg);
}

void TDtmNmIcCrv::frxRepProcGetValue(const QString& VarName, Variant& Value)
{
    // Names are compared in upper case, so any spelling of them matches. An unknown name leaves
    // Value as the caller passed it.
    const QString nombre = VarName.toUpper();
    if (nombre == QLatin1String("GSTCODUSUA"))
        Value = FrmNmIcCrv ? FrmNmIcCrv->CodiUsua() : gStCodiUsua;
    else if (nombre == QLatin1String("GSTDATEFORMAT"))
        Value = QStringLiteral("dd/mm/yyyy");
}
