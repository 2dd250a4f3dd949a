// The screen before a run: its opening state, the date entry, the folder and
// the checks of "Aceptar" in their order.
#include "ScreenFixture.h"
#include "support/GnuPGKeys.h"

#include "framework/TZSDBQbe.h"
#include "framework/TZsFecha.h"
#include "framework/Ugnproce.h"
#include "screen/DNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

namespace {

// Each test gets a new data module and screen, so the opening state can be relied on and no
// control set by one test reaches the next.
class ScreenTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        AbrirPantalla();
    }

    // Delivers the key straight to the widget and returns after it was handled, so neither focus
    // nor a visible window is needed. A QLineEdit inserts the event's text, not its key code,
    // which is why both are given.
    void Tecla(QWidget* w, Qt::Key key, const QString& text)
    {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &e);
    }

    SClientDataSet* Qry() { return Dtm().QryNmIcCrv; }
};

TEST_F(ScreenTest, OpensOnTheCurrentMonthWithEncryptionOnAndNothingListed)
{
    uint16_t y, m, d;
    DecodeDate(Date(), y, m, d);
    const QDate hoy = QDate::currentDate();
    // The expected bounds are the first and last day of the current month: in February 2024 they
    // would be 01/02/2024 and 29/02/2024.
    EXPECT_EQ(Frm().EdtFecInic->text(), QDate(y, m, 1).toString("dd/MM/yyyy"));
    EXPECT_EQ(Frm().EdtFecFina->text(), QDate(y, m, hoy.daysInMonth()).toString("dd/MM/yyyy"));
    EXPECT_TRUE(Frm().EdtRuta->text().isEmpty());
    EXPECT_TRUE(Frm().chkPgp->isChecked());
    EXPECT_EQ(Frm().PgeProceso->currentWidget(), Frm().TbsRegistros);
    // The window is not shown in this test, so isVisible() would be false for every control.
    // isVisibleTo asks whether the control would appear if the window did.
    EXPECT_FALSE(Frm().PgeProceso->tabBar()->isVisibleTo(&Frm()));
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 0");
    EXPECT_FALSE(Frm().BtnErrors->isEnabled());
    EXPECT_FALSE(Frm().btnCancelar->isVisibleTo(&Frm()));
    EXPECT_FALSE(Frm().pnlDescarga->isVisibleTo(&Frm()));
    EXPECT_EQ(Frm().windowTitle(), "GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina - Interfaz Contable CORVANTINA");
    EXPECT_EQ(Frm().size(), QSize(728, 580));
    EXPECT_EQ(gStNombProg, "ZNmIccrv");
    EXPECT_EQ(Frm().NotasZentar->TituloForma(), "Interfaz Contable Corvantina");
    EXPECT_EQ(Frm().NotasZentar->NombreForma(), "FrmNmIcCrv");
    EXPECT_EQ(Frm().ZSDBQbe1->Dataset(), Qry());

    // Every control by name, with its caption.
    struct TCaption {
        const char* Nombre;
        QString Texto;
    };
    const TCaption captions[] = {
        {"BtnErrors", "Errores"},           {"lblSubProceso", "Procesando..."},
        {"Label3", "Último Registro Procesado:"}, {"Label4", "Tiempo Transcurrido:"},
        {"LblNomEmpl", "Último Empleado"},  {"LblEllapsed", "Lapso"},
        {"LblItemActual", "0 de 0"},        {"BitBtnActualizar", "Actualizar"},
        {"btnCancelar", "Cancelar"},        {"pnlDescarga", "Descargando Archivos...."},
        {"chkPgp", "Encriptar"},            {"Label1", "Fecha Inicial"},
        {"Label2", "Fecha Final"},          {"Label5", "Llave Pública Receptor"},
        {"Label6", "Llave Privada Emisor"}, {"Label7", "Ruta Archivos"},
        {"LblNroRegistros", "Nro. Registros: 0"},
    };
    // The text is read through Qt's property system, so labels, buttons and panels go through one
    // check. A control without a text property would give an empty string and fail.
    for (const TCaption& c : captions) {
        QWidget* w = Frm().findChild<QWidget*>(c.Nombre);
        ASSERT_NE(w, nullptr) << c.Nombre;
        const QString texto = w->property("text").toString();
        EXPECT_EQ(texto, c.Texto) << c.Nombre;
    }
    for (const char* n : {"PgeProceso", "TbsRegistros", "TbsProgreso", "GroupBox1", "GroupBox3", "GgePorProc",
                          "DBGrdNmIcEnt", "EdtFecInic", "ZsFecInic", "EdtFecFina", "ZsFecFina", "edPubKeyring",
                          "BitBtn2", "EdtNombrePubKeyring", "edSecKeyring", "BitBtn3", "EdtNombreSecKeyring",
                          "EdtRuta", "BitBtn1", "Panel1"})
        EXPECT_NE(Frm().findChild<QWidget*>(n), nullptr) << n;
    for (QLineEdit* e : {Frm().edPubKeyring, Frm().edSecKeyring, Frm().EdtRuta, Frm().EdtNombrePubKeyring,
                         Frm().EdtNombreSecKeyring})
        EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
    EXPECT_EQ(Frm().PgeProceso->tabText(0), "Empleados a Procesar");
    EXPECT_EQ(Frm().PgeProceso->tabText(1), "Estadísticas del Proceso");
    EXPECT_TRUE(Frm().BtnErrors->parentWidget() == Frm().PnlOkCancel);
}

