/*
 * Shows a dialog that follows a process item by item: the current name and number, messages, the
 * last error, times and a coloured gauge. A run calls Inicializar first, then NombreItemActual or
 * EmpleadoActual when an item starts and the matching "Terminado" method when it ends, and
 * Finalizar last. Starting an item records the times that finishing it measures against, so the
 * two calls must alternate. Labels are repainted at once, and events are processed as each item
 * starts, so the dialog keeps responding while the caller is busy. A click on BDetenerProceso only
 * clears FContinuarProceso; it does not interrupt anything itself.
 */
#include "process/UINFOP50.h"

#include <QCoreApplication>
#include <QFont>

namespace {

// Places a label at fixed coordinates. Labels whose text changes later are given a width, because
// without a layout adjustSize fits only the text present now.
QLabel* Etiqueta(QWidget* padre, const char* nombre, const QString& texto, int x, int y, int ancho = 0)
{
    auto* l = new QLabel(texto, padre);
    l->setObjectName(QString::fromLatin1(nombre));
    l->move(x, y);
    if (ancho > 0)
        l->setFixedWidth(ancho);
    else
        l->adjustSize();
    return l;
}

QToolButton* Boton(QWidget* padre, const char* nombre, const QString& texto, int x)
{
    auto* b = new QToolButton(padre);
    b->setObjectName(QString::fromLatin1(nombre));
    b->setText(texto);
    b->setAutoRaise(true); // flat
    // The width is estimated at 7 pixels per character plus 16, counting the "&" of the shortcut:
    // "&Salir" has 6 characters and gets 58 pixels.
    b->setGeometry(x, 5, texto.size() * 7 + 16, 22);
    return b;
}

// Sizes in pixels shared by the constructor and SBVerDetallesClick, which must agree on them. The
// group box height of 60 has to hold its title margin and both inner panels: 15 + 26 + 17 = 58.
constexpr int Ancho = 507;
constexpr int AltoPSuperior = 89;
constexpr int AltoGBTiempos = 60;
constexpr int AltoPSuperior1 = 26;
constexpr int AltoPInferior1 = 17;
constexpr int AltoPInferior = 31;
constexpr int MargenGrupo = 15;

} // namespace

