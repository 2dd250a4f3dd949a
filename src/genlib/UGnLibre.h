// The suite's general library data module: one component whose members are
// grouped by area, each area in its own UGnLibre.<Area>.cpp.
#pragma once

#include "platform/SysUtils.h"
#include "platform/Variants.h"

#include <QChar>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QPagedPaintDevice;
class QTableView;
class SClientDataSet;
class SDatabase;
class SDCOMConnection;
class SQuery;
class TClientDataSet;
class TDataSet;
class TParams;

using SmallInt = int16_t;
using Word = uint16_t;

// Rounding direction of RedondearValor.
enum TTipoRedondeo { trNormal, trPorArriba, trPorAbajo };

// A range: left bound at 0, right bound at 1.
using TArrayVar = std::array<Variant, 2>;

// The words of a phrase, in order.
using TArrayPalabras = QStringList;

// What the error report shows: the letterhead, then its bands of lines (the
// client-side messages, then the session's server rows).
struct TContenidoRptErrores {
    QImage Logo;
    QString Empresa, Nit;
    QString Titulo, Definicion;
    QString Fecha, Hora;
    QString Programa, Usuario;
    std::vector<std::vector<QString>> Bandas;
};

class TDtmGnLibre : public QObject {
    Q_OBJECT

public:
    explicit TDtmGnLibre(QObject* AOwner);
    ~TDtmGnLibre() override;

    // ------------------------------------------------------------ dates, times and numbers
    // (UGnLibre.Fechas.cpp)

    // "<d>D:<h>H:<m>M:<s>S." for the span between the two instants.
    QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const;