TEST_F(ScreenTest, DateBoxesTakeDigitsTheSeparatorAndEditingKeysOnly)
{
    struct TCaso {
        Qt::Key Key;
        QString Texto;
        QString Queda;
    };
    const TCaso casos[] = {
        {Qt::Key_A, "a", "1"}, {Qt::Key_Minus, "-", "1"}, {Qt::Key_Space, " ", "1"},
        {Qt::Key_5, "5", "15"}, {Qt::Key_Slash, "/", "1/"}, {Qt::Key_Backspace, "\b", ""},
    };
    for (QLineEdit* caja : {Frm().EdtFecInic, Frm().EdtFecFina})
        for (const TCaso& c : casos) {
            // Each case starts from "1" with the cursor behind it, so what is left tells the
            // outcome: a refused key leaves "1", an accepted 5 gives "15", and Backspace empties
            // the box.
            caja->setText("1");
            caja->setCursorPosition(1);
            Tecla(caja, c.Key, c.Texto);
            EXPECT_EQ(caja->text(), c.Queda) << caja->objectName().toStdString() << " " << c.Texto.toStdString();
        }
}

TEST_F(ScreenTest, TheQueryListsTheRangeAndADateChangeClosesIt)
{
    Fechas("01/01/2024", "31/03/2024");
    Frm().ZSDBQbe1->click();
    ASSERT_TRUE(Qry()->Active());
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 840");
    EXPECT_EQ(Frm().DBGrdNmIcEnt->model()->rowCount(), 840);
    // The grid's seven columns; the others hidden.
    QStringList visibles;
    auto* modelo = Frm().DBGrdNmIcEnt->model();
    for (int c = 0; c < modelo->columnCount(); ++c)
        if (!Frm().DBGrdNmIcEnt->isColumnHidden(c))
            visibles << modelo->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(visibles, (QStringList{"Tipo Contabilización", "Fecha de Proceso", "Observaciones", "Cuenta", "Clave",
                                     "Tercero", "Valor"}));
    // The index is the model's and counts hidden columns, so it can differ from the position in
    // the visible list above.
    EXPECT_EQ(Frm().DBGrdNmIcEnt->columnWidth(3), 150); // OBS_ERVA

    // Rows listed for one range must not stay on screen under another, so an edit of the box
    // closes the query and sets the counter back to 0.
    Frm().EdtFecFina->setText("29/02/2024");
    EXPECT_FALSE(Qry()->Active());
    EXPECT_EQ(Frm().LblNroRegistros->text(), "Nro. Registros: 0");
    EXPECT_EQ(Frm().DBGrdNmIcEnt->model()->rowCount(), 0);

    // Both boxes empty: the zero date for both parameters.
    Fechas("", "");
    Frm().ZSDBQbe1->click();
    // Empty boxes are accepted here and reach the query as 0 without a message. Aceptar is
    // stricter: it refuses the same two empty boxes with "La fecha inicial no es válida".
    EXPECT_EQ(Qry()->Params().ParamByName("P_FEC_INIC")->AsDateTime(), 0);
    EXPECT_EQ(Qry()->Params().ParamByName("P_FEC_FINA")->AsDateTime(), 0);
    EXPECT_TRUE(Mostrados("ShowException").isEmpty());
    // A text that is not a date stops the query.
    Fechas("01/01/2024", "31/02/2024");
    // February 2024 has 29 days, so the 31st has the right form but is no date. The message
    // appears once and the query stays closed.
    Frm().ZSDBQbe1->click();
    EXPECT_EQ(Mostrados("ShowException"), QStringList{"Rango de fechas no válido"});
    EXPECT_FALSE(Qry()->Active());
}