TFrmInfoP50::TFrmInfoP50(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FrmInfoP50"));
    setWindowTitle(QStringLiteral("Información del Proceso"));
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    QFont fuente(QStringLiteral("MS Sans Serif"));
    fuente.setPointSize(8);
    // Set before the children are created, so that they inherit the font and Etiqueta measures
    // their text with it.
    setFont(fuente);

    PSuperior = new QFrame(this);
    PSuperior->setObjectName(QStringLiteral("PSuperior"));
    LNombreItemActual = Etiqueta(PSuperior, "LNombreItemActual", QString(), 8, 8, 331);
    LItemActual = Etiqueta(PSuperior, "LItemActual", QString(), 352, 8, 137);
    LItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont negrita = LItemActual->font();
    negrita.setBold(true);
    LItemActual->setFont(negrita);
    LItemActual->setStyleSheet(QStringLiteral("color: navy;"));
    LMensaje = Etiqueta(PSuperior, "LMensaje", QStringLiteral("Mensaje del Proceso:"), 8, 24);
    LMensajeDelProceso = Etiqueta(PSuperior, "LMensajeDelProceso", QString(), 120, 24, 377);
    LUltimo = Etiqueta(PSuperior, "LUltimo", QStringLiteral("Ultimo Error:"), 8, 40);
    LUltimoError = Etiqueta(PSuperior, "LUltimoError", QString(), 72, 40, 417);
    LUltimoError->setFixedHeight(25);
    LUltimoError->setWordWrap(true);
    LUltimoError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LErrores = Etiqueta(PSuperior, "LErrores", QStringLiteral("Número de errores producidos:"), 8, 72);
    LNumeroDeErroresProducidos = Etiqueta(PSuperior, "LNumeroDeErroresProducidos", QString(), 160, 72, 80);

    GBTiempos = new QGroupBox(QStringLiteral(" Estadísticas "), this);
    GBTiempos->setObjectName(QStringLiteral("GBTiempos"));
    PSuperior1 = new QFrame(GBTiempos);
    PSuperior1->setObjectName(QStringLiteral("PSuperior1"));
    LUltimoT = Etiqueta(PSuperior1, "LUltimoT", QStringLiteral("Ultimo tiempo Registrado:"), 6, 6);
    LUltimoTiempo = Etiqueta(PSuperior1, "LUltimoTiempo", QString(), 140, 6, 100);
    LTmpTrn = Etiqueta(PSuperior1, "LTmpTrn", QStringLiteral("Tiempo Transcurrido:"), 260, 6);
    LTiempoTranscurrido = Etiqueta(PSuperior1, "LTiempoTranscurrido", QString(), 380, 6, 110);
    PInferior1 = new QFrame(GBTiempos);
    PInferior1->setObjectName(QStringLiteral("PInferior1"));
    GBarraDeAvance = new TGauge(PInferior1);
    GBarraDeAvance->setObjectName(QStringLiteral("GBarraDeAvance"));
    GBarraDeAvance->setGeometry(0, 3, 493, 11);
    GBarraDeAvance->SetBordered(false);
    GBarraDeAvance->SetForeColor(QColor(0, 255, 0));

    PInferior = new QFrame(this);
    PInferior->setObjectName(QStringLiteral("PInferior"));
    SBVerDetalles = Boton(PInferior, "SBVerDetalles", QStringLiteral("&Ver Detalles"), 194);
    BDetenerProceso = Boton(PInferior, "BDetenerProceso", QStringLiteral("Detener Proceso"), 294);
    BSalir = Boton(PInferior, "BSalir", QStringLiteral("&Salir"), 430);
    connect(SBVerDetalles, &QToolButton::clicked, this, [this] { SBVerDetallesClick(); });
    connect(BDetenerProceso, &QToolButton::clicked, this, [this] { BDetenerProcesoClick(); });
    connect(BSalir, &QToolButton::clicked, this, [this] { BSalirClick(); });

    // Sets FVerDetalles to true, matching the full layout below; SBVerDetallesClick works from
    // that state.
    FormCreate(this);
    // Laid out top to bottom; the sizes follow the detail panels.
    int y = 0;
    PSuperior->setGeometry(0, y, Ancho, AltoPSuperior);
    y += AltoPSuperior;
    GBTiempos->setGeometry(0, y, Ancho, AltoGBTiempos);
    PSuperior1->setGeometry(2, MargenGrupo, Ancho - 4, AltoPSuperior1);
    PInferior1->setGeometry(2, MargenGrupo + AltoPSuperior1, Ancho - 4, AltoPInferior1);
    y += AltoGBTiempos;
    PInferior->setGeometry(0, y, Ancho, AltoPInferior);
    // The three blocks take 89 + 60 + 31 = 180 pixels, and one more is left at the bottom.
    setFixedSize(Ancho, 181);
}

void TFrmInfoP50::FormCreate(QObject* /*Sender*/)
{
    FVerDetalles = true;
}

// Changes a label and paints it immediately. setText alone only schedules the painting, which
// would wait until the busy caller returned to the event loop.
void TFrmInfoP50::Pintar(QLabel* l, const QString& text)
{
    l->setText(text);
    l->repaint();
}

