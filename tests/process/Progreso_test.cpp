// Progress display, the internal progress form and the information window,
// on the offscreen platform.
#include "framework/Ugnproce.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"
#include "process/UEstProc.h"
#include "process/UINFOP50.h"
#include "process/ufrmTovProgreso.h"
#include "process/uTovProcesoClient.h"
#include "support/TempUserFolders.h"


#include <gtest/gtest.h>

namespace {

// The timer behind gEstTimer is global and outlives a test, while the labels and gauge given to it
// are locals of that test, so the polling is stopped after each one.
class ProgresoTest : public TempUserFolders {
protected:
    void TearDown() override
    {
        DetenerEstado();
        TempUserFolders::TearDown();
    }
};

TEST_F(ProgresoTest, IniciarEstadoPreparesTheDisplay)
{
    TGauge barra;
    QLabel info(QStringLiteral("x")), item, tiempo, sub;
    IniciarEstado(&barra, 40, &info, true, &sub, &item, &tiempo);
    ASSERT_NE(gEstTimer, nullptr);
    EXPECT_EQ(tiempo.text(), QStringLiteral("0D:0H:0M:0S"));
    EXPECT_EQ(item.text(), QStringLiteral("0 de 40"));
    EXPECT_TRUE(info.text().isEmpty());
    EXPECT_EQ(sub.text(), QStringLiteral("Procesando..."));
    EXPECT_EQ(barra.MaxValue(), 40);
    EXPECT_EQ(barra.Progress(), 0);
    EXPECT_EQ(barra.ForeColor(), QColor(0, 255, 0));
    // Two passes of 255 colour levels are spread over the 40 records: 510 / 40 = 12.75 per step.
    EXPECT_DOUBLE_EQ(gEstTimer->FColor.FPasosDeColor, 12.75);
    // Preparing the display does not start the polling. The interval is in milliseconds, just
    // under 20 seconds.
    EXPECT_FALSE(gEstTimer->FTimer->isActive());
    EXPECT_EQ(gEstTimer->FTimer->interval(), 19980);
}

// Each Aplicar moves one colour channel by 510 / Cantidad, here 25.5, and the colour is cut to
// whole numbers. Early in the run red rises: 3 steps give 76.5, shown as 76, and 10 give 255. Late
// in the run green falls instead: at 15 of 20, 4 steps take 102 off 255 and leave 153. Twelve
// steps would take 306, so green stops at 0. With a count of 0 the bar stays green.
TEST_F(ProgresoTest, TheColourRule)
{
    struct Caso {
        int Cantidad;
        int Progreso;
        int Pasos;
        QColor Color;
    };
    for (const Caso& k : {Caso{20, 1, 10, QColor(255, 255, 0)}, Caso{20, 1, 3, QColor(76, 255, 0)},
                          Caso{20, 15, 4, QColor(0, 153, 0)}, Caso{20, 20, 12, QColor(0, 0, 0)},
                          Caso{0, 0, 5, QColor(0, 255, 0)}}) {
        TGauge barra;
        barra.SetMaxValue(k.Cantidad);
        barra.SetProgress(k.Progreso);
        TColorAvance c;
        c.Iniciar(k.Cantidad);
        for (int i = 0; i < k.Pasos; ++i)
            c.Aplicar(&barra);
        EXPECT_EQ(barra.ForeColor(), k.Color) << k.Cantidad << "/" << k.Progreso << " x" << k.Pasos;
    }
}

// Local mode reads a progress row given by its user.
class ProgresoLocalTest : public ProgresoTest {
protected:
    // The row lives in gEstTimer's own data set, so IniciarEstado has to run first. The first call
    // defines the fields and appends the row; later calls edit it, so the data set keeps a single
    // row.
    void Fila(double codEmpl, int total, int hechos, const QString& des)
    {
        TClientDataSet* ds = gEstTimer->FKdsGnRgpro;
        if (!ds->Active()) {
            ds->FieldDefs().Add(QStringLiteral("COD_EMPL"), ftFloat);
            ds->FieldDefs().Add(QStringLiteral("NOM_EMPL"), ftString, 40);
            ds->FieldDefs().Add(QStringLiteral("NUM_RGPR"), ftInteger);
            ds->FieldDefs().Add(QStringLiteral("DES_RGPR"), ftString, 40);
            ds->FieldDefs().Add(QStringLiteral("NRO_REGI"), ftInteger);
            ds->CreateDataSet();
            ds->Append();
        } else {
            ds->Edit();
        }
        ds->FieldByName(QStringLiteral("COD_EMPL"))->SetAsFloat(codEmpl);
        // The spaces around the name are there to be trimmed: the label must read "1000123 PEREZ
        // ANA".
        ds->FieldByName(QStringLiteral("NOM_EMPL"))->SetAsString(QStringLiteral(" PEREZ ANA "));
        ds->FieldByName(QStringLiteral("NUM_RGPR"))->SetAsInteger(total);
        ds->FieldByName(QStringLiteral("DES_RGPR"))->SetAsString(des);
        ds->FieldByName(QStringLiteral("NRO_REGI"))->SetAsInteger(hechos);
        ds->Post();
    }
};

TEST_F(ProgresoLocalTest, ARowUpdatesTheDisplayAndARowWithoutEmployeeChangesNothing)
{
    TGauge barra;
    QLabel info, item, sub;
    IniciarEstado(&barra, 40, &info, true, &sub, &item, nullptr);
    // With employee code 0 the row's 250 and 30 are ignored and the display keeps the 40 from
    // IniciarEstado.
    Fila(0, 250, 30, QStringLiteral("Nomina"));
    gEstTimer->ActEstado();
    EXPECT_EQ(item.text(), QStringLiteral("0 de 40"));
    EXPECT_EQ(barra.MaxValue(), 40);
    Fila(1000123, 250, 30, QStringLiteral("  Nomina  "));
    gEstTimer->ActEstado();
    EXPECT_EQ(info.text(), QStringLiteral("1000123 PEREZ ANA"));
    EXPECT_EQ(barra.MaxValue(), 250);
    EXPECT_EQ(barra.Progress(), 30);
    EXPECT_EQ(item.text(), QStringLiteral("30 de 250"));
    EXPECT_EQ(sub.text(), QStringLiteral("Nomina"));
    EXPECT_DOUBLE_EQ(gEstTimer->FCodEmpl, 1000123);
}

TEST_F(ProgresoTest, ActualizarEstadoBeforeAnyRunDoesNothing)
{
    ResetSessionGlobals();
    gStCodiEmpr = QStringLiteral("1");
    TovProcesoClient c(nullptr, ConexionHost());
    // The ASSERT that follows expects the global to read null once the object is deleted, which a
    // plain pointer would not do. TearDown then calls DetenerEstado in this state too.
    delete gEstTimer; // as before the module's first run
    ASSERT_EQ(gEstTimer, nullptr);
    c.ActualizarEstado();
    EXPECT_EQ(gEstTimer, nullptr);
}

TEST_F(ProgresoTest, TheInternalProgressFormLayoutAndButtons)
{
    ResetSessionGlobals();
    gStCodiEmpr = QStringLiteral("1");
    TfrmTovProgreso sinProceso(nullptr, nullptr);
    sinProceso.BitBtn1Click(); // no process: nothing
    sinProceso.BitBtnActualizarClick();
    EXPECT_EQ(sinProceso.windowTitle(), QStringLiteral("Progreso"));
    EXPECT_EQ(sinProceso.size(), QSize(641, 155));
    struct Control {
        const char* Nombre;
        QString Texto;
        bool Visible;
    };
    // Child widgets report isVisible() only once their window is shown, so the expected true
    // values need this.
    sinProceso.show();
    for (const Control& k : {Control{"Label2", QStringLiteral("Último Registro Procesado:"), true},
                             Control{"LblNomEmpl", QStringLiteral("Último Empleado"), true},
                             Control{"Label3", QStringLiteral("Tiempo Transcurrido:"), true},
                             Control{"LblItemActual", QStringLiteral("0 de 0"), true},
                             Control{"lblSubProceso", QStringLiteral("Sub Proceso..."), false},
                             Control{"Label1", QStringLiteral("Tiempo Restante:"), false},
                             Control{"lblTiempoRestante", QStringLiteral("TiempoRestante"), false}}) {
        auto* l = sinProceso.findChild<QLabel*>(QString::fromLatin1(k.Nombre));
        ASSERT_NE(l, nullptr) << k.Nombre;
        EXPECT_EQ(l->text(), k.Texto) << k.Nombre;
        EXPECT_EQ(l->isVisible(), k.Visible) << k.Nombre;
    }
    EXPECT_EQ(sinProceso.findChild<QPushButton*>(QStringLiteral("BitBtnActualizar"))->text(),
              QStringLiteral("Actualizar"));
    EXPECT_EQ(sinProceso.findChild<QPushButton*>(QStringLiteral("BitBtn1"))->text(), QStringLiteral("Cancelar"));
    auto* g = sinProceso.findChild<TGauge*>(QStringLiteral("GgePorProc"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->geometry(), QRect(17, 67, 586, 14));
    // QRect::right() is left + width - 1, hence the + 1. The label ends at 603, the same edge as
    // the gauge: 17 + 586.
    EXPECT_EQ(sinProceso.LblItemActual->geometry().right() + 1, 603);

    // "Cancelar" on the client's own form asks its process to cancel.
    TovProcesoClient c(nullptr, ConexionHost());
    c.SetDebugMode(true);
    c.frmProgreso()->BitBtn1->click();
    EXPECT_TRUE(c.ovLog()->GetLog().contains(QStringLiteral("Solicita Cancelación: 0")));
}

// The checks form one sequence on a single form: error count, position and stop state carry over,
// so moving a block changes what later ones must expect.
TEST(InfoP50, LayoutAndTexts)
{
    TFrmInfoP50 f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Información del Proceso"));
    EXPECT_EQ(f.size(), QSize(507, 181));
    f.Inicializar(10, true);
    EXPECT_EQ(f.LItemActual->text(), QStringLiteral("0 de 10"));
    EXPECT_EQ(f.LUltimoTiempo->text(), QStringLiteral("00m:00s:00ms"));
    EXPECT_EQ(f.LTiempoTranscurrido->text(), QStringLiteral("0h:00m:00s"));
    EXPECT_FALSE(f.BSalir->isEnabled());
    EXPECT_TRUE(f.BDetenerProceso->isEnabled());
    EXPECT_TRUE(f.ContinuarProceso());
    for (const char* n : {"PSuperior", "GBTiempos", "PSuperior1", "PInferior1", "PInferior"})
        EXPECT_NE(f.findChild<QWidget*>(QString::fromLatin1(n)), nullptr) << n;
    EXPECT_EQ(f.SBVerDetalles->text(), QStringLiteral("&Ver Detalles"));
    EXPECT_EQ(f.BDetenerProceso->text(), QStringLiteral("Detener Proceso"));
    EXPECT_EQ(f.BSalir->text(), QStringLiteral("&Salir"));
    EXPECT_EQ(f.GBTiempos->title(), QStringLiteral(" Estadísticas "));

    f.EmpleadoActual(1000123.0L, QStringLiteral("PEREZ ANA"));
    EXPECT_EQ(f.LNombreItemActual->text(), QStringLiteral("1000123   PEREZ ANA"));
    EXPECT_EQ(f.LItemActual->text(), QStringLiteral("1 de 10"));
    // An error is shown with the current employee in front and raises the counter; only the last
    // text stays. An empty text clears the label without being counted, so the total remains 2.
    f.UltimoError(QStringLiteral("sin cuenta"));
    f.UltimoError(QStringLiteral("otra"));
    EXPECT_EQ(f.LUltimoError->text(), QStringLiteral("1000123   PEREZ ANA: otra"));
    EXPECT_EQ(f.LNumeroDeErroresProducidos->text(), QStringLiteral("2"));
    f.UltimoError(QString());
    EXPECT_TRUE(f.LUltimoError->text().isEmpty());
    EXPECT_EQ(f.NumeroDeErroresProducidos(), 2);
    f.ItemActualTerminado();
    EXPECT_EQ(f.GBarraDeAvance->Progress(), 1);
    f.NombreItemActual(QStringLiteral("B"), 7);
    EXPECT_EQ(f.LItemActual->text(), QStringLiteral("7 de 10"));

    f.MensajeDelProceso(QStringLiteral("Calculando"));
    EXPECT_EQ(f.LMensajeDelProceso->text(), QStringLiteral("Calculando"));
    // Once a stop is asked for, its message stands: neither the later MensajeDelProceso nor
    // Finalizar replaces it.
    f.BDetenerProcesoClick();
    EXPECT_FALSE(f.ContinuarProceso());
    f.MensajeDelProceso(QStringLiteral("otra cosa"));
    f.Finalizar();
    EXPECT_EQ(f.LMensajeDelProceso->text(), QStringLiteral("DETENIENDO EL PROCESO..."));
    EXPECT_TRUE(f.BSalir->isEnabled());
    EXPECT_FALSE(f.BDetenerProceso->isEnabled());
    EXPECT_EQ(f.GBarraDeAvance->ForeColor(), QColor(0, 0, 255));

    // Details hidden and shown again.
    const int alto = f.height();
    // Hiding takes 89 + 26 = 115 pixels off the window, and 26 off the times box, from 60 to 34.
    // The second click must give back the same amounts, or the form would change size with each
    // pair of clicks.
    f.SBVerDetallesClick();
    EXPECT_FALSE(f.VerDetalles());
    EXPECT_FALSE(f.PSuperior->isVisible());
    EXPECT_EQ(f.height(), alto - 89 - 26);
    EXPECT_EQ(f.GBTiempos->height(), 60 - 26);
    f.SBVerDetallesClick();
    EXPECT_EQ(f.height(), alto);
    EXPECT_EQ(f.GBTiempos->height(), 60);
}

// The last-item text has no hours and drops them: 3723.5 s is 1 h 2 min 3.5 s and reads
// 2m:3s:500ms, while the elapsed text reads 1h:02m:03s. Only the elapsed text pads minutes and
// seconds to two digits, and it leaves out the milliseconds.
TEST(InfoP50, TimingTexts)
{
    struct Caso {
        double Segundos;
        QString Ultimo, Transcurrido;
    };
    for (const Caso& k : {Caso{65.25, QStringLiteral("1m:5s:250ms"), QStringLiteral("0h:01m:05s")},
                          Caso{0, QStringLiteral("0m:0s:0ms"), QStringLiteral("0h:00m:00s")},
                          Caso{3723.5, QStringLiteral("2m:3s:500ms"), QStringLiteral("1h:02m:03s")}}) {
        // TDateTime counts in days, so the seconds are divided by the 86400 of a day.
        const TDateTime d = k.Segundos / 86400.0;
        EXPECT_EQ(TFrmInfoP50::TextoUltimoTiempo(d), k.Ultimo);
        EXPECT_EQ(TFrmInfoP50::TextoTiempoTranscurrido(d), k.Transcurrido);
    }
}

} // namespace
