// The host framework's process form: the base of every process screen. It
// carries the main menu, the company selector with its query button, the
// notes, the OK/Cancel/Help panel, and the host connection (never a second
// login: DCOMCnction is the process-wide host connection of Ugnproce).
//
// A derived screen puts its own controls into PnlCliente, sets gStNombProg,
// and calls FormCreate from its creation handler.
#pragma once

#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "framework/TZNotas.h"
#include "framework/TZSDBQbe.h"
#include "platform/TextPieces.h"
#include "platform/Variants.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QVBoxLayout;
class TZReporte;

// The current company code lives in the application object's "Tag" dynamic
// property (qApp->property("Tag"), an int); 0 before any company is chosen.
int32_t TagAplicacion();
void SetTagAplicacion(int32_t v);

class TFrmFormaProcesos : public QWidget {
    Q_OBJECT
public:
    static inline const QString ProveedorEmpresas = QStringLiteral("DtsPGnEmpre");
    // Default of NumMaxHilos, and the ceiling of its setting.
    static constexpr int16_t NumMaxHilosDefecto = 20;
    static constexpr int32_t SegundosEntreConsultasDefecto = 2;

    explicit TFrmFormaProcesos(QWidget* AOwner = nullptr);
    ~TFrmFormaProcesos() override;

    // The form's own creation: the notes for the user and program, the
    // company list from the server (when the host connection is logged in),
    // the current company selected and put in the application's tag.
    virtual void FormCreate(QObject* Sender);
    // The selected company's code goes into the application object's tag.
    virtual void cmbEmpresaChange(QObject* Sender);
    // Resize the docked form: width and height; height alone.
    void CambiarTamano(int32_t a, int32_t b);
    void CambiarAltura(int32_t h);
    // Registers every report (TZReporte) owned by pComponentes, directly or
    // below, in the "Reportes" menu; pIndice is kept for the host's callers
    // and must be 0. Registering the same report twice lists it once.
    void OvAsignarRptPreview(QObject* pComponentes, int32_t pIndice);
    const QList<QPointer<TZReporte>>& Reportes() const { return FReportes; }
    // Calls the application server's function pNombre through its generic
    // entry point on DCOMCnction: 0 on success, data element 0 the result,
    // pError the reason otherwise. Never raises.
    int32_t ExecRemoteFunction(const QString& pNombre, const Variant& pParams, Variant& pData, QString& pError);
    // The same, the text of data element 0 going to pTexto as it comes, never
    // held whole (pTextoEnviado; the element then reads as unassigned). A
    // failed call may have sent part of it.
    int32_t ExecRemoteFunction(const QString& pNombre, const Variant& pParams, Variant& pData, QString& pError,
                               ITextSink& pTexto, bool& pTextoEnviado);

    // The help document opened by BitBtnAyuda, unless set: see BuscarAyuda.
    QString ArchivoAyuda() const;
    // Ayuda/<pPrograma>.html under pZentarHome when given; else under
    // /opt/Zentar when it is there, else the one installed with the
    // programs (relative to pCarpetaProgramas), else the /opt/Zentar path.
    static QString BuscarAyuda(const QString& pPrograma, const QString& pZentarHome, const QString& pCarpetaProgramas);
    void SetArchivoAyuda(const QString& v) { FArchivoAyuda = v; }
    // What BitBtnAyuda does.
    void MostrarAyuda();

    // Inherited components (owned by the form).
    SDCOMConnection* DCOMCnction; // the host connection, not owned
    QMenuBar* MnMnuPrincipal;     // "&Proceso" (accept, cancel, help, notes), "&Reportes", then the screen's
    QMenu* MnuProceso;
    QMenu* MnuReportes;
    QFrame* PnlEmpresa;           // top bar: company selector and query button
    QLabel* LblEmpresa;
    QComboBox* cmbEmpresa;
    SClientDataSet* QryGnEmpre;   // companies, provider "DtsPGnEmpre"
    TZSDBQbe* ZSDBQbe1;
    QWidget* PnlCliente;          // the derived screen's area
    QVBoxLayout* LayCliente;
    QFrame* PnlOkCancel;
    QPushButton* BitBtnAcepta;    // the screen connects its own handler
    QPushButton* BitBtnCancela;   // closes the form
    QPushButton* BitBtnAyuda;     // opens the help document
    TZNotas* NotasZentar;
    // Most worker threads a process of this form may use; from
    // [Procesos] NumMaxHilos of the suite's Textos.ini, then the environment
    // variable ZENTAR_NUM_MAX_HILOS; 20 when neither gives a number 1…20.
    int16_t NumMaxHilos;
    // Seconds between the progress polls a process of this form makes by
    // itself from the start of a run; from [Procesos] SegundosEntreConsultas
    // of Textos.ini (0 to 3600), 2 when it gives none; 0 leaves the polling
    // to the first "Actualizar".
    int32_t SegundosEntreConsultas;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void LlenarEmpresas();
    int32_t LlamarFuncionRemota(const QString& pNombre, const Variant& pParams, Variant& pData, QString& pError,
                                ITextSink* pTexto, bool* pTextoEnviado);

    QString FArchivoAyuda;
    QList<QPointer<TZReporte>> FReportes;
};
