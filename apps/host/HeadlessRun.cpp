#include "HeadlessRun.h"

#include "RunOutcome.h"
#include "TerminalDialogs.h"
#include "TerminalOutput.h"
#include "framework/TFrmFormaProcesos.h"
#include "framework/TZSDBQbe.h"
#include "platform/Gauges.h"
#include "platform/ShownTexts.h"
#include "platform/SysUtils.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zentar::host {

namespace {

// The pause the screen keeps between two polls of the server's progress.
constexpr int PausaEntreConsultasMs = 1332;

void Linea(const QString& text)
{
    WriteOut(text + QLatin1Char('\n'));
}

void Error(const QString& text)
{
    WriteErr(text + QLatin1Char('\n'));
}

template <typename T>
T* Control(QWidget* pPantalla, const char* pNombre)
{
    T* c = pPantalla->findChild<T*>(QLatin1String(pNombre));
    if (!c)
        throw Exception(QStringLiteral("La pantalla no tiene el control %1").arg(QLatin1String(pNombre)));
    return c;
}

// Ctrl-C reaches the event loop through a pipe, so it is handled between
// events even while the run keeps its own loop going.
int gPipeSenal[2] = {-1, -1};

void AlRecibirSenal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(gPipeSenal[1], &c, 1);
}

// What the progress page shows, written as the screen changes it: each
// phase once, on a line of its own; the position as a bar redrawn in place
// when standard error is a terminal that can, one line per change otherwise.
class TMonitorProgreso : public QObject {
public:
    explicit TMonitorProgreso(QWidget* pPantalla)
    {
        FGauge = pPantalla->findChild<TGauge*>(QStringLiteral("GgePorProc"));
        FPosicion = pPantalla->findChild<QLabel*>(QStringLiteral("LblItemActual"));
        FItem = pPantalla->findChild<QLabel*>(QStringLiteral("LblNomEmpl"));
        FTiempo = pPantalla->findChild<QLabel*>(QStringLiteral("LblEllapsed"));
        FFase = pPantalla->findChild<QLabel*>(QStringLiteral("lblSubProceso"));
        FDescarga = pPantalla->findChild<QLabel*>(QStringLiteral("pnlDescarga"));
        FCadaContador = isatty(STDERR_FILENO);
        connect(&TShownTexts::Instance(), &TShownTexts::Changed, this,
                [this](QLabel* l, const QString& t) { Cambio(l, t.trimmed()); });
    }
    ~TMonitorProgreso() override
    {
        MostrarContador();
        CloseProgressBar();
    }

private:
    void Cambio(QLabel* pLabel, const QString& pTexto)
    {
        if (pTexto.isEmpty())
            return;
        if (pLabel == FFase) {
            MostrarContador();
            if (!FFasesMostradas.contains(pTexto)) {
                FFasesMostradas.insert(pTexto);
                Linea(pTexto);
            }
        } else if (pLabel == FDescarga) {
            FContador = pTexto;
            if (FCadaContador)
                MostrarContador();
        } else if (pLabel == FPosicion) {
            Posicion(pTexto);
        }
    }

    void MostrarContador()
    {
        if (!FContador.isEmpty())
            Linea(FContador);
        FContador.clear();
    }

    void Posicion(const QString& pPosicion)
    {
        if (!FGauge || FGauge->MaxValue() <= 0 || pPosicion.startsWith(QLatin1String("0 de 0")))
            return;
        const QString item = FItem ? FItem->text().trimmed() : QString();
        const QString tiempo = FTiempo ? FTiempo->text().trimmed() : QString();
        const QString texto = QStringLiteral("%1  %2  %3").arg(pPosicion, item, tiempo).trimmed();
        if (ProgressBarAvailable())
            ShowProgressBar(double(FGauge->Progress()) / FGauge->MaxValue(), texto);
        else
            Linea(texto);
    }

    TGauge* FGauge = nullptr;
    QLabel* FPosicion = nullptr;
    QLabel* FItem = nullptr;
    QLabel* FTiempo = nullptr;
    QLabel* FFase = nullptr;
    QLabel* FDescarga = nullptr;
    QSet<QString> FFasesMostradas;
    QString FContador;
    bool FCadaContador = false;
};

// The error report the preview was offered, written by the preview's export
// whose file filter names the file's extension.
void ExportarReporte(const QString& pArchivo, TTerminalDialogs& pDialogos)
{
    if (!pDialogos.DibujoDocumento())
        throw Exception(QStringLiteral("No hay informe de errores que exportar"));
    const QString patron = QStringLiteral("(*.%1)").arg(QFileInfo(pArchivo).suffix().toLower());
    for (const TPreviewExport& e : pDialogos.ExportacionesDocumento())
        if (e.Filter.endsWith(patron)) {
            e.Write(pArchivo);
            return;
        }
    throw Exception(QStringLiteral("Formato de informe no soportado: %1").arg(pArchivo));
}

} // namespace