// At the screen's own size every caption shows whole and every movement
// takes one line, however long its observation.
TEST_F(ScreenTest, TheGridShowsWholeCaptionsAndOneLineRows)
{
    Fechas("01/01/2024", "31/03/2024");
    Frm().ZSDBQbe1->click();
    ASSERT_GT(Frm().DBGrdNmIcEnt->model()->rowCount(), 0);
    // Widths and heights are measured after the window was shown and its events handled, so that
    // the layout has settled.
    Frm().show();
    QCoreApplication::processEvents();
    QTableView* grid = Frm().DBGrdNmIcEnt;
    const QFontMetrics cabecera = grid->horizontalHeader()->fontMetrics();
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        if (grid->isColumnHidden(c))
            continue;
        const QString titulo = grid->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GT(grid->columnWidth(c), cabecera.horizontalAdvance(titulo)) << titulo.toStdString();
    }
    const int linea = grid->fontMetrics().height();
    // The first, second and last row stand for the whole list. A height under two text lines
    // leaves room for the cell's margins but not for a wrapped second line.
    for (int r : {0, 1, grid->model()->rowCount() - 1})
        EXPECT_LT(grid->rowHeight(r), 2 * linea) << "row " << r;
    EXPECT_FALSE(grid->wordWrap());
}

TEST_F(ScreenTest, ThePickersTradeDatesWithTheirBoxes)
{
    Frm().EdtFecInic->setText("15/02/2024");
    // The press alone makes the picker take over its box's date, with no release needed. A box
    // whose text is not a date gives today's date instead.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(Frm().ZsFecInic, &press);
    EXPECT_EQ(Frm().ZsFecInic->Text(), "15/02/2024");
    Frm().EdtFecFina->setText("no es fecha");
    QCoreApplication::sendEvent(Frm().ZsFecFina, &press);
    EXPECT_EQ(Frm().ZsFecFina->Text(), DateToStr(Date()));

    Frm().ZsFecInic->SetText("20/03/2024");
    // The other direction: the handler is called directly and copies the picker's date into the
    // box. An empty picker also falls back to today.
    Frm().ZsFecInicClick(Frm().ZsFecInic);
    EXPECT_EQ(Frm().EdtFecInic->text(), "20/03/2024");
    Frm().ZsFecFina->SetText("");
    Frm().ZsFecFinaClick(Frm().ZsFecFina);
    EXPECT_EQ(Frm().EdtFecFina->text(), DateToStr(Date()));
}

TEST_F(ScreenTest, TheFolderComesFromTheDialogWithTheDefaultFolderFirst)
{
    // Cancelled: the box and the field empty; the default folder was offered and created.
    Frm().BitBtn1->click();
    // No folder answer was queued, and this counts as Cancel; the "no folder" step of the Aceptar
    // test relies on the same rule.
    ASSERT_EQ(Mostrados("SelectDirectory"), QStringList{"Seleccionar Carpeta"});
    EXPECT_TRUE(Frm().EdtRuta->text().isEmpty());
    EXPECT_TRUE(QDir(docsDir + "/Orvento/Zentar/ZNmIcCrv").exists());
    // Chosen: the folder with a trailing separator.
    const QString carpeta = ElegirCarpeta();
    EXPECT_EQ(Frm().EdtRuta->text(), carpeta);
    EXPECT_EQ(Frm().getRutaArchivos(false), carpeta);
    // A key typed in the read-only box opens the dialog again.
    dialogs->History.clear();
    Tecla(Frm().EdtRuta, Qt::Key_X, "x");
    EXPECT_EQ(Mostrados("SelectDirectory"), QStringList{"Seleccionar Carpeta"});
}