// Prepares the dialog for a batch of items. With pResetAll false, the error count, the start time
// and a stop request carry over from the previous batch; only the item, message and gauge start
// again.
void TFrmInfoP50::Inicializar(int32_t pCantidadDeRegistros, bool pResetAll)
{
    // Must come before the resets below: it also advances the item number and may record a start
    // time. MostrarItemActual(0) then undoes the first, and a full reset undoes the second.
    NombreItemActual(QString());
    FItemsAProcesar = pCantidadDeRegistros;
    MostrarItemActual(0);
    if (pResetAll) {
        MostrarNumeroErrores(0);
        UltimoError(QString());
        Pintar(LUltimoTiempo, QStringLiteral("00m:00s:00ms"));
        Pintar(LTiempoTranscurrido, QStringLiteral("0h:00m:00s"));
        BSalir->setEnabled(false);
        BDetenerProceso->setEnabled(true);
        // The transaction clock starts at the first item named after this, not at the reset.
        FHoraDeInicioTransAsignada = false;
        FContinuarProceso = true;
    }
    // Painted directly because MensajeDelProceso ignores text after a stop request, which may
    // still be in force when pResetAll is false.
    Pintar(LMensajeDelProceso, QString());
    GBarraDeAvance->SetMaxValue(pCantidadDeRegistros);
    GBarraDeAvance->SetProgress(0);
    FColor.Iniciar(pCantidadDeRegistros);
    GBarraDeAvance->SetForeColor(QColor(0, 255, 0));
    show();
    QCoreApplication::processEvents();
}

void TFrmInfoP50::NombreItemActual(const QString& Value)
{
    // Numbers the item one after the last shown: the first call after Inicializar with 50 records
    // shows "1 de 50".
    NombreItemActual(Value, FItemActual + 1);
}

void TFrmInfoP50::NombreItemActual(const QString& Value, int32_t pInRegActu)
{
    Pintar(LNombreItemActual, Value);
    MostrarItemActual(pInRegActu);
    // Only the first item sets the start of the whole run; each item sets its own start just
    // below.
    if (!FHoraDeInicioTransAsignada) {
        FHoraDeInicioTrans = Now();
        FHoraDeInicioTransAsignada = true;
    }
    FHoraDeInicioItem = Now();
    // This is where a click on BDetenerProceso is handled while the caller loops over its items.
    QCoreApplication::processEvents();
}

void TFrmInfoP50::EmpleadoActual(long double pIdentificacion, const QString& pNombre)
{
    // The "0" format writes the identification without decimals, so 1234 and Ana give "1234
    // Ana".
    NombreItemActual(FormatFloat(QStringLiteral("0"), pIdentificacion) + QStringLiteral("   ") + pNombre);
}

void TFrmInfoP50::EmpleadoActual(long double pIdentificacion, const QString& pNombre, int32_t pInRegActu)
{
    NombreItemActual(FormatFloat(QStringLiteral("0"), pIdentificacion) + QStringLiteral("   ") + pNombre,
                     pInRegActu);
}

void TFrmInfoP50::ItemActualTerminado()
{
    // Counts from the gauge's progress, not from FItemActual, so finished items are counted
    // separately from started ones.
    EmpleadoActualTerminado(GBarraDeAvance->Progress() + 1);
}

void TFrmInfoP50::EmpleadoActualTerminado()
{
    ItemActualTerminado();
}

// Records that an item has ended, with pInRegActu as the new progress. It needs the start times
// set by NombreItemActual.
void TFrmInfoP50::EmpleadoActualTerminado(int32_t pInRegActu)
{
    MostrarUltimoTiempo();
    MostrarTiempoTranscurrido();
    GBarraDeAvance->SetProgress(pInRegActu);
    // With 4 items the step is 127.5: items 1 and 2 raise red to 127.5 and 255, then items 3 and 4
    // lower green to 127.5 and 0. SetProgress comes first because the ratio decides which colour
    // moves.
    FColor.Aplicar(GBarraDeAvance);
}

void TFrmInfoP50::MensajeDelProceso(const QString& Value)
{
    // After a stop request the message stays at "DETENIENDO EL PROCESO...", even when Finalizar
    // sends its own text.
    if (FContinuarProceso)
        Pintar(LMensajeDelProceso, Value);
}