void LlenarPantalla(const THostOptions& pOpciones, QWidget* pPantalla, const TPaso& paso)
{
    if (!pOpciones.From.isEmpty())
        paso([&] { Control<QLineEdit>(pPantalla, "EdtFecInic")->setText(FechaParaPantalla(pOpciones.From)); });
    if (!pOpciones.To.isEmpty())
        paso([&] { Control<QLineEdit>(pPantalla, "EdtFecFina")->setText(FechaParaPantalla(pOpciones.To)); });
    auto* chkPgp = Control<QCheckBox>(pPantalla, "chkPgp");
    if (chkPgp->isChecked() == pOpciones.NoEncrypt)
        paso([&] { chkPgp->click(); });
    if (pOpciones.NoEncrypt)
        return;
    if (pOpciones.Sign)
        if (auto* firmar = Control<QAction>(pPantalla, "MnuFirmar"); !firmar->isChecked())
            paso([&] { firmar->trigger(); });
    for (const auto& [caja, ruta] : {std::pair{"edPubKeyring", pOpciones.PublicKeyring},
                                     std::pair{"edSecKeyring", pOpciones.SecretKeyring}}) {
        if (ruta.isEmpty())
            continue;
        if (!QFileInfo(ruta).isReadable())
            throw Exception(QStringLiteral("No se puede leer el llavero %1").arg(ruta));
        paso([&] { Control<QLineEdit>(pPantalla, caja)->setText(QFileInfo(ruta).absoluteFilePath()); });
    }
}

QString FechaParaPantalla(const QString& pTexto)
{
    const QString t = pTexto.trimmed();
    TDateTime fecha = 0;
    const QDate iso = QDate::fromString(t, Qt::ISODate);
    if (iso.isValid() && t.size() == 10)
        fecha = EncodeDate(iso.year(), iso.month(), iso.day());
    else if (!TryStrToDate(t, fecha))
        throw Exception(QStringLiteral("Fecha no válida: %1 (use %2 o aaaa-mm-dd)").arg(pTexto, FormatSettings.ShortDateFormat));
    return FormatDateTime(FormatSettings.ShortDateFormat, fecha);
}

