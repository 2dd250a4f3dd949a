// The run: starting it, run mode, its end with the download, the encryption
// and the outcome, and the error report.
#include "screen/UNmIcCrv.h"

#include "diagnostics/uTovDevLog.h"
#include "framework/TZsFecha.h"
#include "framework/Ugnproce.h"
#include "genlib/UGnLibre.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/Shell.h"
#include "platform/ShownTexts.h"
#include "process/uTovProcesoClient.h"
#include "screen/CarpetaPreparacion.h"
#include "screen/DNmIcCrv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>

namespace {

void MostrarAhora(QLabel* pLabel, const QString& pTexto)
{
    // Handling pending events lets the label repaint before the blocking work that follows. User
    // input is handled too, so callers need the form still in run mode, as it is in
    // OnTerminateProceso.
    ShowText(pLabel, pTexto);
    QCoreApplication::processEvents();
}

// The file number a server's error record names in its parameters
// ("REG_ERRO=n"); 0 when it names none.
int ArchivoDelError(const QString& pParametros)
{
    // The name must stand at the start or after a semicolon, comma or blank: "A=5;REG_ERRO=2"
    // gives 2, while "XREG_ERRO=2" gives 0. A number too large for an int also gives 0, since
    // toInt fails.
    static const QRegularExpression numero(QStringLiteral("(?:^|[;,\\s])REG_ERRO=(\\d+)"));
    const QRegularExpressionMatch m = numero.match(pParametros);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString Lista(const QStringList& pNombres)
{
    return pNombres.isEmpty() ? QStringLiteral("ninguno") : pNombres.join(QStringLiteral(", "));
}

} // namespace

void TFrmNmIcCrv::BitBtnAceptaClick(QObject* /*Sender*/)
{
    // Comes before anything is touched, so an exception raised by the check leaves the previous
    // run's log and the buttons as they were.
    ValidarDatos();
    FgovProceso->ovLog()->Clear(true);
    btnCancelar->setVisible(FgovProceso->DebugMode());
    BtnErrors->setEnabled(false);
    SClientDataSet* qry = DtmNmIcCrv->QryNmIcCrv;
    // The query is handed over along with its present row count, so it must still be open here;
    // OnTerminateProceso closes it at the end of the run.
    FgovProceso->Init()
        ->setConsulta(qry, QString())
        ->setBarraProgreso(GgePorProc, qry->RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual, lblSubProceso);
    // The run takes the dates as its own parameters, and they are logged before Procesar starts.
    FgovProceso->ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(gDtFecInic))
        ->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(gDtFecFina));
    FgovProceso->ovParamsToLog();
    FgovProceso->Procesar();
}

void TFrmNmIcCrv::OnBeforeProceso(QObject* /*Sender*/)
{
    EnabledTabProgreso(true);
    // The progress moves by itself, without waiting for "Actualizar".
    FgovProceso->ConsultarEstadoCada(SegundosEntreConsultas);
}

void TFrmNmIcCrv::EnabledTabProgreso(bool pEnProceso)
{
    // The same method enters and leaves run mode, so a control disabled for the run must be given
    // back here as well.
    PgeProceso->setCurrentWidget(pEnProceso ? TbsProgreso : TbsRegistros);
    const bool habilitado = !pEnProceso;
    ZSDBQbe1->setEnabled(habilitado);
    // The notes are reached through the first menu, disabled below.
    // The host form's accept and close buttons and its company selector: a
    // second run must not start, nor the form close, while one runs.
    BitBtnAcepta->setEnabled(habilitado);
    BitBtnCancela->setEnabled(habilitado);
    cmbEmpresa->setEnabled(habilitado);
    // Every input that feeds the run stays as the run took it.
    for (QWidget* w :
         std::initializer_list<QWidget*>{EdtFecInic, ZsFecInic, EdtFecFina, ZsFecFina, EdtRuta, BitBtn1, chkPgp})
        w->setEnabled(habilitado);
    // The key inputs are forced off during a run, but afterwards they are not simply enabled:
    // chkPgpClick is called to settle them, as after a click on the box.
    if (pEnProceso) {
        for (QWidget* w : std::initializer_list<QWidget*>{edPubKeyring, edSecKeyring, BitBtn2, BitBtn3})
            w->setEnabled(false);
    } else {
        chkPgpClick(chkPgp);
    }
    // Enabled in both modes: it serves during the run, and OnTerminateProceso switches it off just
    // before its last query of the progress.
    BitBtnActualizar->setEnabled(true);
    const QList<QAction*> menus = MnMnuPrincipal->actions();
    // Only the first two menus follow run mode; the size test covers a menu bar with fewer.
    for (int i = 0; i < 2 && i < menus.size(); ++i)
        menus.at(i)->setEnabled(habilitado);
    DBGrdNmIcEnt->setEnabled(habilitado);
}