void TFrmInfoP50::UltimoError(const QString& Value)
{
    // An empty text only clears the label and does not count as an error; Inicializar relies on
    // this.
    if (Value.isEmpty()) {
        Pintar(LUltimoError, QString());
        return;
    }
    // The error is prefixed with the name on screen, so it must be reported before the next item
    // is named.
    Pintar(LUltimoError, LNombreItemActual->text() + QStringLiteral(": ") + Value);
    MostrarNumeroErrores(FNumeroDeErroresProducidos + 1);
}

// Takes the last elapsed time and swaps the buttons: the dialog can now be closed and no longer
// stopped. Blue, which the progress colours never use, marks the end.
void TFrmInfoP50::Finalizar()
{
    MostrarTiempoTranscurrido();
    MensajeDelProceso(QStringLiteral("PROCESO TERMINADO"));
    BSalir->setEnabled(true);
    BDetenerProceso->setEnabled(false);
    GBarraDeAvance->SetForeColor(QColor(0, 0, 255));
    GBarraDeAvance->repaint();
}

void TFrmInfoP50::BDetenerProcesoClick()
{
    // Sent before the flag is cleared, since MensajeDelProceso would drop it afterwards.
    MensajeDelProceso(QStringLiteral("DETENIENDO EL PROCESO..."));
    FContinuarProceso = false;
}

void TFrmInfoP50::BSalirClick()
{
    close();
}

void TFrmInfoP50::SBVerDetallesClick()
{
    // Sizes are adjusted from the current ones, so each click must exactly reverse the previous
    // one. Hiding takes the group box from 60 to 34 and the window from 181 to 66, which is 89 +
    // 26 less; showing adds the same amounts back.
    FVerDetalles = !FVerDetalles;
    const int delta = FVerDetalles ? 1 : -1;
    PSuperior->setVisible(FVerDetalles);
    PSuperior1->setVisible(FVerDetalles);
    // The panels below move up or down with the hidden space.
    const int altoSuperior = FVerDetalles ? AltoPSuperior : 0;
    GBTiempos->setGeometry(0, altoSuperior, Ancho, GBTiempos->height() + delta * AltoPSuperior1);
    PInferior1->move(2, MargenGrupo + (FVerDetalles ? AltoPSuperior1 : 0));
    PInferior->move(0, altoSuperior + GBTiempos->height());
    setFixedSize(Ancho, height() + delta * (AltoPSuperior + AltoPSuperior1));
}

// Keeps FItemActual equal to the number on screen, which the next NombreItemActual without a
// number continues from.
void TFrmInfoP50::MostrarItemActual(int32_t n)
{
    FItemActual = n;
    Pintar(LItemActual, QString::number(n) + QStringLiteral(" de ") + QString::number(FItemsAProcesar));
}

void TFrmInfoP50::MostrarNumeroErrores(int32_t n)
{
    FNumeroDeErroresProducidos = n;
    Pintar(LNumeroDeErroresProducidos, QString::number(n));
}

QString TFrmInfoP50::TextoUltimoTiempo(TDateTime pDuracion)
{
    uint16_t h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(pDuracion, h, m, s, ms);
    // The parts are not padded with zeros: 65.25 seconds gives "1m:5s:250ms".
    return QStringLiteral("%1m:%2s:%3ms").arg(m).arg(s).arg(ms);
}

QString TFrmInfoP50::TextoTiempoTranscurrido(TDateTime pDuracion)
{
    // The inner quotes keep h, m and s as plain letters, since unquoted they are format codes. One
    // hour, five minutes and nine seconds gives "1h:05m:09s".
    return FormatDateTime(QStringLiteral("h\"h\":nn\"m\":ss\"s\""), pDuracion);
}

void TFrmInfoP50::MostrarUltimoTiempo()
{
    Pintar(LUltimoTiempo, TextoUltimoTiempo(Now() - FHoraDeInicioItem));
}

void TFrmInfoP50::MostrarTiempoTranscurrido()
{
    Pintar(LTiempoTranscurrido, TextoTiempoTranscurrido(Now() - FHoraDeInicioTrans));
}
