/*
 * Works out how a run ended and which files it left, then prints both for the user. The dialog
 * wrapper passes its calls to the Qt service and keeps message texts, which are later matched
 * against fixed outcome phrases. A picture of the folder taken beforehand is compared with a fresh
 * listing afterwards. In window mode a press of the accept button or a picked folder renews that
 * picture, and Informar reads the result once the window is done.
 */
#include "RunOutcome.h"

#include "HostOptions.h"
#include "TerminalOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

namespace zentar::host {

// Only the start of a message is compared, case included, so details after the phrase do not
// matter but a changed wording would. With "Aviso", "Proceso Cancelado. X" and "Proceso terminado
// Exitosamente" in that order the answer is ExitCancelado.
int EstadoDelResultado(const QStringList& pMensajes)
{
    for (const QString& m : pMensajes) {
        if (m.startsWith(QLatin1String("Proceso Cancelado.")))
            return ExitCancelado;
        if (m.startsWith(QLatin1String("Proceso terminado con errores.")))
            return ExitConErrores;
        if (m.startsWith(QLatin1String("Proceso terminado Exitosamente")))
            return ExitOk;
    }
    return -1;
}

namespace {

// The nanoseconds tell apart two writes within one second, and the inode a file replaced by
// another of equal size and time. Empty when stat fails, for instance on a file removed after the
// listing.
QByteArray Huella(const QString& pRuta)
{
    struct stat st {};
    if (::stat(QFile::encodeName(pRuta).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_size));
}

} // namespace

TFotoCarpeta::TFotoCarpeta(const QString& pCarpeta)
{
    // QDir would resolve an empty path to the current directory. Leaving FCarpeta empty makes
    // Escritos treat the picture as one of another folder.
    if (pCarpeta.isEmpty())
        return;
    FCarpeta = QDir(pCarpeta).absolutePath();
    const QDir carpeta(FCarpeta);
    for (const QString& nombre : carpeta.entryList(QDir::Files))
        FArchivos.insert(nombre, Huella(carpeta.filePath(nombre)));
}

QStringList TFotoCarpeta::Escritos(const QString& pCarpeta) const
{
    const QDir carpeta(QDir(pCarpeta).absolutePath());
    const bool misma = carpeta.absolutePath() == FCarpeta;
    QStringList escritos;
    for (const QString& nombre : carpeta.entryList(QDir::Files, QDir::Name)) {
        const QString ruta = carpeta.filePath(nombre);
        // A file counts as written if the picture is of another folder, lacks its name or holds a
        // different fingerprint. Names that have since disappeared are not reported, as the loop
        // walks the present listing.
        if (!misma || !FArchivos.contains(nombre) || FArchivos.value(nombre) != Huella(ruta))
            escritos << ruta;
    }
    return escritos;
}

void InformarArchivos(const QString& pCarpeta, const TFotoCarpeta& pAntes)
{
    WriteOut(QStringLiteral("Archivos en: ") + QDir(pCarpeta).absolutePath() + QLatin1Char('\n'));
    for (const QString& f : pAntes.Escritos(pCarpeta))
        WriteOut(QStringLiteral("Archivo: ") + f + QLatin1Char('\n'));
}

int TDialogosRegistrados::MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons)
{
    // Stored before the dialog opens, so the list keeps the order in which messages were raised
    // even if another appears while this one is up.
    FMensajes << msg;
    return FQt->MessageDlg(msg, type, buttons);
}

int TDialogosRegistrados::MessageBox(const QString& msg, const QString& caption, TMsgDlgType type,
                                     TMsgDlgButtons buttons)
{
    FMensajes << msg;
    return FQt->MessageBox(msg, caption, type, buttons);
}

void TDialogosRegistrados::ShowMessage(const QString& msg)
{
    FMensajes << msg;
    FQt->ShowMessage(msg);
}

// The text is not added to FMensajes, so an error box never decides the run's status.
void TDialogosRegistrados::ShowException(const QString& msg)
{
    FQt->ShowException(msg);
}