void TFrmNmIcCrv::OnTerminateProceso(QObject* /*Sender*/, bool pBoError, bool pBoCancelado)
{
    // A local copy, because a failed download or encryption turns a run that ended well into one
    // with errors.
    bool error = pBoError;
    // The results of the previous run are dropped before anything is added. Resetting FPreparacion
    // here makes CarpetaDescarga create a new staging folder.
    FArchivosEscritos.clear();
    FMotivosError.clear();
    FPreparacion.reset();
    // The gauge shows where the run ended, not the last periodic poll; a
    // poll that fails here changes nothing of the run.
    BitBtnActualizar->setEnabled(false);
    try {
        FgovProceso->ActualizarEstadoFinal();
    } catch (const Exception& e) {
        FgovProceso->ovLog()->Add(QStringLiteral("Consulta final del progreso: ") + e.Message());
    }
    // Each line of the error text that isn't blank becomes one reason: "a\r\n\r\nb" gives "a" and
    // "b".
    for (const QString& motivo : FgovProceso->StError().split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        if (!Trim(motivo).isEmpty())
            FMotivosError << Trim(motivo);
    // Saved now so that the log of the run is kept whatever happens in the download; it is saved
    // again below with what the later steps add.
    FgovProceso->ovLog()->GuardarLog(gStNombProg);
    // Closing fires AfterClose, which sets the row count on the screen to zero.
    DtmNmIcCrv->QryNmIcCrv->Close();
    MostrarAhora(lblSubProceso, QStringLiteral("Descargando Archivos..."));
    bool entregado = true;
    // `entregado` is kept apart from `error`: a run may report errors and still deliver its files,
    // and only a failure in the download or the encryption clears it.
    auto fallo = [&](const QString& mensaje) {
        FgovProceso->GrabarError(mensaje);
        FMotivosError << mensaje;
        error = true;
        entregado = false;
    };
    try {
        // An exception in the download skips the encryption, so a partly downloaded set is not
        // encrypted.
        DescargarArchivos();
        MostrarAhora(lblSubProceso, QStringLiteral("Encriptando Archivos..."));
        EncriptarArchivos();
    } catch (const Exception& e) {
        fallo(e.Message());
    } catch (const std::exception& e) {
        fallo(QString::fromLocal8Bit(e.what()));
    }
    // What could not be encrypted stays in the staging folder, never among
    // the destination's files.
    QStringList sinEncriptar;
    if (FPreparacion) {
        // Whatever still lies in the staging folder at this point was not encrypted. Of those
        // files, only the ones this run produced are reported to the user.
        const QStringList preparados = FPreparacion->Archivos();
        for (const QString& nombre : ArchivosProducidos())
            if (preparados.contains(nombre))
                sinEncriptar << nombre;
        // An empty staging folder is removed at once; one that still holds files is kept, and the
        // result text gives its path.
        if (preparados.isEmpty())
            FPreparacion->Retirar();
    }
    // Staging folders of earlier runs go only after a full delivery. The call comes before the
    // last GuardarLog, so the lines it logs are saved too.
    if (entregado && sinEncriptar.isEmpty())
        LimpiarPreparacionesAnteriores();
    setProperty("MotivosError", FMotivosError);
    EnabledTabProgreso(false);
    // The error flag of gDtmLibre enables the button even when the run itself is shown as
    // successful.
    BtnErrors->setEnabled(error || (FgovProceso->gDtmLibre() && FgovProceso->gDtmLibre()->gBoIndErro));
    ListarErroresEnReporte();
    FgovProceso->ovLog()->GuardarLog(gStNombProg);

    const QString tiempo = QStringLiteral("Tiempo de Ejecución: ") + FgovProceso->TimeEllapsed();
    // A cancelled run with errors gets the full result text, a cancelled one without them just the
    // short notice. The destination folder is opened only after a run with neither.
    if (pBoCancelado && error) {
        Dialogs().ShowMessage(TextoResultado(QStringLiteral("Proceso Cancelado.\r") + tiempo + QStringLiteral("\r")
                                                 + FgovProceso->StError(),
                                             sinEncriptar));
    } else if (pBoCancelado) {
        Dialogs().ShowMessage(QStringLiteral("Proceso Cancelado."));
    } else if (error) {
        Dialogs().MessageBox(TextoResultado(QStringLiteral("Proceso terminado con errores.\r") + tiempo, sinEncriptar),
                             NotasZentar->TituloForma(), TMsgDlgType::mtError, mbOK);
    } else {
        Dialogs().MessageBox(TextoResultado(QStringLiteral("Proceso terminado Exitosamente\r") + tiempo, sinEncriptar),
                             NotasZentar->TituloForma(), TMsgDlgType::mtInformation, mbOK);
        Shell().OpenDocument(FRutaArchivos, TShowWindow::Normal);
    }
    // The staging folder's lock goes with the run: a later run may clean up.
    FPreparacion.reset();
    FgovProceso->ovLog()->ShowLog();
}

QString TFrmNmIcCrv::TextoResultado(const QString& pEncabezado, const QStringList& pSinEncriptar) const
{
    QString texto = pEncabezado;
    // The heading may end with the server's error text, which can bring its own line break; a CR
    // is added only if none is there, so no blank line appears.
    if (!texto.endsWith(u'\r') && !texto.endsWith(u'\n'))
        texto += u'\r';
    const int enError = MovimientosConError();
    texto += QStringLiteral("Movimientos con error: %1\r").arg(enError);
    texto += QStringLiteral("Carpeta de destino: %1\r").arg(FRutaArchivos);
    texto += QStringLiteral("Archivos escritos: %1").arg(Lista(FArchivosEscritos));
    // Reads the path from FPreparacion, so the text must be built before OnTerminateProceso
    // releases it; otherwise the path comes out empty.
    if (!pSinEncriptar.isEmpty())
        texto += QStringLiteral("\rArchivos sin encriptar, guardados en %1: %2")
                     .arg(FPreparacion ? FPreparacion->Ruta() : QString(), Lista(pSinEncriptar));
    if (!FMotivosError.isEmpty())
        texto += QStringLiteral("\rMotivos:\r") + FMotivosError.join(u'\r');
    // The hint about the button is given only when there are counted movements or reasons to look
    // up.
    if (enError > 0 || !FMotivosError.isEmpty())
        texto += QStringLiteral("\rLos errores se consultan con el botón \"Errores\".");
    return texto;
}

int TFrmNmIcCrv::MovimientosConError() const
{
    TClientDataSet* errores = FgovProceso->ovLog()->ovLogErrores()->cdsErrores();
    // A log that is missing, closed or without the two fields counts as no errors instead of
    // raising.
    if (!errores || !errores->Active())
        return 0;
    const TField* tipo = errores->FindField(TovLogErrores::CampoTipo);
    const TField* entorno = errores->FindField(TovLogErrores::CampoEntorno);
    if (!tipo || !entorno)
        return 0;
    int n = 0;
    // A row counts only if it is of the error type and its environment, once trimmed, is SRV;
    // errors logged elsewhere are left out of the movement count.
    for (int i = 0; i < errores->RecordCount(); ++i)
        if (VarToStr(tipo->ValueAt(i)) == TovLogErrores::TipoError && Trim(VarToStr(entorno->ValueAt(i))) == u"SRV")
            ++n;
    return n;
}

void TFrmNmIcCrv::ListarErroresEnReporte()
{
    if (!DtmNmIcCrv)
        return;
    // The report shows the last run's errors.
    DtmNmIcCrv->cdsProcErrors->EmptyDataSet();
    TClientDataSet* errores = FgovProceso->ovLog()->ovLogErrores()->cdsErrores();
    if (!errores || !errores->Active())
        return;
    const TField* tipo = errores->FindField(TovLogErrores::CampoTipo);
    const TField* mensaje = errores->FindField(TovLogErrores::CampoMensaje);
    const TField* clave = errores->FindField(TovLogErrores::CampoClave);
    const TField* parametros = errores->FindField(TovLogErrores::CampoParametros);
    // Type and message are required. Without the key field the text gets no suffix, and without
    // the parameters field the error goes under file 0.
    if (!tipo || !mensaje)
        return;
    for (int i = 0; i < errores->RecordCount(); ++i) {
        if (VarToStr(tipo->ValueAt(i)) != TovLogErrores::TipoError)
            continue;
        QString texto = VarToStr(mensaje->ValueAt(i));
        const QString llave = clave ? Trim(VarToStr(clave->ValueAt(i))) : QString();
        // The key is added in brackets, so the message "Cuenta errada" with key 123 is listed as
        // "Cuenta errada (123)".
        if (!llave.isEmpty())
            texto += QStringLiteral(" (") + llave + u')';
        DtmNmIcCrv->RepProcError(parametros ? ArchivoDelError(VarToStr(parametros->ValueAt(i))) : 0, texto, true);
    }
}

void TFrmNmIcCrv::LimpiarPreparacionesAnteriores()
{
    // Without a destination folder there is nowhere to look for old staging folders.
    if (FRutaArchivos.isEmpty())
        return;
    for (const QString& carpeta : TCarpetaPreparacion::RetirarAnteriores(FRutaArchivos)) {
        const QString texto = QStringLiteral("Se eliminó la carpeta de preparación de una ejecución anterior: ")
            + carpeta;
        // Each removed folder is noted twice, as an ordinary log line and as a warning.
        FgovProceso->ovLog()->Add(texto);
        FgovProceso->ovLog()->AddWarning(texto);
    }
}

void TFrmNmIcCrv::BitBtnActualizarClick(QObject* /*Sender*/) { FgovProceso->ActualizarEstado(); }

void TFrmNmIcCrv::btnCancelarClick(QObject* /*Sender*/) { FgovProceso->SolicitarCancelacion(); }

void TFrmNmIcCrv::BtnErrorsClick(QObject* /*Sender*/)
{
    // The title is set before the report is generated, since the call below is given only the
    // company query.
    FgovProceso->SetStTituloRpt(QStringLiteral("Reporte de Errores"));
    FgovProceso->GenerarReporteErrores(QryGnEmpre);
}
