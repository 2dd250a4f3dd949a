// The base of every process component: who runs the process, how the server
// is to run it, its progress counters, its named parameters and its own
// general library data module; and the connection parameters that each
// worker thread logs in with.
#pragma once

#include "genlib/UGnLibre.h"
#include "remote/uTovParametros.h"

#include <QObject>
#include <QString>

#include <cstdint>

// TovThread::IniciarSesion reads these values by reference from the worker threads while it builds
// the ProgramLogin arguments. They must be filled in before the run starts its workers and left
// unchanged until the workers have ended, because no lock covers them.
struct TregParamCNX {
    QString FStAliasCnx;
    QString FStPassUsua;
    QString FStTipoUsuario;
    QString FStDirIP;
    // Sent to the server together with the protocol in the Set_Appserver call, which the login
    // makes only when the protocol is not DCOM.
    QString FStParSrv;
    // Chooses how a worker copies the host's connection: any value other than
    // SDCOMConnection::ProtocoloDCOM also brings over the SServer names and the connection string.
    QString FStProtocolo;

    QString StAliasCnx() const { return FStAliasCnx; }
    void SetStAliasCnx(const QString& v) { FStAliasCnx = v; }
    QString StPassUsua() const { return FStPassUsua; }
    void SetStPassUsua(const QString& v) { FStPassUsua = v; }
    QString StTipoUsuario() const { return FStTipoUsuario; }
    void SetStTipoUsuario(const QString& v) { FStTipoUsuario = v; }
    QString StDirIP() const { return FStDirIP; }
    void SetStDirIP(const QString& v) { FStDirIP = v; }
    QString StParSrv() const { return FStParSrv; }
    void SetStParSrv(const QString& v) { FStParSrv = v; }
    QString StProtocolo() const { return FStProtocolo; }
    void SetStProtocolo(const QString& v) { FStProtocolo = v; }

    // Empties all six.
    void Inicializar();
};

class TovProceso : public QObject {
    Q_OBJECT
public:
    explicit TovProceso(QObject* AOwner = nullptr);
    ~TovProceso() override;

    // Reads through the virtual ObtenerCodiEmpr, so a derived class that overrides it can return
    // something other than what SetInCodiEmpr stored.
    int32_t InCodiEmpr() { return ObtenerCodiEmpr(); }
    void SetInCodiEmpr(int32_t v) { FInCodiEmpr = v; }
    int32_t InSessionID() const { return FInSessionID; }
    void SetInSessionID(int32_t v) { FInSessionID = v; }
    QString StCodiUsua() const { return FStCodiUsua; }
    void SetStCodiUsua(const QString& v) { FStCodiUsua = v; }
    QString StNombProg() const { return FStNombProg; }
    void SetStNombProg(const QString& v) { FStNombProg = v; }
    QString StConsulta() const { return FStConsulta; }
    void SetStConsulta(const QString& v) { FStConsulta = v; }
    QString StDriver() const { return FStDriver; }
    void SetStDriver(const QString& v) { FStDriver = v; }
    bool ManejaTrx() const { return FManejaTrx; }
    void SetManejaTrx(bool v) { FManejaTrx = v; }
    bool ManejaLogCache() const { return FManejaLogCache; }
    void SetManejaLogCache(bool v) { FManejaLogCache = v; }
    int32_t RegistrosAvance() const { return FRegistrosAvance; }
    void SetRegistrosAvance(int32_t v) { FRegistrosAvance = v; }
    // During a client run this is 0 until the workers have ended; RecogerResultados then adds up
    // their counts.
    int32_t TotalRegistros() const { return FTotalRegistros; }
    void SetTotalRegistros(int32_t v) { FTotalRegistros = v; }
    int32_t ProgressBuffer() const { return FProgressBuffer; }
    void SetProgressBuffer(int32_t v) { FProgressBuffer = v; }
    bool DebugMode() const { return FDebugMode; }
    // Stores the mode and calls ActualizarDebugMode, also when unchanged.
    void SetDebugMode(bool v);

    // The module belongs to this object and is deleted with it, so callers must neither delete it
    // nor keep the pointer longer.
    TDtmGnLibre* gDtmLibre() const { return FDtmLibre; }

    TovParametros* ovParams; // owned; callers fill it directly

protected:
    virtual int32_t ObtenerCodiEmpr();
    // Called after FDebugMode holds the new value, so an override can read the mode from the
    // field.
    virtual void ActualizarDebugMode() = 0;

    int32_t FInCodiEmpr = 0;
    int32_t FRegistrosAvance = 0;
    int32_t FTotalRegistros = 0;
    TDtmGnLibre* FDtmLibre;
    QString FStNombProg;
    QString FStCodiUsua;
    int32_t FInSessionID = 0;
    bool FDebugMode = false;
    QString FStConsulta;
    QString FStDriver;
    bool FManejaTrx = false;
    bool FManejaLogCache = false;
    int32_t FProgressBuffer = 1;
};
