// The accounting-interface screen: a period's movements in a grid, the run
// of the interface process on the application server, the download of the
// files it produced into the chosen folder, their OpenPGP protection for the
// receiver, and the outcome. Members are split over files by area:
// UNmIcCrv.cpp (controls, creation, dates, folder, validation),
// UNmIcCrv.Proceso.cpp (the run and its end), UNmIcCrv.Descarga.cpp (the
// download), UNmIcCrv.Proteccion.cpp (keyrings and encryption),
// UNmIcCrv.Firma.cpp (the choice to sign, the sender key's check and
// passphrase).
#pragma once

#include "framework/TFrmFormaProcesos.h"
#include "platform/SysUtils.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTabWidget;
class QWidget;
class TDataSetModel;
class TElPGPKeyring;
class TElPGPWriter;
class TGauge;
class TPGPSecretKey;
class TovProcesoClient;
class TCarpetaPreparacion;
class TZsFecha;

class TFrmNmIcCrv : public TFrmFormaProcesos {
    Q_OBJECT
public:
    static inline const QString Titulo =
        QStringLiteral("GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina - Interfaz Contable CORVANTINA");
    static inline const QString FiltroKeyring =
        QStringLiteral("PGP Keyring Files (*.pkr, *.skr, *.pgp, *.gpg, *.asc)|*.PKR;*.SKR;*.PGP;*.GPG;*.ASC");
    static inline const QString FiltroSaveDialog = QStringLiteral("Archivo de Text (*.txt)|*.txt");
    static constexpr int AnchoCliente = 728;
    static constexpr int AltoCliente = 580;

    // Builds the controls and runs FormCreate. The data module DtmNmIcCrv
    // must exist; the form's connection is the host connection.
    explicit TFrmNmIcCrv(QWidget* AOwner = nullptr);
    ~TFrmNmIcCrv() override;

    // ------------------------------------------------------------ controls (objectName = the name)
    QPushButton* BtnErrors;
    QTabWidget* PgeProceso;
    QWidget* TbsRegistros;
    QWidget* TbsProgreso;
    QLabel* lblSubProceso;
    QGroupBox* GroupBox1;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* LblNomEmpl;
    QLabel* LblEllapsed;
    QLabel* LblItemActual;
    TGauge* GgePorProc;
    QPushButton* BitBtnActualizar;
    QPushButton* btnCancelar;
    QTableView* DBGrdNmIcEnt;
    QLabel* pnlDescarga;
    QCheckBox* chkPgp;
    QGroupBox* GroupBox3;
    QLabel* Label1;
    QLineEdit* EdtFecInic;
    TZsFecha* ZsFecInic;
    QLabel* Label2;
    QLineEdit* EdtFecFina;
    TZsFecha* ZsFecFina;
    QLabel* Label5;
    QLineEdit* edPubKeyring;
    QPushButton* BitBtn2;
    QLineEdit* EdtNombrePubKeyring;
    QLabel* Label6;
    QLineEdit* edSecKeyring;
    QPushButton* BitBtn3;
    QLineEdit* EdtNombreSecKeyring;
    QLabel* Label7;
    QLineEdit* EdtRuta;
    QPushButton* BitBtn1;
    QFrame* Panel1;
    QLabel* LblNroRegistros;
    TElPGPWriter* PGPWriter;
    TElPGPKeyring* PGPKeyringEncr;
    TElPGPKeyring* PGPKeyringSign;
    // "Firmar" in the "Proceso" menu, checkable: the sender's key signs each
    // message; starts as [Protección] Firmar of Textos.ini says (0: off).
    QAction* MnuFirmar;