    // Stopwatches, 256 slots shared by every instance. Action 'I' starts slot
    // pByCronometro and returns the start; 'R' returns the time elapsed since.
    TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion) const;
    void IniciarCronometro(uint8_t pByCronometro) const;
    TDateTime GetTiempoCronometro(uint8_t pByCronometro) const;

    // Days between two dates, both ends counted, in the actual ("A") or the
    // commercial 30/360 ("C") calendar; 16-bit like the callers expect.
    SmallInt DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString& pStTipoDeCalentario) const;
    SmallInt DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                             const QString& pStTipoDeCalentario) const;
    // Commercial month end: the last day of February and any 31 become 30.
    void ValidarLimFecCalCom(Word& pWoYear, Word& pWoMonth, Word& pWoDay) const;
    // Commercial period start: only a 31 becomes 30.
    void ValidarLimFecCalComInic(Word& pWoYear, Word& pWoMonth, Word& pWoDay) const;

    // A date from a month out of 1..12 (moved into the neighbouring years) and
    // a day past the month's end (pulled back to it).
    TDateTime EncodeDateC(SmallInt pSmAno, SmallInt pSmMes, SmallInt pSmDia) const;
    // Units: D days, S weeks, M months, A/Y years.
    TDateTime SumaAFecha(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia) const;
    // As SumaAFecha; in the commercial calendar ('C') days skip the 31sts.
    TDateTime SumaAFechaComerc(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                               QChar pChTipoCalen) const;
    // Units: H hours, M minutes, S seconds, L milliseconds; the date is dropped.
    TDateTime SumaATiempo(SmallInt pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const;

    TDateTime EneroPrimero(TDateTime pDTFecha) const;
    TDateTime DiciembreUltimo(TDateTime pDTFecha) const;
    TDateTime PrimerDiaDelMes(TDateTime pDTFecha) const;
    TDateTime UltimoDiaDelMes(TDateTime pDTFecha) const;
    Word Year(TDateTime pTDFecha) const;
    Word Month(TDateTime pTDFecha) const;
    Word Day(TDateTime pTDFecha) const;
    // Every fourth year, without the century rule.
    bool EsBisiesto(Word Year) const;
    // Full upper-case name with 'C', else the three-letter abbreviation.
    QString NombreMes(SmallInt pSmMes, QChar pChTipo) const;

    // Intersection of two ranges, (null, null) when they do not meet.
    TArrayVar IntersecRangNum(const Variant& pVrRango1Izq, const Variant& pVrRango1Der, const Variant& pVrRango2Izq,
                              const Variant& pVrRango2Der) const;

    // Rounds to a multiple of 10^pSmPotenciaDiez.
    long double RedondearFloat(long double pExNumero, SmallInt pSmPotenciaDiez) const;
    // Rounds to a multiple of pNumeroDeRedondeo.
    long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                               TTipoRedondeo pTipoRedondeo) const;
    // Two decimals, looking at the third and fourth.
    long double RedondearVenez(long double pExNumero) const;

    // Rounds by a number format: formatted, then read back.
    long double FormatearFloat(const QString& pStFormato, long double pExNumero) const;
    QString FormatFloatDef(const QString& Format, const Variant& Value, long double Default) const;
    // General form with a full stop as the decimal mark.
    QString FStFormatearFlotante(long double PExValFlot) const;
    // The format is read in lower case.
    QString FormatearFecha(TDateTime pTDFecha, const QString& pStFormato) const;
    // Whole part, separator, pSmDecimales decimals.
    QString FormatearNumero(long double pExNumero, const QString& pStSeparador, SmallInt pSmDecimales) const;
    // Cuts ('D' keeps the start, 'I' the end) or fills ('D' on the left,
    // 'I' on the right) the text to exactly pSmLongitud characters.
    QString CorregirLongitud(SmallInt pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                             QChar pChRelleno, QChar pChJustificacion) const;
    bool EsFecha(const Variant& pVrFecha) const;
    bool EsNumero(const Variant& pVrNumero) const;

    // ------------------------------------------------------------ process log store
    // (UGnLibre.LogStore.cpp)

    // Session fields.
    bool gBoCacheLogErrores = false;
    SmallInt gSmCodigoEmpresa = 0;
    // Written by GrabarTitulo; whoever uses it opens and closes it.
    QFile gTxArcErro;
    bool gBoIndErro = false;
    QString gStCodUsua;
    QString gStCodProg;
    TDateTime gDtFecProc = 0;
    int32_t gInRmtLogP = 0;
    int32_t gInRmtThrd = 0;

    // Components, owned by the module.
    SDatabase* DBGnLibre = nullptr;
    SQuery* QryGnProgr = nullptr;
    SQuery* QryGnDlogeCount = nullptr;
    SQuery* QryGnDlogeIns = nullptr;
    SQuery* QryUpdGnDloge = nullptr;
    SQuery* QryInsGnDloge = nullptr;
    SQuery* QryInsGnDlogeCache = nullptr;
    TClientDataSet* CdsRptErrores = nullptr;

    // Client-side log: cache mode off, no error yet, CdsRptErrores empty.
    void InicLog();
    // Database log of one session and thread on pDataBase (not owned).
    void InicLog(const QString& pStNomProg, SmallInt pSmCodigoEmpresa, int32_t pInSessionID, SDatabase* pDataBase,
                 const QString& pStCodUsua, TDateTime pDtFecProc, const QString& pStSqlQbe, int32_t pInThreadID);
    // As InicLog, then rows are kept in memory and written 50 at a time.
    void InicLogCache(const QString& pStNomProg, SmallInt pSmCodigoEmpresa, int32_t pInSessionID, SDatabase* pDataBase,
                      const QString& pStCodUsua, TDateTime pDtFecProc, const QString& pStSqlQbe, int32_t pInThreadID);
    // Writes the cached rows in one transaction; on a failing row nothing is
    // written, every row stays cached and the database's text is raised.
    void AplicarLogCache();
    void GrabarLog(const Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2(const QString& pStMenErro);
    // Direct mode in batches (off by default; for an owner that records
    // many messages, such as a server share). The messages wait in memory
    // and reach their row together, one statement per batch, leaving the
    // row exactly as one statement per message would. A batch is written
    // once LoteLogDirecto messages wait and hold at least as much text as
    // this log wrote so far (so a long row is rewritten a bounded number of
    // times), once the oldest has waited IntervaloLogDirecto (checked by
    // every message and by RevisarLogDirecto), and by AplicarLogDirecto,
    // which the owner calls when it is done. Failures raise as GrabarLog's.
    void SetLogDirectoEnLotes(bool pBoEnLotes);
    bool LogDirectoEnLotes() const { return FBoLogEnLotes; }
    void AplicarLogDirecto();
    void RevisarLogDirecto()
    {
        if (!FLogPendiente.isEmpty() && FRelojLogPendiente.hasExpired(IntervaloLogDirecto))
            AplicarLogDirecto();
    }
    static constexpr int LoteLogDirecto = 50;
    static constexpr qint64 IntervaloLogDirecto = 200; // ms
    // Thread-safe: worker threads record their failures here.
    void GrabarLogCli(const Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2Cli(const QString& pStMenErro);
    void GrabarTitulo(const QString& pStMenErro);
    void CerrarLog(TDateTime pDtHorInic, TDateTime& pDtHorFina);
    // Delete the session's rows through the application server's EjecutarSQL.
    void LimpiarLogErrores(SDCOMConnection* pDcomCnction, SmallInt pSmCodEmpr, int32_t pInSessionID,
                           const QString& pStCodUsua, const QString& pStCodProg);
    void LimpiarRegistroProc(SDCOMConnection* pDcomCnction, SmallInt pSmCodEmpr, int32_t pInSessionID,
                             const QString& pStCodUsua, const QString& pStCodProg);
    // AfterConnect of DBGnLibre: the dialect's session settings.
    void DBGnLibreAfterConnect(QObject* Sender);

    // Statement texts by the driver name as the connection reports it.
    static QString TextoActualizarLog(const QString& pStDriver);
    static QString TextoInsertarLog(const QString& pStDriver);
    static QString TextoContarLog();
    static QString TextoCacheLog();
    // What DBGnLibreAfterConnect runs for a driver.
    static QStringList SentenciasConexion(const QString& pStDriver);
    // The clean-up statements sent to EjecutarSQL, parameters in the order
    // of their values. The application server accepts these texts and no
    // other, so both sides take them from here.
    static QString TextoBorrarDetalleLog();
    static QString TextoBorrarLog();
    static QString TextoBorrarRegistroProc();
    // "<b>" + code + ":</b>  " + message; the code as "0" when numeric.
    static QString TextoConCodigo(const Variant& pVaCodigo, const QString& pStMensaje);

    // ------------------------------------------------------------ error report
    // (UGnLibre.Reporte.cpp)

    QString gStRptDefinicion;
    QString gStTituloRpt;
    SClientDataSet* QryGnDloge = nullptr;
    TClientDataSet* CdsRptErrorAux = nullptr;

    // Loads the session's server-side rows and previews the report with its
    // PDF, Excel and RTF exports.
    void GenerarRptError(int32_t pInSessionID, SClientDataSet* pQryGnEmpre, bool pBoCliente);
    void RptErroresGetValue(const QString& VarName, Variant& Value);
    // Appends the TEX_EROR rows of a data packet to CdsRptErrores.
    void CopiarErrores(const QString& pStErrores);
    // The report's content with the data loaded now.
    TContenidoRptErrores ContenidoRptErrores();
    // Draws the report with the data loaded now (preview and export).
    void DibujarRptErrores(QPagedPaintDevice& pDispositivo);
    // The report as a PDF file with the suite's document information.
    void ExportarRptErroresPDF(const QString& pStArchivo);
    // The same content as a spreadsheet and as rich text
    // (UGnLibre.ReporteArchivos.cpp). Each file is written whole or not at
    // all; failures raise EInOutError naming the file.
    void ExportarRptErroresXLSX(const QString& pStArchivo);
    void ExportarRptErroresRTF(const QString& pStArchivo);

    // ------------------------------------------------------------ sequences, flags and file names
    // (UGnLibre.Secuencias.cpp)

    QFile gTxArcBand;
    bool gBoBanderasAbierto = false;
    std::unique_ptr<SQuery> gQrTemporalB;
    Variant gDataIB;

    // Next number of a table's numbered column for a company: request
    // (company, table, column). Concurrent callers never get the same number.
    int32_t GenerarRMT(const Variant& pDataIn);
    void InicBanderas(const QString& pStArchivoBanderas, SDatabase* pDataBase, const QString& pStCodUsua,
                      TDateTime pDtFecProc);
    void GenerarBandera(const QString& pStMenBand);
    void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);
    // NAME_001.EXT, NAME_002.EXT … the first free one.
    QString GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist);
    // NAME<random>.EXT; fails after 1000 held names.
    void GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt, QString& pStArchivoError);
    // Held by someone else: it cannot be opened for reading and writing, or
    // another holder keeps an exclusive lock on it.
    bool ArchivoenUso(const QString& pStFileName);

    static constexpr int MaxNombresOcupados = 1000;

    // ------------------------------------------------------------ queries and catalogues
    // (UGnLibre.Consultas.cpp)

    SClientDataSet* QryPais = nullptr;
    SClientDataSet* QryDpto = nullptr;
    SClientDataSet* QryMpio = nullptr;
    SClientDataSet* QryLoca = nullptr;

    void ReConsultar(TClientDataSet* pDataSet, const QVector<Variant>& pValores);
    void ReConsultar(SQuery* pQuery, const QVector<Variant>& pValores);
    void ReConsultar(TClientDataSet* pDataSet, const QVector<Variant>& pValores, bool pBoForzar);
    void ReConsultar(SQuery* pQuery, const QVector<Variant>& pValores, bool pBoForzar);
    QString SentenciaWhere(TClientDataSet* pQry);
    // pStFiltro: column names (optionally table.column), commas, ASC/DESC.
    void VerOrden(SQuery* pQuery, const QString& pStFiltro);
    TArrayPalabras SepararPalabras(const QString& pStFrase);
    void LocalQuerys(SDCOMConnection* DComConnection, const Variant& Pais, const Variant& Dpto, const Variant& Mpio,
                     const Variant& Loca, QString& NomPais, QString& NomDpto, QString& NomMpio, QString& NomLoca);
    void DiviPol(SDCOMConnection* pConnection, TDataSet* pDataSet, const QStringList& pCampos,
                 const QVector<Variant>& pValores);
    TDataSet* BuscarDataset(TDataSet* pDataset);
    // −1 when no column shows the field.
    int32_t NumeroColumna(const QTableView* Grilla, const QString& NomCampo);
    QString FechaServidor(TDateTime pDTFecha);
    SmallInt VersionMSSQL();

    // $ZENTAR_HOME/Version/Textos.ini (ZENTAR_HOME defaults to /opt/Zentar).
    static QString ArchivoTextos();
    // True for a list the ORDER BY of VerOrden accepts.
    static bool OrdenValido(const QString& pStOrden);

