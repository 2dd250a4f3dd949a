// The screen's controls, its creation, the date entry, the destination
// folder and the checks before a run.
#include "screen/UNmIcCrv.h"

#include "diagnostics/uTovHelpers.System.h"
#include "diagnostics/uTovUtils.h"
#include "framework/TZsFecha.h"
#include "framework/Ugnproce.h"
#include "platform/DataSetModel.h"
#include "platform/Dialogs.h"
#include "platform/Gauges.h"
#include "platform/ShownTexts.h"
#include "platform/pgp/TElPGPKeyring.h"
#include "platform/pgp/TElPGPWriter.h"
#include "process/uTovProcesoClient.h"
#include "screen/CarpetaPreparacion.h"
#include "screen/DNmIcCrv.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// The form currently alive: the constructor sets it and the destructor clears it.
TFrmNmIcCrv* FrmNmIcCrv = nullptr;

namespace {

// Creates a control under its Qt parent, which deletes it, and gives it the object name by which
// it can be found.
template <typename T>
T* Control(QWidget* parent, const char* name)
{
    auto* c = new T(parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QLabel* Etiqueta(QWidget* parent, const char* name, const QString& caption, bool negrita = false)
{
    auto* l = Control<QLabel>(parent, name);
    l->setText(caption);
    if (negrita) {
        // QWidget::font() gives read-only access, so a copy is made bold and set back.
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QPushButton* Boton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = Control<QPushButton>(parent, name);
    b->setText(caption);
    return b;
}

// Read-only stops typing but not focus or key events. That is what lets eventFilter turn a key
// press in such a box into a dialog, and setText still emits textChanged.
QLineEdit* CajaSoloLectura(QWidget* parent, const char* name)
{
    auto* e = Control<QLineEdit>(parent, name);
    e->setReadOnly(true);
    return e;
}

// The grid's columns, in order; the other fields of the query stay hidden.
struct TColumnaGrid {
    // Matched to the query's field names without regard to case.
    const char* Campo;
    int Ancho; // 0: the view's default
};
// Fields missing from this table are hidden when the model resets. Only the observation has a
// width of its own; the others keep the view's default until the caption check widens them.
const TColumnaGrid ColumnasGrid[] = {
    {"TIP_CONT", 0}, {"FEC_PROC", 0}, {"OBS_ERVA", 150}, {"COD_CUEN", 0},
    {"COD_CLAV", 0}, {"COD_TERC", 0}, {"VAL_TRAN", 0},
};

} // namespace

// Runs a handler and shows an Exception as a dialog. Qt does not support exceptions leaving a slot
// or an event filter, so the handlers that can throw are called through here, and a plain throw
// inside them is enough to stop the action and inform the user.
template <typename F>
void TFrmNmIcCrv::Evento(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        Dialogs().ShowException(e.Message());
    }
}

TFrmNmIcCrv::TFrmNmIcCrv(QWidget* AOwner) : TFrmFormaProcesos(AOwner)
{
    setObjectName(QStringLiteral("FrmNmIcCrv"));
    setWindowTitle(Titulo);
    FrmNmIcCrv = this;
    // The order matters: the menu and the connections come after the controls, and FormCreate
    // comes last because it fills the date boxes and attaches the grid's data set, which already
    // relies on the handlers being connected.
    CrearControles();
    CrearMenuFirmar();
    ConectarEventos();
    // The data module's client data sets read through the screen's connection.
    if (DtmNmIcCrv)
        DtmNmIcCrv->SetRemoteServer(DCOMCnction);
    FormCreate(this);
}

TFrmNmIcCrv::~TFrmNmIcCrv()
{
    // Cleared only if it still points here, so that destroying an older form does not drop a newer
    // one.
    if (FrmNmIcCrv == this)
        FrmNmIcCrv = nullptr;
    // The model is deleted later, with the form's child widgets, so it lets go of the data
    // module's data set while both still exist. Without a data module there is nothing to detach.
    if (DtmNmIcCrv && FModeloGrid)
        FModeloGrid->SetDataSet(nullptr);
    // Passphrases do not outlive the form, even when no run was started after they were given.
    OlvidarFrasesDePaso();
}

void TFrmNmIcCrv::CrearControles()
{
    resize(AnchoCliente, AltoCliente);
    QWidget* cliente = PnlCliente;

    BtnErrors = Boton(PnlOkCancel, "BtnErrors", QStringLiteral("Errores"));
    BtnErrors->setEnabled(false);
    // Without a layout the button stays a plain child of the panel and is not arranged.
    if (PnlOkCancel->layout())
        PnlOkCancel->layout()->addWidget(BtnErrors);

    // Range, folder and encryption.
    auto* datos = new QGridLayout;
    Label1 = Etiqueta(cliente, "Label1", QStringLiteral("Fecha Inicial"));
    EdtFecInic = Control<QLineEdit>(cliente, "EdtFecInic");
    ZsFecInic = Control<TZsFecha>(cliente, "ZsFecInic");
    Label2 = Etiqueta(cliente, "Label2", QStringLiteral("Fecha Final"));
    EdtFecFina = Control<QLineEdit>(cliente, "EdtFecFina");
    ZsFecFina = Control<TZsFecha>(cliente, "ZsFecFina");
    Label7 = Etiqueta(cliente, "Label7", QStringLiteral("Ruta Archivos"));
    EdtRuta = CajaSoloLectura(cliente, "EdtRuta");
    BitBtn1 = Boton(cliente, "BitBtn1", QStringLiteral("..."));
    chkPgp = Control<QCheckBox>(cliente, "chkPgp");
    chkPgp->setText(QStringLiteral("Encriptar"));
    // Set from code, so the clicked signal is not emitted and chkPgpClick does not run. The key
    // controls are created enabled, which already matches a checked box.
    chkPgp->setChecked(true);
    datos->addWidget(Label1, 0, 0);
    datos->addWidget(EdtFecInic, 0, 1);
    datos->addWidget(ZsFecInic, 0, 2);
    datos->addWidget(Label2, 0, 3);
    datos->addWidget(EdtFecFina, 0, 4);
    datos->addWidget(ZsFecFina, 0, 5);
    datos->addWidget(chkPgp, 0, 6);
    datos->addWidget(Label7, 1, 0);
    // Spans columns 1 to 5, under both dates, which leaves column 6 for the folder button below
    // the check box.
    datos->addWidget(EdtRuta, 1, 1, 1, 5);
    datos->addWidget(BitBtn1, 1, 6);

    GroupBox3 = Control<QGroupBox>(cliente, "GroupBox3");
    // Built on the group box, so it is installed at once. The layout named datos has no parent
    // until LayCliente takes it at the end.
    auto* llaves = new QGridLayout(GroupBox3);
    Label5 = Etiqueta(GroupBox3, "Label5", QStringLiteral("Llave Pública Receptor"));
    edPubKeyring = CajaSoloLectura(GroupBox3, "edPubKeyring");
    BitBtn2 = Boton(GroupBox3, "BitBtn2", QStringLiteral("..."));
    EdtNombrePubKeyring = CajaSoloLectura(GroupBox3, "EdtNombrePubKeyring");
    Label6 = Etiqueta(GroupBox3, "Label6", QStringLiteral("Llave Privada Emisor"));
    edSecKeyring = CajaSoloLectura(GroupBox3, "edSecKeyring");
    BitBtn3 = Boton(GroupBox3, "BitBtn3", QStringLiteral("..."));
    EdtNombreSecKeyring = CajaSoloLectura(GroupBox3, "EdtNombreSecKeyring");
    llaves->addWidget(Label5, 0, 0);
    llaves->addWidget(edPubKeyring, 0, 1);
    llaves->addWidget(BitBtn2, 0, 2);
    llaves->addWidget(EdtNombrePubKeyring, 1, 1, 1, 2);
    llaves->addWidget(Label6, 2, 0);
    llaves->addWidget(edSecKeyring, 2, 1);
    llaves->addWidget(BitBtn3, 2, 2);
    llaves->addWidget(EdtNombreSecKeyring, 3, 1, 1, 2);

    // The two pages; the screen switches them itself.
    PgeProceso = Control<QTabWidget>(cliente, "PgeProceso");
    PgeProceso->tabBar()->hide();
    TbsRegistros = Control<QWidget>(PgeProceso, "TbsRegistros");
    TbsProgreso = Control<QWidget>(PgeProceso, "TbsProgreso");
    PgeProceso->addTab(TbsRegistros, QStringLiteral("Empleados a Procesar"));
    PgeProceso->addTab(TbsProgreso, QStringLiteral("Estadísticas del Proceso"));

    auto* registros = new QVBoxLayout(TbsRegistros);
    Panel1 = Control<QFrame>(TbsRegistros, "Panel1");
    auto* panel1 = new QHBoxLayout(Panel1);
    LblNroRegistros = Etiqueta(Panel1, "LblNroRegistros", QStringLiteral("Nro. Registros: 0"));
    panel1->addWidget(LblNroRegistros);
    DBGrdNmIcEnt = Control<QTableView>(TbsRegistros, "DBGrdNmIcEnt");
    // Starts without a data set; FormCreate attaches the query once the events are connected.
    FModeloGrid = new TDataSetModel(nullptr, DBGrdNmIcEnt);
    DBGrdNmIcEnt->setModel(FModeloGrid);
    // One line per movement: a long observation is cut, not wrapped.
    DBGrdNmIcEnt->setWordWrap(false);
    // Rows have a fixed height taken from the font: a font 15 pixels high gives rows of 21.
    DBGrdNmIcEnt->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrdNmIcEnt->verticalHeader()->setDefaultSectionSize(DBGrdNmIcEnt->fontMetrics().height() + 6);
    registros->addWidget(Panel1);
    // Stretch 1 gives the grid the height left over by the record counter.
    registros->addWidget(DBGrdNmIcEnt, 1);

    auto* progreso = new QVBoxLayout(TbsProgreso);
    lblSubProceso = Etiqueta(TbsProgreso, "lblSubProceso", QStringLiteral("Procesando..."), true);
    GroupBox1 = Control<QGroupBox>(TbsProgreso, "GroupBox1");
    auto* grupo1 = new QGridLayout(GroupBox1);
    Label3 = Etiqueta(GroupBox1, "Label3", QStringLiteral("Último Registro Procesado:"), true);
    Label4 = Etiqueta(GroupBox1, "Label4", QStringLiteral("Tiempo Transcurrido:"), true);
    LblNomEmpl = Etiqueta(GroupBox1, "LblNomEmpl", QStringLiteral("Último Empleado"));
    LblEllapsed = Etiqueta(GroupBox1, "LblEllapsed", QStringLiteral("Lapso"));
    LblItemActual = Etiqueta(GroupBox1, "LblItemActual", QStringLiteral("0 de 0"));
    GgePorProc = Control<TGauge>(GroupBox1, "GgePorProc");
    GgePorProc->SetProgress(0);
    grupo1->addWidget(Label3, 0, 0);
    grupo1->addWidget(LblNomEmpl, 0, 1);
    grupo1->addWidget(Label4, 1, 0);
    grupo1->addWidget(LblEllapsed, 1, 1);
    grupo1->addWidget(LblItemActual, 2, 1);
    grupo1->addWidget(GgePorProc, 3, 0, 1, 2);
    // The download runs while the progress page is the one shown: its
    // counter is shown there.
    pnlDescarga = Etiqueta(TbsProgreso, "pnlDescarga", QStringLiteral("Descargando Archivos...."));
    pnlDescarga->setFrameShape(QFrame::Panel);
    pnlDescarga->setAlignment(Qt::AlignCenter);
    pnlDescarga->hide();
    BitBtnActualizar = Boton(TbsProgreso, "BitBtnActualizar", QStringLiteral("Actualizar"));
    btnCancelar = Boton(TbsProgreso, "btnCancelar", QStringLiteral("Cancelar"));
    // Hidden at creation, as is the download label, while the update button beside it stays
    // visible.
    btnCancelar->hide();
    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(BitBtnActualizar);
    botones->addWidget(btnCancelar);
    progreso->addWidget(lblSubProceso);
    progreso->addWidget(GroupBox1);
    progreso->addWidget(pnlDescarga);
    progreso->addLayout(botones);
    progreso->addStretch();

    // The parentless layout is adopted here. The pages get the stretch, so extra window height
    // goes to them and not to the dates or the keys.
    LayCliente->addLayout(datos);
    LayCliente->addWidget(GroupBox3);
    LayCliente->addWidget(PgeProceso, 1);

    // The writer and the two keyrings belong to the form. Keeping the recipient's key and the
    // sender's key in separate keyrings lets the writer receive each for its own role, encrypting
    // or signing.
    PGPWriter = new TElPGPWriter(this);
    PGPWriter->setObjectName(QStringLiteral("PGPWriter"));
    PGPKeyringEncr = new TElPGPKeyring(this);
    PGPKeyringEncr->setObjectName(QStringLiteral("PGPKeyringEncr"));
    PGPKeyringSign = new TElPGPKeyring(this);
    PGPKeyringSign->setObjectName(QStringLiteral("PGPKeyringSign"));
}

void TFrmNmIcCrv::ConectarEventos()
{
    // textChanged also fires when code sets the text, so the dates set by FormCreate or by a
    // selector, and the paths set by a file dialog, go through the same handlers as typed input.
    connect(EdtFecInic, &QLineEdit::textChanged, this, [this] { Evento([this] { EdtFecInicChange(EdtFecInic); }); });
    connect(EdtFecFina, &QLineEdit::textChanged, this, [this] { Evento([this] { EdtFecFinaChange(EdtFecFina); }); });
    connect(edPubKeyring, &QLineEdit::textChanged, this,
            [this] { Evento([this] { edPubKeyringChange(edPubKeyring); }); });
    connect(edSecKeyring, &QLineEdit::textChanged, this,
            [this] { Evento([this] { edSecKeyringChange(edSecKeyring); }); });
    // These controls are watched through eventFilter: the boxes for key presses, the date
    // selectors for the mouse button.
    for (QObject* o : {static_cast<QObject*>(EdtFecInic), static_cast<QObject*>(EdtFecFina),
                       static_cast<QObject*>(EdtRuta), static_cast<QObject*>(edPubKeyring),
                       static_cast<QObject*>(edSecKeyring), static_cast<QObject*>(ZsFecInic),
                       static_cast<QObject*>(ZsFecFina)})
        o->installEventFilter(this);
    ZsFecInic->OnChange = [this](QObject* s) { Evento([this, s] { ZsFecInicClick(s); }); };
    ZsFecFina->OnChange = [this](QObject* s) { Evento([this, s] { ZsFecFinaClick(s); }); };
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Evento([this] { BitBtn1Click(BitBtn1); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Evento([this] { BitBtn2Click(BitBtn2); }); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { Evento([this] { BitBtn3Click(BitBtn3); }); });
    connect(chkPgp, &QCheckBox::clicked, this, [this] { Evento([this] { chkPgpClick(chkPgp); }); });
    connect(BitBtnAcepta, &QPushButton::clicked, this,
            [this] { Evento([this] { BitBtnAceptaClick(BitBtnAcepta); }); });
    connect(BitBtnActualizar, &QPushButton::clicked, this,
            [this] { Evento([this] { BitBtnActualizarClick(BitBtnActualizar); }); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { Evento([this] { btnCancelarClick(btnCancelar); }); });
    connect(BtnErrors, &QPushButton::clicked, this, [this] { Evento([this] { BtnErrorsClick(BtnErrors); }); });
    // Not wrapped in Evento: the writer calls it while it works, and the answer goes back through
    // p and c, which are references.
    PGPWriter->OnKeyPassphrase = [this](QObject* s, TPGPSecretKey* k, QString& p, bool& c) {
        PGPWriterKeyPassphrase(s, k, p, c);
    };
    // The grid keeps its columns whenever the query opens again.
    connect(FModeloGrid, &QAbstractItemModel::modelReset, this, [this] {
        for (int c = 0; c < FModeloGrid->columnCount(); ++c) {
            const TField* f = FModeloGrid->FieldOfColumn(c);
            // Stays -1 for a field not in ColumnasGrid, which hides the column. 0 shows it at the
            // width it has, and 150, for OBS_ERVA, sets that width.
            int ancho = -1;
            for (const TColumnaGrid& col : ColumnasGrid)
                if (f && f->FieldName().compare(QLatin1String(col.Campo), Qt::CaseInsensitive) == 0)
                    ancho = col.Ancho;
            DBGrdNmIcEnt->setColumnHidden(c, ancho < 0);
            if (ancho > 0)
                DBGrdNmIcEnt->setColumnWidth(c, ancho);
        }
        // The captions arrive once the query has opened: then every column
        // is made at least as wide as its caption, so no header is cut.
        QTimer::singleShot(0, this, [this] {
            QHeaderView* cabecera = DBGrdNmIcEnt->horizontalHeader();
            // Makes the style apply its font to the header first; otherwise the captions could be
            // measured with another font.
            cabecera->ensurePolished();
            const QFontMetrics fm = cabecera->fontMetrics();
            for (int c = 0; c < FModeloGrid->columnCount(); ++c) {
                // Caption width plus two average characters and 8 pixels of margin. A caption of
                // 70 pixels with 7-pixel characters needs 70 + 14 + 8 = 92: a column of 80 grows
                // to 92, one of 150 stays as it is.
                const int titulo = fm.horizontalAdvance(FModeloGrid->headerData(c, Qt::Horizontal).toString())
                    + 2 * fm.averageCharWidth() + 8;
                if (!DBGrdNmIcEnt->isColumnHidden(c) && DBGrdNmIcEnt->columnWidth(c) < titulo)
                    DBGrdNmIcEnt->setColumnWidth(c, titulo);
            }
        });
    });
}

// Returning true swallows the event and returning false lets the control handle it as usual.
bool TFrmNmIcCrv::eventFilter(QObject* watched, QEvent* event)
{
    // The selector receives the box's date before it handles the press itself, so it opens on that
    // date. The event is passed on, or the selector would not react to the click.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ZsFecInic)
            Evento([this] { ZsFecInicMouseDown(ZsFecInic); });
        else if (watched == ZsFecFina)
            Evento([this] { ZsFecFinaMouseDown(ZsFecFina); });
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const QString texto = static_cast<QKeyEvent*>(event)->text();
    // Only keys that type a character reach a key-press handler.
    if (texto.isEmpty())
        return false;
    // Handlers get the first character only, by reference, in the manner of a key-press event.
    QChar key = texto.at(0);
    // The handler's result is returned as it is: true for a rejected character, which then never
    // reaches the box.
    if (watched == EdtFecInic || watched == EdtFecFina)
        return EdtFecInicKeyPress(watched, key);
    // The character opens the folder dialog and is swallowed; the two key file boxes below work
    // the same way with their own dialogs.
    if (watched == EdtRuta) {
        Evento([this, &key] { EdtRutaKeyPress(EdtRuta, key); });
        return true;
    }
    if (watched == edPubKeyring) {
        Evento([this, &key] { edPubKeyringKeyPress(edPubKeyring, key); });
        return true;
    }
    if (watched == edSecKeyring) {
        Evento([this, &key] { edSecKeyringKeyPress(edSecKeyring, key); });
        return true;
    }
    return false;
}

void TFrmNmIcCrv::FormCreate(QObject* Sender)
{
    // The data set, the parameter callback and the program name are set before the inherited
    // FormCreate runs, so they are in place for whatever it does. Without a data module the query
    // panel gets no data set.
    ZSDBQbe1->SetDataset(DtmNmIcCrv ? DtmNmIcCrv->QryNmIcCrv : nullptr);
    ZSDBQbe1->OnSetupParametros = [this](QObject* s) { ZSDBQbe1SetupParametros(s); };
    gStNombProg = QStringLiteral("ZNmIccrv");
    TFrmFormaProcesos::FormCreate(Sender);
    // The range defaults to the current month. Its end is the first of the next month minus one
    // day, so February needs no leap year rule: 1 March minus one is the 28th or the 29th. In
    // December the month after would be 13, so 1 January of the next year is used instead.
    const TDateTime hoy = Date();
    uint16_t anio = 0, mes = 0, dia = 0;
    DecodeDate(hoy, anio, mes, dia);
    const TDateTime primero = EncodeDate(anio, mes, 1);
    EdtFecInic->setText(DateToStr(primero));
    // The day before the first of the next month.
    EdtFecFina->setText(DateToStr((mes == 12 ? EncodeDate(anio + 1, 1, 1) : EncodeDate(anio, mes + 1, 1)) - 1));
    FgovProceso = new TovProcesoClient(this, DCOMCnction);
    FgovProceso->ConfigurarMenuDebug(MnMnuPrincipal, false);
    // The end and the start of the process come back to the form through these two callbacks.
    FgovProceso->OnTerminate = [this](QObject* s, bool e, bool c) { OnTerminateProceso(s, e, c); };
    FgovProceso->OnBeforeProceso = [this](QObject* s) { OnBeforeProceso(s); };
    // A share that moved to another server shows on the progress page.
    FgovProceso->OnHiloMovido = [this](const QString& t) {
        // Queued, so the label is changed from the form's own event loop whatever thread the
        // callback comes from. The text is captured by value because the call runs after the
        // callback has returned.
        QMetaObject::invokeMethod(this, [this, t] { ShowText(lblSubProceso, t); }, Qt::QueuedConnection);
    };
    EnabledTabProgreso(false);
    NotasZentar->SetTituloForma(QStringLiteral("Interfaz Contable Corvantina"))
        ->SetNombreForma(QStringLiteral("FrmNmIcCrv"))
        ->SetCodigoUsuario(gStCodiUsua);
    // No folder is chosen at first, so ValidarDatos asks for one unless the user picks it earlier.
    FRutaArchivos.clear();
    // Attached after the column handler was connected, so a reset of the model finds it ready.
    // Without a data module the grid stays empty.
    FModeloGrid->SetDataSet(DtmNmIcCrv ? DtmNmIcCrv->DtsNmIcCrv->DataSet() : nullptr);
    OvAsignarRptPreview(DtmNmIcCrv, 0);
}

// ------------------------------------------------------------------ dates

void TFrmNmIcCrv::CambioFecha()
{
    // The loaded rows belong to the old range. Closing the query empties the grid and makes
    // ValidarDatos run it again with the new dates.
    if (DtmNmIcCrv)
        DtmNmIcCrv->QryNmIcCrv->Close();
}

void TFrmNmIcCrv::EdtFecInicChange(QObject* /*Sender*/) { CambioFecha(); }
void TFrmNmIcCrv::EdtFecFinaChange(QObject* /*Sender*/) { CambioFecha(); }

// Returns true when the key must be swallowed. "5" passes and returns false, so the box types it;
// "a" is set to null and returns true. This filters single characters only; whether the whole text
// is a date is checked when the query's parameters are set.
bool TFrmNmIcCrv::EdtFecInicKeyPress(QObject* /*Sender*/, QChar& Key)
{
    const ushort k = Key.unicode();
    const bool pasa = (Key >= u'0' && Key <= u'9') || Key == FormatSettings.DateSeparator || k == 7 || k == 8 ||
                      k == 9 || k == 13;
    if (!pasa)
        Key = QChar(0);
    return !pasa;
}

void TFrmNmIcCrv::DarFechaAlSelector(QLineEdit* pEdit, TZsFecha* pSelector)
{
    // Text that does not parse as a date, an empty box included, puts the selector on today.
    TDateTime d = 0;
    pSelector->SetText(DateToStr(TryStrToDate(pEdit->text(), d) ? d : Date()));
}

void TFrmNmIcCrv::TomarFechaDelSelector(TZsFecha* pSelector, QLineEdit* pEdit)
{
    // The way back, with the same fallback to today. A changed date in the box fires textChanged,
    // which closes the query through CambioFecha.
    TDateTime d = 0;
    pEdit->setText(DateToStr(TryStrToDate(pSelector->Text(), d) ? d : Date()));
}

void TFrmNmIcCrv::ZsFecInicMouseDown(QObject* /*Sender*/) { DarFechaAlSelector(EdtFecInic, ZsFecInic); }
void TFrmNmIcCrv::ZsFecFinaMouseDown(QObject* /*Sender*/) { DarFechaAlSelector(EdtFecFina, ZsFecFina); }
void TFrmNmIcCrv::ZsFecInicClick(QObject* /*Sender*/) { TomarFechaDelSelector(ZsFecInic, EdtFecInic); }
void TFrmNmIcCrv::ZsFecFinaClick(QObject* /*Sender*/) { TomarFechaDelSelector(ZsFecFina, EdtFecFina); }

// Passes the range to the query before it runs. It is not wrapped in Evento, so its exception
// stops the caller that asked for the query.
void TFrmNmIcCrv::ZSDBQbe1SetupParametros(QObject* /*Sender*/)
{
    TParams& params = DtmNmIcCrv->QryNmIcCrv->Params();
    TParam* inic = params.ParamByName(QStringLiteral("P_FEC_INIC"));
    TParam* fina = params.ParamByName(QStringLiteral("P_FEC_FINA"));
    // Two empty boxes are accepted and sent as date 0. One empty and one filled fall through to
    // the check below and are refused, since an empty text is not a date.
    if (EdtFecInic->text().isEmpty() && EdtFecFina->text().isEmpty()) {
        inic->SetAsDateTime(0);
        fina->SetAsDateTime(0);
        return;
    }
    TDateTime a = 0, b = 0;
    if (!TryStrToDate(EdtFecInic->text(), a) || !TryStrToDate(EdtFecFina->text(), b))
        throw Exception(QStringLiteral("Rango de fechas no válido"));
    inic->SetAsDateTime(a);
    fina->SetAsDateTime(b);
}

// ------------------------------------------------------------------ folder

QString TFrmNmIcCrv::getRutaArchivos(bool pAbreDlg)
{
    // Asks when there is no folder yet or when the caller wants the dialog anyway; otherwise it
    // returns the folder already chosen. The user's documents folder serves as the starting point
    // the first time.
    if (FRutaArchivos.isEmpty() || pAbreDlg) {
        if (FRutaArchivos.isEmpty())
            FRutaArchivos = RutaDocumentosUsuario(QStringLiteral("ZNmIcCrv/"), true);
        // The dialog works on a copy. An accepted folder is cleaned and ends in a single slash, so
        // /x/y and /x/y/ both become /x/y/ and file names can be appended directly. Cancelling
        // clears the folder, and the empty result tells the caller that none was chosen.
        QString carpeta = FRutaArchivos;
        if (Dialogs().SelectDirectoryAccept(QStringLiteral("Seleccionar Carpeta"), QStringLiteral("Select"), carpeta))
            FRutaArchivos = QDir::cleanPath(carpeta) + QLatin1Char('/');
        else
            FRutaArchivos.clear();
    }
    return FRutaArchivos;
}

void TFrmNmIcCrv::BitBtn1Click(QObject* /*Sender*/)
{
    // The folder shown in the box becomes the dialog's starting point.
    if (!EdtRuta->text().isEmpty())
        FRutaArchivos = EdtRuta->text();
    // Cancelling returns an empty text, so the box is emptied along with FRutaArchivos.
    EdtRuta->setText(getRutaArchivos(true));
}

void TFrmNmIcCrv::EdtRutaKeyPress(QObject* /*Sender*/, QChar& /*Key*/) { BitBtn1->click(); }

// ------------------------------------------------------------------ checks before a run

void TFrmNmIcCrv::ValidarDatos()
{
    SClientDataSet* qry = DtmNmIcCrv->QryNmIcCrv;
    // A closed or empty query is run once here. Whether it brought rows is tested only at the end,
    // so problems with the dates, the folder or the keys are reported first.
    if (!qry->Active() || qry->IsEmpty())
        ZSDBQbe1->Ejecutar();
    QString mensaje;
    ValidarRangoFechas(EdtFecInic->text(), EdtFecFina->text(), gDtFecInic, gDtFecFina, QStringLiteral("inicial"),
                       QStringLiteral("final"), mensaje);
    // ValidarRangoFechas reports through the text; empty means the range was accepted.
    if (!mensaje.isEmpty())
        throw Exception(mensaje);
    // With false, the dialog opens only if no folder has been chosen; an empty result means the
    // user cancelled it.
    if (getRutaArchivos(false).isEmpty()) {
        // The focus goes to the button that corrects the problem, here and for the two key files
        // below.
        BitBtn1->setFocus();
        throw Exception(QStringLiteral("No seleccionó ruta para guardar los archivos. Proceso cancelado"));
    }
    // A folder chosen here, through the dialog, is the one the box shows.
    EdtRuta->setText(FRutaArchivos);
    // The keys matter only when the files will be encrypted. Both boxes must then be filled,
    // whether or not the files are also signed.
    if (chkPgp->isChecked()) {
        if (edPubKeyring->text().isEmpty()) {
            BitBtn2->setFocus();
            throw Exception(QStringLiteral("Debe seleccionar una Llave Pública del Receptor."));
        }
        if (edSecKeyring->text().isEmpty()) {
            BitBtn3->setFocus();
            throw Exception(QStringLiteral("Debe seleccionar una Llave Privada del Emisor."));
        }
        // Called after the empty boxes have been ruled out, so it gets two paths to load. It
        // leaves the keyrings loaded for EncriptarArchivos, which hands them to the writer without
        // loading them again.
        ValidarKeyrings();
    }
    // Second look at the query, after the attempt above to run it: still closed or without rows
    // means there is nothing to process.
    if (!qry->Active() || qry->IsEmpty())
        throw Exception(QStringLiteral("No ha seleccionado registros para procesar"));
}

QString TFrmNmIcCrv::CodiUsua() const { return gStCodiUsua; }

void TFrmNmIcCrv::cmbEmpresaChange(QObject* Sender)
{
    // The inherited handler runs first, and it runs even when the rest is skipped for lack of a
    // data module or a session.
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    // Without a session there is no company to read (a screen built offline).
    if (!DtmNmIcCrv || !SesionHostIniciada())
        return;
    SClientDataSet* empresa = DtmNmIcCrv->QryGnEmpre;
    // Closed before the parameter changes and opened after it, so the company's record is read
    // again for the new code. The code is passed as a 16-bit integer.
    empresa->Close();
    empresa->Params().ParamByName(QStringLiteral("COD_EMPR"))->SetAsSmallInt(int16_t(TagAplicacion()));
    empresa->Open();
}