// Walks through the checks with steps that build on one another: from the second on, Preparar
// clears the obstacle met before and leaves or creates the next. Dates, folder and keyrings stay
// as set, so a step moved or left out changes which message the later ones meet.
TEST_F(ScreenTest, AceptarChecksInOrderAndStartsNothingUntilAllPass)
{
    // A copy of the receiver's file, since one step breaks it.
    const QString pub = tmp.filePath("receptor.asc");
    ASSERT_TRUE(QFile::copy(GnuPGKeys::Get().File("rsa.asc"), pub));
    const QString sec = GnuPGKeys::Get().File("ecc-sec.gpg");
    const QString carpeta = tmp.filePath("salida");
    QDir().mkpath(carpeta);

    struct TPaso {
        const char* Nombre;
        std::function<void()> Preparar;
        // An asterisk accepts any text, as long as exactly one error is shown.
        QString Mensaje;
    };
    const std::vector<TPaso> pasos = {
        {"both dates empty", [&] { Fechas("", ""); }, "La fecha inicial no es válida"},
        {"not a date", [&] { Fechas("01/01/2024", "xx"); }, "Rango de fechas no válido"},
        {"range reversed", [&] { Fechas("31/03/2024", "01/01/2024"); }, "*"},
        {"no folder, dialog cancelled", [&] { Fechas("01/01/2024", "31/03/2024"); },
         "No seleccionó ruta para guardar los archivos. Proceso cancelado"},
        {"no receiver keyring", [&] { dialogs->DirectoryAnswers.push_back(carpeta); },
         "Debe seleccionar una Llave Pública del Receptor."},
        {"no sender keyring",
         [&] {
             // The answer is queued before the click, since the click opens the file dialog and
             // needs its answer at once.
             dialogs->FileAnswers.push_back(pub);
             Frm().BitBtn2->click();
         },
         "Debe seleccionar una Llave Privada del Emisor."},
        {"a receiver file broken after it was chosen",
         [&] {
             dialogs->FileAnswers.push_back(sec);
             Frm().BitBtn3->click();
             // The backup is made before the file is opened for writing, which empties it. What is
             // written has the header and footer lines but no key between them. The file object
             // closes when the lambda ends, so the content is on disk before Aceptar reads it.
             QFile::copy(pub, pub + ".bak");
             QFile f(pub);
             f.open(QIODevice::WriteOnly);
             f.write("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----\n");
         },
         "'Llave Pública Receptor' No es válida. Verifique."},
        {"a range without movements",
         [&] {
             // The broken file has to go first, because QFile::rename does not replace an existing
             // one.
             QFile::remove(pub);
             QFile::rename(pub + ".bak", pub);
             Fechas("01/01/2023", "31/01/2023");
         },
         "No ha seleccionado registros para procesar"},
    };
    for (const TPaso& p : pasos) {
        SCOPED_TRACE(p.Nombre);
        p.Preparar();
        // Emptied after Preparar, so that dialogs opened by its clicks are not counted, only what
        // Aceptar shows.
        dialogs->History.clear();
        Aceptar();
        const QStringList errores = Mostrados("ShowException");
        ASSERT_EQ(errores.size(), 1) << errores.join(" | ").toStdString();
        if (p.Mensaje != "*") {
            EXPECT_EQ(errores[0], p.Mensaje);
        }
        EXPECT_EQ(Frm().PgeProceso->currentWidget(), Frm().TbsRegistros);
        EXPECT_TRUE(Frm().BitBtnAcepta->isEnabled());
    }
    EXPECT_EQ(harness->ScalarInt("SELECT COUNT(*) FROM GN_LOGPR"), 0); // no run started
}