bool TDialogosRegistrados::InputQuery(const QString& caption, const QString& prompt, QString& value, bool password)
{
    return FQt->InputQuery(caption, prompt, value, password);
}

bool TDialogosRegistrados::SelectDirectory(const QString& caption, QString& directory)
{
    const bool elegida = FQt->SelectDirectory(caption, directory);
    // Runs before the caller gets the folder back, so the listener sees it as it was before the
    // caller writes there. A cancelled picker does not call it.
    if (elegida && AlElegirCarpeta)
        AlElegirCarpeta(directory);
    return elegida;
}

bool TDialogosRegistrados::SelectDirectoryAccept(const QString& caption, const QString& acceptText, QString& directory)
{
    const bool elegida = FQt->SelectDirectoryAccept(caption, acceptText, directory);
    if (elegida && AlElegirCarpeta)
        AlElegirCarpeta(directory);
    return elegida;
}

bool TDialogosRegistrados::OpenFile(const QString& caption, const QString& filter, QString& fileName)
{
    return FQt->OpenFile(caption, filter, fileName);
}

bool TDialogosRegistrados::SaveFile(const QString& caption, const QString& filter, QString& fileName)
{
    return FQt->SaveFile(caption, filter, fileName);
}

void TDialogosRegistrados::PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render)
{
    FQt->PreviewDocument(title, render);
}

void TDialogosRegistrados::PreviewDocumentWithExports(const QString& title,
                                                      const std::function<void(QPagedPaintDevice&)>& render,
                                                      const QList<TPreviewExport>& exports)
{
    FQt->PreviewDocumentWithExports(title, render, exports);
}

TCorridasVentana::TCorridasVentana(QWidget* pPantalla, TDialogosRegistrados& pDialogos)
    : FPantalla(pPantalla), FDialogos(pDialogos)
{
    // Qt emits pressed before clicked, so a run started by the click finds the picture already
    // taken. Without such a button no run is ever registered.
    if (auto* aceptar = pPantalla->findChild<QPushButton*>(QStringLiteral("BitBtnAcepta")))
        FAlAceptar = QObject::connect(aceptar, &QPushButton::pressed, aceptar, [this] {
            FHuboCorrida = true;
            auto* ruta = FPantalla->findChild<QLineEdit*>(QStringLiteral("EdtRuta"));
            FAntes = TFotoCarpeta(ruta ? ruta->text() : QString());
            // Marks where this run's messages begin. If 4 are already kept, Informar later looks
            // from index 4 on and ignores outcomes of earlier runs.
            FMensajesAntes = FDialogos.Mensajes().size();
        });
    // A folder picked during the run: its picture is taken as it is picked.
    FDialogos.AlElegirCarpeta = [this](const QString& pCarpeta) { FAntes = TFotoCarpeta(pCarpeta); };
}

TCorridasVentana::~TCorridasVentana()
{
    // Both callbacks capture this, while the dialogs and the button can outlive this object.
    FDialogos.AlElegirCarpeta = nullptr;
    QObject::disconnect(FAlAceptar);
}

int TCorridasVentana::Informar() const
{
    // A press whose messages hold no outcome also gives -1 and is reported like a window closed
    // without a run.
    const int estado = FHuboCorrida ? EstadoDelResultado(FDialogos.Mensajes().mid(FMensajesAntes)) : -1;
    if (estado < 0) {
        WriteOut(QStringLiteral("La ventana se cerró sin ejecutar el proceso.\n"));
        return ExitOk;
    }
    // FPantalla turns null once the screen is destroyed, so Informar must run before the module is
    // unloaded for the files to be listed.
    auto* ruta = FPantalla ? FPantalla->findChild<QLineEdit*>(QStringLiteral("EdtRuta")) : nullptr;
    if (ruta && !ruta->text().isEmpty())
        InformarArchivos(ruta->text(), FAntes);
    return estado;
}

} // namespace zentar::host
