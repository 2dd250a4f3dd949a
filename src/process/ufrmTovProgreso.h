// The process client's own progress form, used when the screen gives no
// gauge and labels of its own.
#pragma once

#include "platform/Gauges.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

class TovProcesoClient;

class TfrmTovProgreso : public QWidget {
    Q_OBJECT
public:
    // povProceso: the process served (may be null), not owned.
    TfrmTovProgreso(QObject* AOwner, TovProcesoClient* povProceso);

    void BitBtnActualizarClick();
    void BitBtn1Click();

    QGroupBox* GroupBox2;
    TGauge* GgePorProc;
    QLabel* Label2;
    QLabel* LblNomEmpl;
    QLabel* Label3;
    QLabel* LblEllapsed;
    QLabel* LblItemActual;
    QPushButton* BitBtnActualizar;
    QPushButton* BitBtn1;
    QLabel* lblSubProceso;
    QLabel* Label1;
    QLabel* lblTiempoRestante;
    TovProcesoClient* FgovProceso;
};
