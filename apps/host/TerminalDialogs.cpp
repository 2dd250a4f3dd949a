/*
 * Replaces dialog boxes and file opening with text on the terminal. Messages pass through
 * Escribir, which fixes line breaks and picks the stream; questions pass through Preguntar, which
 * closes the progress bar first. Message, error and document details are kept for the host to read
 * after the screen's code has run. A passphrase or folder set beforehand answers its question
 * without reading input, so it has to be set before the screen asks.
 */
#include "TerminalDialogs.h"

#include "TerminalOutput.h"
#include "platform/Console.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace zentar::host {

namespace {

// The platform's message texts break lines with CR.
void Escribir(FILE* f, QString text)
{
    // CRLF goes first; replacing lone CRs first would turn each CRLF into two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    if (f == stderr)
        WriteErr(text);
    else
        WriteOut(text);
}

// One answer the terminal can offer: the button flag, the result it returns and the words accepted
// for it. Claves must be lower case because replies are lowered before comparing; unused places
// are null and skipped.
struct TBoton {
    TMsgDlgBtn Boton;
    int Resultado;
    const char* Texto;
    const char* Claves[3];
};

// The order matters: the first offered entry is the answer at end of input. mbOK with mbCancel
// therefore gives mrOk, whatever order the caller combined the flags in.
const TBoton Botones[] = {
    {mbYes, mrYes, "s=Sí", {"s", "si", "y"}},
    {mbOK, mrOk, "a=Aceptar", {"a", "aceptar", "ok"}},
    {mbNo, mrNo, "n=No", {"n", "no", nullptr}},
    {mbCancel, mrCancel, "c=Cancelar", {"c", "cancelar", nullptr}},
    {mbAbort, mrAbort, "b=Abortar", {"b", "abortar", nullptr}},
    {mbRetry, mrRetry, "r=Reintentar", {"r", "reintentar", nullptr}},
    {mbIgnore, mrIgnore, "i=Ignorar", {"i", "ignorar", nullptr}},
};

QString TituloDeTipo(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Advertencia");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Información");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirmación");
    case TMsgDlgType::mtCustom: break;
    }
    // An empty title makes MessageDlg print the message without a "title: " prefix.
    return QString();
}

// A question on the terminal begins on a line of its own.
QString Preguntar(const QString& pPrompt, bool pPassword = false)
{
    CloseProgressBar();
    return ReadConsoleLine(pPrompt, pPassword);
}

} // namespace

int TTerminalDialogs::MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons)
{
    FMensajes << msg;
    const QString titulo = TituloDeTipo(type);
    Escribir(stdout, (titulo.isEmpty() ? QString() : titulo + QStringLiteral(": ")) + msg + QLatin1Char('\n'));
    QStringList opciones;
    int primero = -1;
    for (const TBoton& b : Botones)
        if (buttons & b.Boton) {
            opciones << QLatin1String(b.Texto);
            if (primero < 0)
                primero = b.Resultado;
        }
    // With one button there is nothing to choose, so its result returns without reading input. If
    // no offered button is in the table the result is mrOk.
    if (opciones.size() <= 1)
        return primero < 0 ? mrOk : primero;
    for (;;) {
        const QString respuesta = Preguntar(QStringLiteral("[%1] ").arg(opciones.join(QStringLiteral(", "))));
        // Null means end of input, where asking again would loop forever. An empty line is not
        // null; it matches no word and the question is repeated.
        if (respuesta.isNull())
            return primero;
        // For mbOK with mbCancel, " OK " becomes "ok" and returns mrOk, while "n" is refused
        // because mbNo was not offered.
        const QString r = respuesta.trimmed().toLower();
        for (const TBoton& b : Botones)
            if (buttons & b.Boton)
                for (const char* clave : b.Claves)
                    if (clave && r == QLatin1String(clave))
                        return b.Resultado;
    }
}

void TTerminalDialogs::ShowMessage(const QString& msg)
{
    FMensajes << msg;
    Escribir(stdout, msg + QLatin1Char('\n'));
}

void TTerminalDialogs::ShowException(const QString& msg)
{
    // Kept apart from FMensajes, so callers can tell an error box from an ordinary message.
    FErrores << msg;
    Escribir(stderr, QStringLiteral("Error: ") + msg + QLatin1Char('\n'));
}

bool TTerminalDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value, bool password)
{
    // Tests for null rather than empty, so a passphrase set to an empty text still answers the
    // question.
    if (password && !FFraseDePaso.isNull()) {
        value = FFraseDePaso;
        return true;
    }
    const QString r = Preguntar(caption + QStringLiteral(" - ") + prompt + QStringLiteral(": "), password);
    if (r.isNull())
        return false;
    value = r;
    return true;
}

bool TTerminalDialogs::SelectDirectory(const QString& caption, QString& directory)
{
    if (!FCarpeta.isEmpty()) {
        // The preset folder replaces the caller's proposal and is also recorded as the chosen one.
        directory = FCarpetaElegida = FCarpeta;
        if (AlElegirCarpeta)
            AlElegirCarpeta(directory);
        return true;
    }
    // Both values go in one arg call, so a "%1" or "%2" inside the caption or the path is not
    // substituted again.
    const QString r = Preguntar(QStringLiteral("%1 [%2]: ").arg(caption, directory));
    if (!r.isNull() && !r.trimmed().isEmpty())
        directory = r.trimmed();
    if (directory.isEmpty())
        return false;
    // mkpath also succeeds when the folder already exists. It comes before the callback, so the
    // listener is told of a folder that can be listed.
    if (!QDir().mkpath(directory))
        return false;
    FCarpetaElegida = directory;
    if (AlElegirCarpeta)
        AlElegirCarpeta(directory);
    Escribir(stdout, QStringLiteral("Carpeta de los archivos: %1\n").arg(directory));
    return true;
}

bool TTerminalDialogs::OpenFile(const QString& caption, const QString&, QString& fileName)
{
    const QString r = Preguntar(QStringLiteral("%1: ").arg(caption));
    // A blank reply cancels like end of input and leaves fileName untouched.
    if (r.isNull() || r.trimmed().isEmpty())
        return false;
    fileName = r.trimmed();
    return true;
}

bool TTerminalDialogs::SaveFile(const QString& caption, const QString& filter, QString& fileName)
{
    return OpenFile(caption, filter, fileName);
}

void TTerminalDialogs::PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render)
{
    PreviewDocumentWithExports(title, render, {});
}

void TTerminalDialogs::PreviewDocumentWithExports(const QString& title,
                                                  const std::function<void(QPagedPaintDevice&)>& render,
                                                  const QList<TPreviewExport>& exports)
{
    // Nothing is drawn here: render is kept for a later export, so whatever it captures by
    // reference must still exist then. A new preview replaces the previous one, its exports
    // included.
    FTituloDocumento = title;
    FDibujo = render;
    FExportaciones = exports;
    Escribir(stdout, QStringLiteral("Informe preparado: %1\n").arg(title));
}

bool TTerminalShell::OpenDocument(const QString& path, TShowWindow)
{
    // A path that does not exist is labelled "Archivo", since isDir is false for it.
    const QString que = QFileInfo(path).isDir() ? QStringLiteral("Carpeta") : QStringLiteral("Archivo");
    Escribir(stdout, QStringLiteral("%1: %2\n").arg(que, path));
    return true;
}

bool TTerminalShell::OpenWithTextViewer(const QString& path, TShowWindow)
{
    Escribir(stdout, QStringLiteral("Ver: %1\n").arg(path));
    return true;
}

} // namespace zentar::host
