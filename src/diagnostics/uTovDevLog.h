// The developer log (a debug trace written only in debug mode) and the error
// and warning log it owns.
#pragma once

#include "platform/Classes.h"
#include "platform/DB.h"
#include "platform/DBClient.h"
#include "platform/Variants.h"

#include <QChar>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QMenuBar;
class TovDevLog;

// Which side writes a log.
enum TTipoEntorno : uint8_t { teNoDefinido, teCliente, teServidor };

// Errors and warnings as records; they travel between threads and from the
// server as the record store's XML data packet.
class TovLogErrores : public QObject {
    Q_OBJECT
public:
    // Field names and widths of the record store.
    static inline const QString CampoFecha = QStringLiteral("Fecha");
    static inline const QString CampoTipo = QStringLiteral("Tipo");
    static inline const QString CampoClave = QStringLiteral("Clave");
    static inline const QString CampoMensaje = QStringLiteral("Mensaje");
    static inline const QString CampoParametros = QStringLiteral("Parametros");
    static inline const QString CampoEntorno = QStringLiteral("Entorno");
    static inline const QString CampoModulo = QStringLiteral("Modulo");
    static inline const QString TipoError = QStringLiteral("ERROR");
    static inline const QString TipoWarning = QStringLiteral("WARNING");

    // pDevLog (not owned, may be nullptr) gives new records their side and
    // receives a line for each.
    TovLogErrores(QObject* AOwner, TovDevLog* pDevLog);
    ~TovLogErrores() override;

    // Never raise: a record that cannot be stored only leaves a line in the
    // developer log.
    TovLogErrores* AddError(const QString& pMensaje, const QString& pClave = QString(),
                            const QString& pParametros = QString(), const QString& pModulo = QString());
    // An error record without its line in the developer log: the caller
    // has put the whole text there itself.
    TovLogErrores* RegistrarError(const QString& pMensaje);
    TovLogErrores* AddWarning(const QString& pMensaje, const QString& pClave = QString(),
                              const QString& pParametros = QString(), const QString& pModulo = QString());
    // Merges the records of an XML form; bad XML is swallowed.
    TovLogErrores* AppendErrors(const QString& pXML);
    // Empty when there is no record.
    QString GetXMLErrors() const;
    bool HayErrorOAviso() const;
    bool HayErrores() const;
    bool HayWarnings() const;
    // Writes the records (only those of type pTipo when given) to a text file
    // in the 8-bit code page and opens it with the text viewer. File-system
    // failures raise.
    TovLogErrores* ShowErrors(const QString& pNombreArchivo = QString(), const QString& pTipo = QString());

    // The current record as one line: the long form (for files) carries the
    // date and the side; the short one (for the developer log) begins with
    // the type. Empty when there is no record.
    QString RegistroATexto(bool pLargo = true) const;

    // Empties the store, giving it back its own fields.
    void Vaciar();

    TClientDataSet* cdsErrores() const { return FcdsErrores; }

private:
    void CrearDataset();
    void AgregarRegistro(const QString& pTipo, const QString& pMensaje, const QString& pClave,
                         const QString& pParametros, const QString& pModulo, bool pLinea = true);
    void AnexarRegistros(TClientDataSet& pOrigen);
    bool HayTipo(const QString& pTipo) const;
    QString Valor(const QString& pCampo) const;

    QPointer<TovDevLog> FovDevLog;
    TClientDataSet* FcdsErrores;
};

class TovDevLog : public QObject {
    Q_OBJECT
public:
    static inline const QString MsgSinArchivo =
        QStringLiteral("No se ha definido nombre de archivo o no existe archivo en la ruta especificada");

    explicit TovDevLog(QObject* AOwner = nullptr);
    ~TovDevLog() override;

    // ------------------------------------------------------------ properties
    QString CodPrograma() const { return FCodPrograma; }
    TovDevLog* SetCodPrograma(const QString& v);
    TTipoEntorno Entorno() const { return FEntorno; }
    TovDevLog* SetEntorno(TTipoEntorno v);
    bool DebugMode() const { return FDebugMode; }
    TovDevLog* SetDebugMode(bool v);
    QString Archivo() const { return FArchivo; }
    TovDevLog* SetArchivo(const QString& v);
    int32_t Nivel() const { return FNivel; }
    TovDevLog* SetNivel(int32_t Value);
    int32_t Profundidad() const { return FProfundidad; }
    // A negative depth becomes 0.
    TovDevLog* SetProfundidad(int32_t pValor);
    TovDevLog* SubirProfundidad(int32_t pValor = 1);
    TovDevLog* BajarProfundidad(int32_t pValor = 1);
    QChar CaracterProfundidad() const { return FCaracterProfundidad; }
    TovDevLog* SetCaracterProfundidad(QChar pValor);
    // The indent: the depth character twice per level.
    QString getCarcaterProfundidad() const;

