/*
 * Builds the client's own progress form in code, at fixed pixel positions, and passes its two
 * buttons on to the process client. Actualizar asks the client for a poll of the progress, and
 * Cancelar asks it to cancel. The form does no process work itself and holds a pointer to the
 * client, which creates it and deletes it.
 */
#include "process/ufrmTovProgreso.h"

#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "process/uTovProcesoClient.h"

#include <QFont>

namespace {

// The font is set before adjustSize because the size is computed from it. The label fits its first
// text only, so callers whose text will change give it a fixed width afterwards.
QLabel* Etiqueta(QWidget* padre, const char* nombre, const QString& texto, int x, int y, bool negrita)
{
    auto* l = new QLabel(texto, padre);
    l->setObjectName(QString::fromLatin1(nombre));
    if (negrita) {
        QFont f(QStringLiteral("Arial"));
        f.setPointSize(8);
        f.setBold(true);
        l->setFont(f);
    }
    l->move(x, y);
    l->adjustSize();
    return l;
}

} // namespace

TfrmTovProgreso::TfrmTovProgreso(QObject* /*AOwner*/, TovProcesoClient* povProceso)
    : QWidget(nullptr), FgovProceso(povProceso)
{
    // Freed by its process client; a widget's parent must be a widget, so
    // the owner is not the Qt parent.
    setObjectName(QStringLiteral("frmTovProgreso"));
    setWindowTitle(QStringLiteral("Progreso"));
    QFont fuente(QStringLiteral("Tahoma"));
    fuente.setPointSize(8);
    setFont(fuente);
    setFixedSize(641, 155);

    lblSubProceso = Etiqueta(this, "lblSubProceso", QStringLiteral("Sub Proceso..."), 16, 108, true);
    lblSubProceso->hide();

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 8, 620, 94);
    Label2 = Etiqueta(GroupBox2, "Label2", QStringLiteral("Último Registro Procesado:"), 17, 24, true);
    LblNomEmpl = Etiqueta(GroupBox2, "LblNomEmpl", QStringLiteral("Último Empleado"), 175, 24, false);
    // Room for names longer than the sample text: from 175 the label reaches 595, inside the group
    // box's width of 620.
    LblNomEmpl->setFixedWidth(420);
    Label3 = Etiqueta(GroupBox2, "Label3", QStringLiteral("Tiempo Transcurrido:"), 17, 44, true);
    LblEllapsed = Etiqueta(GroupBox2, "LblEllapsed", QString(), 175, 43, false);
    LblEllapsed->setFixedWidth(200);
    LblItemActual = Etiqueta(GroupBox2, "LblItemActual", QStringLiteral("0 de 0"), 403, 44, true);
    LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LblItemActual->setFixedWidth(200); // right edge at 603
    Label1 = Etiqueta(GroupBox2, "Label1", QStringLiteral("Tiempo Restante:"), 17, 64, true);
    // The remaining-time labels share their row with the gauge, which starts at y 67 against their
    // 64, so showing them would need the gauge moved.
    Label1->hide();
    lblTiempoRestante = Etiqueta(GroupBox2, "lblTiempoRestante", QStringLiteral("TiempoRestante"), 403, 64, false);
    lblTiempoRestante->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTiempoRestante->setFixedWidth(200);
    lblTiempoRestante->hide();
    GgePorProc = new TGauge(GroupBox2);
    GgePorProc->setObjectName(QStringLiteral("GgePorProc"));
    // Ends at 17 + 586 = 603, in line with the right edge of the item counter above it.
    GgePorProc->setGeometry(17, 67, 586, 14);
    GgePorProc->SetForeColor(QColor(0, 255, 0));
    // No total is known at construction, so the gauge starts with an empty range.
    GgePorProc->SetMaxValue(0);
    GgePorProc->SetProgress(0);

    BitBtnActualizar = new QPushButton(QStringLiteral("Actualizar"), this);
    BitBtnActualizar->setObjectName(QStringLiteral("BitBtnActualizar"));
    BitBtnActualizar->setGeometry(229, 111, 94, 29);
    BitBtn1 = new QPushButton(QStringLiteral("Cancelar"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(328, 111, 94, 29);
    // A failing poll is shown in the platform's error box, as any click's error.
    connect(BitBtnActualizar, &QPushButton::clicked, this, [this] {
        // Qt does not support exceptions that leave a slot and cross its event loop, so the error
        // has to be handled inside the lambda.
        try {
            BitBtnActualizarClick();
        } catch (const Exception& e) {
            Dialogs().ShowException(e.Message());
        }
    });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TfrmTovProgreso::BitBtnActualizarClick()
{
    if (FgovProceso)
        FgovProceso->ActualizarEstado();
}

void TfrmTovProgreso::BitBtn1Click()
{
    // The click leaves the form open; closing it is up to ShowBarraDeProgreso with pShow false.
    if (FgovProceso)
        FgovProceso->SolicitarCancelacion();
}
