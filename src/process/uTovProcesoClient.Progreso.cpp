// The progress glue: the caller's own controls or the client's progress
// form, and the polls of the server's progress.
#include "process/uTovProcesoClient.h"

#include "process/UEstProc.h"
#include "process/ufrmTovProgreso.h"

#include <QVBoxLayout>

// Chooses which controls show a run's progress and triggers the polls that fill them.
// setBarraProgreso takes the caller's gauge and labels, which switches the internal form off for
// ShowBarraDeProgreso. The polling methods identify the run by company code, session and start
// time, so they depend on FDtHorInic, which Inicializar sets back to 0.
TovProcesoClient* TovProcesoClient::setBarraProgreso(TGauge* pBarra, int32_t pInCantReg, QLabel* pLblInformacion,
                                                     QLabel* pLblTiempo, QLabel* pLblItemActual,
                                                     QLabel* plblSubProceso)
{
    FBarra = pBarra;
    FInCantReg = pInCantReg;
    FLblInformacion = pLblInformacion;
    fLblTiempo = pLblTiempo;
    FLblItemActual = pLblItemActual;
    FlblSubProceso = plblSubProceso;
    // While this is false, ShowBarraDeProgreso returns at once, for closing as well as for
    // showing.
    FEsBarraProgresoInterna = false;
    return this;
}

void TovProcesoClient::ShowBarraDeProgreso(QWidget* pParent, bool pShow)
{
    if (!FEsBarraProgresoInterna)
        return;
    if (!pShow) {
        FovfrmProgreso->close();
        return;
    }
    // A form already on screen keeps its parent and modality, whatever pParent says now.
    if (FovfrmProgreso->isVisible())
        return;
    if (pParent) {
        FovfrmProgreso->setWindowModality(Qt::NonModal);
        // Qt::Widget makes the form an embedded child instead of a window. setParent also hides a
        // widget, so show() has to follow.
        FovfrmProgreso->setParent(pParent, Qt::Widget);
        // A parent with a layout keeps it and gets the form appended; a bare one gets a layout
        // without margins, so the form can fill it.
        if (!pParent->layout()) {
            auto* lay = new QVBoxLayout(pParent);
            lay->setContentsMargins(0, 0, 0, 0);
        }
        pParent->layout()->addWidget(FovfrmProgreso);
        FovfrmProgreso->show();
    } else {
        // Modal over the application, without holding up the caller: the
        // run goes on behind it.
        FovfrmProgreso->setParent(nullptr, Qt::Window);
        FovfrmProgreso->setWindowModality(Qt::ApplicationModal);
        FovfrmProgreso->show();
    }
}

void TovProcesoClient::ActualizarEstado()
{
    if (!gEstTimer)
        return;
    RefrescarEstado(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, nullptr, FDtHorInic,
                    gEstTimer->FLblItemActual, gEstTimer->FLblTiempo, gEstTimer->FLblInfo, gEstTimer->FBarra);
}

void TovProcesoClient::ConsultarEstadoCada(int32_t pSegundos)
{
    // ProgramarEstado is given milliseconds: 5 seconds are passed as 5000.
    ProgramarEstado(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, FDtHorInic, pSegundos * 1000);
}

void TovProcesoClient::ActualizarEstadoFinal()
{
    ConsultarEstadoFinal(FDcomCnctionBASE, int16_t(InCodiEmpr()), FInSessionID, FDtHorInic);
}