    // ------------------------------------------------------------ writing (debug mode only)
    TovDevLog* Add(const QString& pTexto);
    // pTexto + " = " + the value's text (a double as FmtValor gives it).
    TovDevLog* Add(const QString& pTexto, const Variant& pValor);
    TovDevLog* SetLog(const QString& pTexto);
    // Only when Nivel() >= pNivel.
    TovDevLog* AddLvl(const QString& pTexto, int32_t pNivel);
    TovDevLog* AddLvl(const QString& pTexto, int32_t pNivel, const Variant& pValor);
    // Extends the last line, whatever the mode; on an empty log it is an
    // indented entry.
    TovDevLog* AddNear(const QString& pTexto);
    TovDevLog* AddNear(const QString& pTexto, const Variant& pValor);
    TovDevLog* AddNearLvl(const QString& pTexto, int32_t pNivel);
    TovDevLog* AddNearLvl(const QString& pTexto, int32_t pNivel, const Variant& pValor);
    TovDevLog* AddBreak(int pCuantos = 1);
    // pVeces 0 sizes the line to the text of the last entry; with pTop it
    // also goes above that entry.
    TovDevLog* AddBreak(const QString& pSeparador, int pVeces, bool pTop);
    // Appends a block (a log from elsewhere) after one empty line.
    TovDevLog* AttachLog(const QString& pTexto);
    TovDevLog* AttachOleArrayToLog(const QString& pNombre, const Variant& pVariant);
    // Never raises.
    TovDevLog* PrintOleVariant(const Variant& pParams, const QString& pTitulo);
    TovDevLog* PrintParams(const TParams* pParams);
    TovDevLog* PrintCurrentRecord(TDataSet* pDataset);
    TovDevLog* Entra(const QString& pModulo);
    TovDevLog* Sale(const QString& pModulo);

    // "#,##0.##" with the locale's separators.
    static QString FmtValor(double pValor);

    // ------------------------------------------------------------ read-outs
    // Every line followed by CR LF.
    QString GetLog() const { return FlstLOG.Text(); }
    QString Text() const { return GetLog(); }
    bool HayLog() const { return FlstLOG.Count() > 0; }
    const TStringList& lstLOG() const { return FlstLOG; }

    TovDevLog* Clear(bool pBoclearErrors);
    TovDevLog* ClearLog();
    TovDevLog* ClearErrors();

    // ------------------------------------------------------------ files
    // The log file of a program code, in the suite's Wrk folder.
    static QString RutaArchivoLog(const QString& pStCodProg);
    TovDevLog* setRutaArchivo(const QString& pStCodProg);
    // Rewrites the whole file (UTF-8 with a byte-order mark); file-system
    // failures raise.
    TovDevLog* GuardarLog(const QString& pStCodProg);
    // A ".bgr" file beside the log file switches debug mode on, once.
    TovDevLog* CheckDebugRequest();
    TovDevLog* ShowLog();

    // Adds an "Opciones" menu with "Debug" and "Log File".
    TovDevLog* ConfigurarMenuDebug(QMenuBar* pMainMenu);
    // What "Log File" does; raises MsgSinArchivo when there is no file.
    void AbrirArchivoLog();

    // ------------------------------------------------------------ errors (any mode)
    TovLogErrores* ovLogErrores() const { return FovLogErrores; }
    TovDevLog* AddError(const QString& pMensaje, const QString& pClave = QString(),
                        const QString& pParametros = QString(), const QString& pModulo = QString());
    TovDevLog* AddWarning(const QString& pMensaje, const QString& pClave = QString(),
                          const QString& pParametros = QString(), const QString& pModulo = QString());
    TovDevLog* AppendErrors(const QString& pXML);
    bool HayErrorOAviso() const { return FovLogErrores->HayErrorOAviso(); }
    bool HayErrores() const { return FovLogErrores->HayErrores(); }
    bool HayWarnings() const { return FovLogErrores->HayWarnings(); }
    QString GetXMLErrors() const { return FovLogErrores->GetXMLErrors(); }
    TovDevLog* ShowErrors(const QString& pNombreArchivo = QString(), const QString& pTipo = QString());

private:
    QString Encabezado() const;
    QString Entrada(const QString& pTexto) const;

    TovLogErrores* FovLogErrores;
    TStringList FlstLOG;
    TTipoEntorno FEntorno = teNoDefinido;
    bool FDebugMode = false;
    QString FArchivo;
    int32_t FNivel = 0;
    QString FCodPrograma;
    int32_t FProfundidad = 0;
    QChar FCaracterProfundidad = QLatin1Char(' ');
};