    // ------------------------------------------------------------ operations
    void FormCreate(QObject* Sender) override;
    void EdtFecInicChange(QObject* Sender);
    void EdtFecFinaChange(QObject* Sender);
    // Key filter of both date boxes: true when the key is dropped.
    bool EdtFecInicKeyPress(QObject* Sender, QChar& Key);
    void ZsFecInicMouseDown(QObject* Sender);
    void ZsFecFinaMouseDown(QObject* Sender);
    void ZsFecInicClick(QObject* Sender);
    void ZsFecFinaClick(QObject* Sender);
    void ZSDBQbe1SetupParametros(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void EdtRutaKeyPress(QObject* Sender, QChar& Key);
    void BitBtnAceptaClick(QObject* Sender);
    void OnBeforeProceso(QObject* Sender);
    void OnTerminateProceso(QObject* Sender, bool pBoError, bool pBoCancelado);
    void BitBtnActualizarClick(QObject* Sender);
    void btnCancelarClick(QObject* Sender);
    void BtnErrorsClick(QObject* Sender);
    void cmbEmpresaChange(QObject* Sender) override;
    QString getRutaArchivos(bool pAbreDlg);
    void EnabledTabProgreso(bool pEnProceso);
    QString CodiUsua() const;
    void ValidarDatos();
    void DescargarArchivos();
    void EncriptarArchivos();

    // Output protection.
    void BitBtn2Click(QObject* Sender);
    void BitBtn3Click(QObject* Sender);
    void edPubKeyringKeyPress(QObject* Sender, QChar& Key);
    void edSecKeyringKeyPress(QObject* Sender, QChar& Key);
    void edPubKeyringChange(QObject* Sender);
    void edSecKeyringChange(QObject* Sender);
    QString DescripcionLlave(TElPGPKeyring* pKeyring, bool pPublica);
    void chkPgpClick(QObject* Sender);
    void PGPWriterKeyPassphrase(QObject* Sender, TPGPSecretKey* Key, QString& Passphrase, bool& Cancel);
    void MnuFirmarClick(QObject* Sender);
    bool Firmar() const { return FFirmar; }

    // The process client (owned by the form).
    TovProcesoClient* govProceso() const { return FgovProceso; }
    QString RutaArchivos() const { return FRutaArchivos; }
    TDateTime FecInic() const { return gDtFecInic; }
    TDateTime FecFina() const { return gDtFecFina; }
    // The run's files, as the server listed them.
    QStringList ArchivosProducidos() const;
    // What the last run left in the destination folder, by name.
    QStringList ArchivosEscritos() const { return FArchivosEscritos; }
    // Why the last run failed, one text per reason (the shares', the
    // download's, the encryption's); also the screen's property
    // "MotivosError", for a host that follows the screen from outside.
    QStringList MotivosError() const { return FMotivosError; }
    // The last run's movements in error, from the errors it brought back.
    int MovimientosConError() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CrearControles();
    void ConectarEventos();
    void CambioFecha();
    void DarFechaAlSelector(QLineEdit* pEdit, TZsFecha* pSelector);
    void TomarFechaDelSelector(TZsFecha* pSelector, QLineEdit* pEdit);
    void ElegirKeyring(QLabel* pLabel, QLineEdit* pEdit);
    void CargarKeyring(TElPGPKeyring* pKeyring, const QString& pPublico, const QString& pSecreto);
    void ValidarKeyrings();
    // Where the download writes: the run's staging folder while encryption
    // is on (created here), the destination otherwise.
    QString CarpetaDescarga();
    // The run's error records into the data module's process errors.
    void ListarErroresEnReporte();
    QString TextoResultado(const QString& pEncabezado, const QStringList& pSinEncriptar) const;
    void LimpiarPreparacionesAnteriores();
    void CrearMenuFirmar();
    // With signing on: every sender key can sign, and the passphrase of a
    // protected one is asked for (once per run) and opens it.
    void ValidarFirma();
    void OlvidarFrasesDePaso();
    // Runs a handler as the platform runs an event: an exception ends it and
    // reaches the user in the error box.
    template <typename F>
    void Evento(F&& f);

    QString FRutaArchivos;
    TDateTime gDtFecInic = 0;
    TDateTime gDtFecFina = 0;
    TovProcesoClient* FgovProceso = nullptr;
    TDataSetModel* FModeloGrid = nullptr;
    std::unique_ptr<TCarpetaPreparacion> FPreparacion;
    QStringList FArchivosEscritos;
    QStringList FMotivosError;
    bool FFirmar = false;
    // The run's passphrases by the fingerprint of the key they open; wiped
    // when its files are written and before the next run.
    QHash<QString, QString> FFrasesDePaso;
};

// The text's lines, split at CR, LF or CR LF as a text-line list reads
// them, each followed by CR LF (the last one too).
QString LineasConCrLf(const QString& pTexto);

// A name from the server that may become a file of the folder: one plain
// file name (not empty, no separator, drive or control character, no
// leading "."); and the error text for one that is not.
bool EsNombreArchivoSimple(const QString& pNombre);
QString MensajeNombreNoValido(const QString& pNombre);
// The name as it can be shown in a message: control characters as "?".
QString NombreVisible(const QString& pNombre);

// The screen of the loaded plug-in; null while none exists.
extern TFrmNmIcCrv* FrmNmIcCrv;
