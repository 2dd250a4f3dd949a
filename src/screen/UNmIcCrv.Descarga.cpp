// The download of the files a run produced into the destination folder.
#include "screen/UNmIcCrv.h"

#include "platform/ShownTexts.h"
#include "platform/Variants.h"
#include "process/uTovProcesoClient.h"
#include "screen/ArchivoDescargado.h"
#include "screen/CarpetaPreparacion.h"

#include <QCheckBox>
#include <QLabel>

namespace {

// Lines split at CR, LF or CR LF, as a text-line list reads a text.
QStringList Lineas(const QString& pTexto)
{
    // Each break closes one line, so "a\r\n\r\nb" gives "a", "" and "b": empty lines in the middle
    // are kept, and CR LF counts as a single break.
    QStringList lineas;
    int inicio = 0;
    const int n = int(pTexto.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = pTexto.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lineas << pTexto.mid(inicio, i - inicio);
        if (c == u'\r' && i + 1 < n && pTexto.at(i + 1) == u'\n')
            ++i;
        inicio = i + 1;
    }
    // Only text after the last break makes a further line, so "a\r\n" gives just "a", and an empty
    // text gives an empty list.
    if (inicio < n)
        lineas << pTexto.mid(inicio);
    return lineas;
}

} // namespace

QString NombreVisible(const QString& pNombre)
{
    // Each control character becomes one question mark, so a name holding a line break still shows
    // on one line of the message and keeps its length.
    QString s = pNombre;
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return s;
}

QString LineasConCrLf(const QString& pTexto)
{
    const qsizetype n = pTexto.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(pTexto.utf16());
    // Most files come with CR LF lines already: then the text itself. Every
    // CR before an LF and every LF after a CR.
    const QStringView v(pTexto);
    // A text that is not empty must also end in LF to be returned unchanged; the two scans below
    // then look for a lone CR or a lone LF and stop at the first one.
    bool crLf = n == 0 || s[n - 1] == u'\n';
    // The search resumes two places on because the LF of the pair has just been checked.
    for (qsizetype p = v.indexOf(u'\r'); crLf && p >= 0; p = v.indexOf(u'\r', p + 2))
        crLf = p + 1 < n && s[p + 1] == u'\n';
    for (qsizetype p = v.indexOf(u'\n'); crLf && p >= 0; p = v.indexOf(u'\n', p + 1))
        crLf = p > 0 && s[p - 1] == u'\r';
    if (crLf)
        return pTexto;
    QString texto;
    // The reserve is only an estimate, room for about one added character in eight plus a final CR
    // LF; append still grows the string when there are more short lines.
    texto.reserve(n + n / 8 + 2);
    qsizetype inicio = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] != u'\r' && s[i] != u'\n')
            continue;
        texto.append(QStringView(s + inicio, i - inicio)).append(u"\r\n");
        if (s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n')
            ++i;
        inicio = i + 1;
    }
    // An unterminated last line gains its break: "a\nb" becomes "a\r\nb\r\n".
    if (inicio < n)
        texto.append(QStringView(s + inicio, n - inicio)).append(u"\r\n");
    return texto;
}

bool EsNombreArchivoSimple(const QString& pNombre)
{
    // Refusing a leading dot rules out "." and ".." along with names such as ".x". With the
    // separators and the colon refused below, an accepted name can be appended to the download
    // folder without leading to another one.
    if (pNombre.isEmpty() || pNombre.startsWith(u'.'))
        return false;
    for (const QChar c : pNombre)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

QString MensajeNombreNoValido(const QString& pNombre)
{
    return QStringLiteral("El servidor entregó un nombre de archivo no válido: \"%1\"").arg(NombreVisible(pNombre));
}

QStringList TFrmNmIcCrv::ArchivosProducidos() const
{
    return Lineas(VarToStr(FgovProceso->getDataOut(0, QString())));
}

QString TFrmNmIcCrv::CarpetaDescarga()
{
    if (!chkPgp->isChecked())
        return FRutaArchivos;
    // The staging folder is made on the first call and reused for the rest of the run.
    // OnTerminateProceso resets FPreparacion beforehand, so each run gets its own.
    if (!FPreparacion)
        FPreparacion = std::make_unique<TCarpetaPreparacion>(FRutaArchivos);
    return FPreparacion->Ruta();
}

void TFrmNmIcCrv::DescargarArchivos()
{
    pnlDescarga->show();
    // The destructor hides the panel on each way out, the early return and the exceptions
    // included.
    struct TOcultar {
        QLabel* Panel;
        ~TOcultar() { Panel->hide(); }
    } ocultar{pnlDescarga};

    const QStringList nombres = ArchivosProducidos();
    if (nombres.isEmpty())
        return;
    QString errores;
    auto agregarError = [&errores](const QString& texto) {
        if (!errores.isEmpty())
            errores += QStringLiteral("\r\r");
        errores += texto;
    };
    // Asked for only after the empty check above, so a run without files creates no staging
    // folder.
    const QString carpeta = CarpetaDescarga();
    const int n = int(nombres.size());
    for (int i = 1; i <= n; ++i) {
        const QString& nombre = nombres.at(i - 1);
        ShowText(pnlDescarga, QStringLiteral("Descargando Archivos (%1 / %2 )").arg(i).arg(n));
        if (!EsNombreArchivoSimple(nombre)) {
            // A refused name is noted and the loop goes on, so one bad file doesn't keep the
            // others from being downloaded.
            agregarError(MensajeNombreNoValido(nombre));
            continue;
        }
        Variant datos;
        QString error;
        bool enviado = false;
        // The text goes to the file as it comes; a failed call leaves no file.
        TArchivoDescargado archivo(carpeta + nombre, nombre);
        if (ExecRemoteFunction(QStringLiteral("DescargarArchivo"), VarArrayOf({nombre}), datos, error, archivo, enviado)
            != 0) {
            agregarError(error);
            continue;
        }
        // When the call did not stream the text into `archivo`, the whole text came back as the
        // first element of the result and is written here.
        if (!enviado)
            archivo.Append(VarToStr(datos[0]));
        archivo.Terminar();
        // Only files put straight into the destination are listed as written; with a staging
        // folder in use they are not there yet.
        if (!FPreparacion)
            FArchivosEscritos << nombre;
    }
    // Thrown after the loop, so every file has been tried and all the messages arrive together. It
    // also skips the removal below, so the server is not asked to drop files while any download
    // has failed.
    if (!errores.isEmpty())
        throw Exception(errores);
    if (FPreparacion)
        FPreparacion->Sincronizar();
    // Every file is complete on disk: the server may drop its copies.
    QString todos;
    for (const QString& nombre : nombres)
        todos += nombre + QStringLiteral("\r\n");
    Variant datos;
    QString error;
    ExecRemoteFunction(QStringLiteral("EliminarArchivos"), VarArrayOf({todos}), datos, error);
}
