// The run: starting it, run mode, its end with the download, the encryption
// and the outcome, and the error report.
#include "screen/UNmIcCrv.h"

#include "diagnostics/uTovDevLog.h"
#include "framework/Ugnproce.h"
#include "genlib/UGnLibre.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/Shell.h"
#include "process/uTovProcesoClient.h"
#include "screen/DNmIcCrv.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

namespace {

void MostrarAhora(QLabel* pLabel, const QString& pTexto)
{
    pLabel->setText(pTexto);
    QCoreApplication::processEvents();
}

} // namespace

void TFrmNmIcCrv::BitBtnAceptaClick(QObject* /*Sender*/)
{
    ValidarDatos();
    FgovProceso->ovLog()->Clear(true);
    btnCancelar->setVisible(FgovProceso->DebugMode());
    BtnErrors->setEnabled(false);
    SClientDataSet* qry = DtmNmIcCrv->QryNmIcCrv;
    FgovProceso->Init()
        ->setConsulta(qry, QString())
        ->setBarraProgreso(GgePorProc, qry->RecordCount(), LblNomEmpl, LblEllapsed, LblItemActual, lblSubProceso);
    FgovProceso->ovParams->SetParam(QStringLiteral("gDtFecInic"), Variant::FromDate(gDtFecInic))
        ->SetParam(QStringLiteral("gDtFecFina"), Variant::FromDate(gDtFecFina));
    FgovProceso->ovParamsToLog();
    FgovProceso->Procesar();
}

void TFrmNmIcCrv::OnBeforeProceso(QObject* /*Sender*/) { EnabledTabProgreso(true); }

void TFrmNmIcCrv::EnabledTabProgreso(bool pEnProceso)
{
    PgeProceso->setCurrentWidget(pEnProceso ? TbsProgreso : TbsRegistros);
    const bool habilitado = !pEnProceso;
    ZSDBQbe1->setEnabled(habilitado);
    // The notes are reached through the first menu, disabled below.
    // The host form's accept and close buttons and its company selector: a
    // second run must not start, nor the form close, while one runs.
    BitBtnAcepta->setEnabled(habilitado);
    BitBtnCancela->setEnabled(habilitado);
    cmbEmpresa->setEnabled(habilitado);
    const QList<QAction*> menus = MnMnuPrincipal->actions();
    for (int i = 0; i < 2 && i < menus.size(); ++i)
        menus.at(i)->setEnabled(habilitado);
    DBGrdNmIcEnt->setEnabled(habilitado);
}

void TFrmNmIcCrv::OnTerminateProceso(QObject* /*Sender*/, bool pBoError, bool pBoCancelado)
{
    bool error = pBoError;
    FgovProceso->ovLog()->GuardarLog(gStNombProg);
    DtmNmIcCrv->QryNmIcCrv->Close();
    MostrarAhora(lblSubProceso, QStringLiteral("Descargando Archivos..."));
    try {
        DescargarArchivos();
        MostrarAhora(lblSubProceso, QStringLiteral("Encriptando Archivos..."));
        EncriptarArchivos();
    } catch (const Exception& e) {
        FgovProceso->GrabarError(e.Message());
        error = true;
    } catch (const std::exception& e) {
        FgovProceso->GrabarError(QString::fromLocal8Bit(e.what()));
        error = true;
    }
    EnabledTabProgreso(false);
    BtnErrors->setEnabled(error || (FgovProceso->gDtmLibre() && FgovProceso->gDtmLibre()->gBoIndErro));

    const QString tiempo = QStringLiteral("Tiempo de Ejecución: ") + FgovProceso->TimeEllapsed();
    if (pBoCancelado && error) {
        Dialogs().ShowMessage(QStringLiteral("Proceso Cancelado.\r") + tiempo + QStringLiteral("\r") +
                              FgovProceso->StError());
    } else if (pBoCancelado) {
        Dialogs().ShowMessage(QStringLiteral("Proceso Cancelado."));
    } else if (error) {
        Dialogs().MessageDlg(QStringLiteral("Proceso terminado con errores.\r") + tiempo, TMsgDlgType::mtError, mbOK);
    } else {
        Dialogs().MessageDlg(QStringLiteral("Proceso terminado Exitosamente\r") + tiempo, TMsgDlgType::mtInformation,
                             mbOK);
        Shell().OpenDocument(FRutaArchivos, TShowWindow::Normal);
    }
    FgovProceso->ovLog()->ShowLog();
}

void TFrmNmIcCrv::BitBtnActualizarClick(QObject* /*Sender*/) { FgovProceso->ActualizarEstado(); }

void TFrmNmIcCrv::btnCancelarClick(QObject* /*Sender*/) { FgovProceso->SolicitarCancelacion(); }

void TFrmNmIcCrv::BtnErrorsClick(QObject* /*Sender*/)
{
    FgovProceso->SetStTituloRpt(QStringLiteral("Reporte de Errores"));
    FgovProceso->GenerarReporteErrores(QryGnEmpre);
}