// Calls the end handler with the four combinations of error and cancel, so no real run is needed.
// The folder is chosen first, since the good outcome is expected to open it through the shell.
TEST_F(ScreenTest, TheEndOfARunReportsEachOutcomeInItsOwnWay)
{
    ElegirCarpeta();
    struct TCaso {
        bool Error, Cancelado;
        QString Clase, Texto; // Texto: the start of the message
        bool AbreCarpeta, Errores;
    };
    const TCaso casos[] = {
        {true, true, "ShowMessage", "Proceso Cancelado.\rTiempo de Ejecución: ", false, true},
        {false, true, "ShowMessage", "Proceso Cancelado.", false, false},
        {true, false, "MessageDlg", "Proceso terminado con errores.\rTiempo de Ejecución: ", false, true},
        {false, false, "MessageDlg", "Proceso terminado Exitosamente\rTiempo de Ejecución: ", true, false},
    };
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Texto.toStdString());
        dialogs->History.clear();
        shell->Requests.clear();
        // Enters run mode as a real run would, so that the return to the record page checked at
        // the end of the loop is a real change.
        Frm().EnabledTabProgreso(true);
        Frm().OnTerminateProceso(&Frm(), c.Error, c.Cancelado);
        ASSERT_EQ(dialogs->History.size(), 1);
        EXPECT_EQ(dialogs->History[0].Kind, c.Clase);
        EXPECT_TRUE(dialogs->History[0].Text.startsWith(c.Texto)) << dialogs->History[0].Text.toStdString();
        // The elapsed time varies, so the other messages are compared by their start. Cancelled
        // without errors is the one message without a time, and there the full text must match.
        if (!c.Error && c.Cancelado) {
            EXPECT_EQ(dialogs->History[0].Text, c.Texto);
        }
        if (c.Clase == "MessageDlg") {
            EXPECT_EQ(dialogs->History[0].Type, int(c.Error ? TMsgDlgType::mtError : TMsgDlgType::mtInformation));
        }
        // The request list is emptied in each round, so a count of 1 belongs to this round: the
        // one with neither error nor cancel.
        EXPECT_EQ(shell->Requests.size(), c.AbreCarpeta ? 1 : 0);
        EXPECT_EQ(Frm().BtnErrors->isEnabled(), c.Errores);
        EXPECT_EQ(Frm().PgeProceso->currentWidget(), Frm().TbsRegistros); // back to record mode
    }
}

TEST_F(ScreenTest, RunModeDisablesTheRunControlsAndShowsTheProgressPage)
{
    Frm().EnabledTabProgreso(true);
    EXPECT_EQ(Frm().PgeProceso->currentWidget(), Frm().TbsProgreso);
    // The run controls, and every input that feeds the run: dates, folder,
    // keyrings, "Encriptar", company.
    const QList<QWidget*> controles{static_cast<QWidget*>(Frm().ZSDBQbe1), Frm().BitBtnAcepta, Frm().BitBtnCancela,
                                    Frm().cmbEmpresa, Frm().DBGrdNmIcEnt, Frm().EdtFecInic, Frm().ZsFecInic,
                                    Frm().EdtFecFina, Frm().ZsFecFina, Frm().EdtRuta, Frm().BitBtn1,
                                    Frm().edPubKeyring, Frm().BitBtn2, Frm().edSecKeyring, Frm().BitBtn3,
                                    Frm().chkPgp};
    for (QWidget* w : controles)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    const auto menus = Frm().MnMnuPrincipal->actions();
    ASSERT_GE(menus.size(), 2);
    EXPECT_FALSE(menus[0]->isEnabled());
    EXPECT_FALSE(menus[1]->isEnabled());
    Frm().EnabledTabProgreso(false);
    EXPECT_EQ(Frm().PgeProceso->currentWidget(), Frm().TbsRegistros);
    for (QWidget* w : controles)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(menus[0]->isEnabled());
    // Without "Encriptar" the keyring controls stay off after a run too.
    Frm().chkPgp->click();
    // The box starts checked, so the click has turned encryption off. Leaving run mode must then
    // restore the state that goes with the box rather than enable every control: chkPgp comes
    // back, the keyring controls do not.
    Frm().EnabledTabProgreso(true);
    Frm().EnabledTabProgreso(false);
    EXPECT_TRUE(Frm().chkPgp->isEnabled());
    for (QWidget* w : {static_cast<QWidget*>(Frm().edPubKeyring), static_cast<QWidget*>(Frm().BitBtn3)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

} // namespace