private:
    QString LimpiarMensaje(const QString& pStMensaje) const;
    void IniciarListaCliente();
    void AdjuntarConsultas(SDatabase* pDataBase);
    void GrabarEnBase(const QString& pStTexto, bool pBoCortar);
    void GrabarEnCache(const QString& pStTexto);
    // The session fields a message is stored under.
    struct TClaveLog {
        SmallInt Empresa = 0;
        int32_t RmtLogP = 0;
        QString CodUsua, CodProg;
        TDateTime FecProc = 0;
        int32_t RmtThrd = 0;
        bool operator==(const TClaveLog&) const = default;
    };
    TClaveLog ClaveActual() const;
    // One count, then one insert or update, for the texts in order.
    void EscribirEnBase(const TClaveLog& pClave, const QStringList& pTextos, bool pBoCortarPrimero, TDateTime pDtHora);

    struct TLogPendiente {
        QString Texto;
        bool Cortar;
    };
    bool FBoLogEnLotes = false;
    TClaveLog FClavePendiente;
    QVector<TLogPendiente> FLogPendiente;
    qsizetype FLargoPendiente = 0;
    qsizetype FLargoEscrito = 0;
    TDateTime FHoraPendiente = 0;
    QElapsedTimer FRelojLogPendiente;
    void ReConsultarDataSet(TDataSet& pDataSet, TParams& pParams, const QVector<Variant>& pValores, bool pBoForzar);
    void EjecutarLimpieza(SDCOMConnection* pDcomCnction, const QString& pStSentencia, const QVector<Variant>& pValores,
                          const QString& pStPrefijoError);

    // Serialises the client-side list (worker threads record into it).
    QMutex FMtxRptErrores;
    QPointer<SClientDataSet> FQryGnEmpre;
};
