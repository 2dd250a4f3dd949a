// The interface screen's data module: the movements query the screen lists
// and hands to the process client, the company record used as letterhead,
// the process errors and the process report with its exports.
#pragma once

#include "framework/SClientDataSet.h"
#include "platform/DB.h"
#include "platform/DBClient.h"
#include "platform/Variants.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

class QPagedPaintDevice;
class SDCOMConnection;
class TFrmInfoP50;
class TZReporte;

// What the process report shows, read once from the data module so that the
// drawing and every export show the same thing.
struct TContenidoRepProc {
    struct TLinea {
        int Numero = 0;
        QString Mensaje;
    };
    struct TGrupo {
        int32_t RegErro = 0;
        QString Titulo; // empty for a file number without a name
        std::vector<TLinea> Lineas;
    };
    QImage Logo;
    QString Empresa; // name, " NIT: ", tax number
    QString Fecha, Hora;
    QString Usuario;
    std::vector<TGrupo> Grupos;
};

class TDtmNmIcCrv : public QObject {
    Q_OBJECT
public:
    explicit TDtmNmIcCrv(QObject* AOwner = nullptr);
    ~TDtmNmIcCrv() override;

    // The movements of a date range ("DtsPNmIcCrv"), closed until the screen's
    // query button opens it.
    SClientDataSet* QryNmIcCrv = nullptr;
    TDataSource* DtsNmIcCrv = nullptr;
    // The company record ("DtsPGnEmpre"), re-opened when the company changes.
    SClientDataSet* QryGnEmpre = nullptr;
    // The messages of the processes, open from creation, ordered by file.
    TClientDataSet* cdsProcErrors = nullptr;
    // A process information window some local process may set; not owned.
    QPointer<TFrmInfoP50> frmInformacion;

    // The client data sets' connection (the screen's).
    void SetRemoteServer(SDCOMConnection* pConexion);

    void DataModuleCreate(QObject* Sender);
    void QryNmIcCrvAfterOpen(TDataSet* DataSet);
    void QryNmIcCrvAfterClose(TDataSet* DataSet);
    void RepProcError(int RegNum, const QString& RegMsg, bool isError);
    void frxRepProcGetValue(const QString& VarName, Variant& Value);

    // The process report, offered to the host form's report list; one
    // layout for preview, printer and PDF.
    TZReporte* frxRepProc = nullptr;
    TContenidoRepProc ContenidoRepProc();
    void frxRepProcDibujar(QPagedPaintDevice& pDispositivo);
    // The exports; each file is written whole or not at all. Failures raise
    // EInOutError naming the file.
    void frxPDFExport1(const QString& pStArchivo);
    void frxXLSExport1(const QString& pStArchivo);
    void frxRTFExport1(const QString& pStArchivo);

    // Report variables in the category " Report".
    QString CanRegRecha = QStringLiteral("0");

private:
    void PrepararQryNmIcCrv();
    void PrepararQryGnEmpre();
    void PrepararCdsProcErrors();
    void AplicarCamposNmIcCrv();
};

// The data module of the loaded plug-in (created before the screen, freed
// after it); null while none exists.
extern TDtmNmIcCrv* DtmNmIcCrv;

// The name of an interface file in the process report, by its number.
QString NombreArchivoRepProc(int32_t pRegErro);