int RunHeadless(const THostOptions& pOpciones, QWidget* pPantalla, TTerminalDialogs& pDialogos)
{
    auto* forma = qobject_cast<TFrmFormaProcesos*>(pPantalla);
    if (!forma)
        throw Exception(QStringLiteral("La ventana del módulo no es una forma de procesos"));
    const auto erroresAntes = [&] { return pDialogos.Errores().size(); };
    // Shown as on a desktop, so what is visible on it is visible here.
    pPantalla->show();

    // Each step as the user does it; an error box in between means the
    // screen refused it.
    const auto paso = [&](const std::function<void()>& accion) {
        const qsizetype antes = erroresAntes();
        accion();
        QCoreApplication::processEvents();
        if (erroresAntes() != antes)
            throw ERechazoMostrado(pDialogos.Errores().constLast());
    };

    if (pOpciones.Debug) {
        // The developer menu's "Debug", as the user picks it.
        auto* debug = pPantalla->findChild<QAction*>(QStringLiteral("MenuDebug"));
        if (!debug)
            throw Exception(QStringLiteral("La pantalla no ofrece el modo de depuración"));
        if (!debug->isChecked())
            debug->trigger();
    }
    if (!pOpciones.Folder.isEmpty()) {
        const QString carpeta = QDir(pOpciones.Folder).absolutePath();
        if (!QDir().mkpath(carpeta))
            throw Exception(QStringLiteral("No se pudo crear la carpeta %1").arg(carpeta));
        // The folder button's dialog answers with it.
        pDialogos.SetCarpeta(carpeta);
        paso([&] { Control<QPushButton>(pPantalla, "BitBtn1")->click(); });
    }
    if (!pOpciones.NoEncrypt)
        for (const auto& [opcion, ruta] : {std::pair{"--public-keyring", pOpciones.PublicKeyring},
                                           std::pair{"--secret-keyring", pOpciones.SecretKeyring}})
            if (ruta.isEmpty())
                throw Exception(QStringLiteral("Falta %1 (o --no-encrypt)").arg(QLatin1String(opcion)));
    LlenarPantalla(pOpciones, pPantalla, paso);
    if (!pOpciones.NoEncrypt) {
        Linea(QStringLiteral("Llave Pública Receptor: ") + Control<QLineEdit>(pPantalla, "EdtNombrePubKeyring")->text());
        Linea(QStringLiteral("Llave Privada Emisor: ") + Control<QLineEdit>(pPantalla, "EdtNombreSecKeyring")->text());
    }

    // Ctrl-C: before the run it ends the program; during it, see below.
    bool enEjecucion = false;
    int senales = 0;
    if (pipe2(gPipeSenal, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(QStringLiteral("No se pudo preparar la atención de Ctrl-C"));
    QSocketNotifier avisoSenal(gPipeSenal[0], QSocketNotifier::Read);
    // In debug mode the cancellation goes out once the run shows its
    // "Cancelar"; a Ctrl-C that comes earlier waits for it.
    bool cancelacionPendiente = false;
    QTimer cancelar;
    QObject::connect(&cancelar, &QTimer::timeout, [&] {
        auto* boton = pPantalla->findChild<QPushButton*>(QStringLiteral("btnCancelar"));
        if (cancelacionPendiente && boton && boton->isVisibleTo(pPantalla) && boton->isEnabled()) {
            cancelacionPendiente = false;
            cancelar.stop();
            boton->click();
        }
    });
    QObject::connect(&avisoSenal, &QSocketNotifier::activated, [&] {
        char c;
        while (read(gPipeSenal[0], &c, 1) > 0) {
            ++senales;
            if (!enEjecucion) {
                Error(QStringLiteral("Interrumpido."));
                std::_Exit(ExitCancelado);
            }
            if (pOpciones.Debug && senales == 1) {
                Error(QStringLiteral("Solicitando la cancelación al servidor..."));
                cancelacionPendiente = true;
                cancelar.start(50);
            } else if (senales == 1) {
                Error(QStringLiteral("El proceso no se puede cancelar fuera del modo de depuración (--debug); "
                                     "un segundo Ctrl-C lo abandona."));
            } else {
                // The server drops the shares of a client that went away.
                Error(QStringLiteral("Proceso abandonado."));
                std::_Exit(ExitCancelado);
            }
        }
    });
    struct sigaction accion {};
    accion.sa_handler = AlRecibirSenal;
    sigemptyset(&accion.sa_mask);
    accion.sa_flags = SA_RESTART; // a dialog reading the terminal goes on reading
    sigaction(SIGINT, &accion, nullptr);

    paso([&] { forma->ZSDBQbe1->click(); });
    Linea(Control<QLabel>(pPantalla, "LblNroRegistros")->text());

    // The folder as the run finds it (or as the picker answers during it),
    // to name afterwards only the files this run wrote.
    TFotoCarpeta antes(Control<QLineEdit>(pPantalla, "EdtRuta")->text());
    pDialogos.AlElegirCarpeta = [&antes](const QString& c) { antes = TFotoCarpeta(c); };

    // "Actualizar" as often as the pause between the server's progress polls
    // allows (the screen's own polling is slower).
    QTimer actualizar;
    actualizar.setInterval(PausaEntreConsultasMs);
    QObject::connect(&actualizar, &QTimer::timeout, [&] {
        auto* b = pPantalla->findChild<QPushButton*>(QStringLiteral("BitBtnActualizar"));
        auto* pagina = pPantalla->findChild<QWidget*>(QStringLiteral("TbsProgreso"));
        if (b && b->isEnabled() && pagina && pagina->isVisibleTo(pPantalla))
            b->click();
    });
    const qsizetype erroresPrevios = erroresAntes();
    const qsizetype mensajesPrevios = pDialogos.Mensajes().size();
    {
        TMonitorProgreso monitor(pPantalla);
        enEjecucion = true;
        actualizar.start();
        forma->BitBtnAcepta->click();
        enEjecucion = false;
        actualizar.stop();
    }
    signal(SIGINT, SIG_DFL);

    const QStringList mensajes = pDialogos.Mensajes().mid(mensajesPrevios);
    int estado = EstadoDelResultado(mensajes);
    if (estado < 0) {
        // The run never started: the screen refused the data.
        if (erroresAntes() == erroresPrevios)
            Error(QStringLiteral("El proceso no se ejecutó."));
        return ExitNoInicia;
    }

    // Why the run failed, on standard error as well as in the outcome.
    for (const QString& motivo : pPantalla->property("MotivosError").toStringList())
        Error(QStringLiteral("Error: ") + QString(motivo).replace(u'\r', u'\n'));

    QString carpeta = Control<QLineEdit>(pPantalla, "EdtRuta")->text();
    if (carpeta.isEmpty())
        carpeta = pDialogos.CarpetaElegida();
    pDialogos.AlElegirCarpeta = nullptr;
    if (!carpeta.isEmpty())
        InformarArchivos(carpeta, antes);

    if (!pOpciones.Report.isEmpty()) {
        auto* errores = pPantalla->findChild<QPushButton*>(QStringLiteral("BtnErrors"));
        if (errores && errores->isEnabled()) {
            errores->click();
            try {
                ExportarReporte(pOpciones.Report, pDialogos);
                Linea(QStringLiteral("Informe: ") + QFileInfo(pOpciones.Report).absoluteFilePath());
            } catch (const Exception& e) {
                Error(e.Message());
                estado = std::max(estado, int(ExitConErrores));
            }
        } else {
            Linea(QStringLiteral("Sin errores: no se escribió el informe"));
        }
    } else if (estado == ExitConErrores) {
        Linea(QStringLiteral("Los errores se consultan con --report ARCHIVO (.pdf, .xlsx o .rtf)."));
    }
    return estado;
}

} // namespace zentar::host
