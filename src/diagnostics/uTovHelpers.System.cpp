/*
 * Works out folders of the user, writes text files and hands files to the shell for opening. The
 * path functions are layers that add a fixed part and pass on to RutaCarpetaEspecial, which joins,
 * normalizes and, on request, creates the folders. GuardarTexto picks its path, merges old and new
 * text in memory and replaces the whole file through EscribirBytes, even when appending.
 */
#include "diagnostics/uTovHelpers.System.h"

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"
#include "platform/OutputFiles.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Added on writing and stripped on reading, so appending does not leave a second mark inside the
// text.
const QByteArray MarcaUtf8("\xEF\xBB\xBF");

QString ColapsarSeparadores(const QString& carpeta)
{
    static const QRegularExpression repetidos(QStringLiteral("/{2,}"));
    QString resultado = carpeta;
    resultado.replace(repetidos, QStringLiteral("/"));
    return resultado;
}

// pUTF8 must match the encoding the file was written in, since nothing here detects it.
QString LeerTexto(const QString& pRuta, bool pUTF8)
{
    QFile archivo(pRuta);
    if (!archivo.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer el archivo '%1'").arg(pRuta));
    QByteArray bytes = archivo.readAll();
    if (!pUTF8)
        return FromCodePage(bytes);
    if (bytes.startsWith(MarcaUtf8))
        bytes.remove(0, MarcaUtf8.size());
    return QString::fromUtf8(bytes);
}

void EscribirBytes(const QString& pRuta, const QByteArray& pBytes)
{
    // Written beside the target and renamed into place, so a failed write
    // leaves the old file intact.
    // Logs and listings of a run follow the output files' rule: owner only.
    QSaveFile archivo(pRuta);
    // The order matters: the mode is set on the open handle before any byte is written, and a
    // short write stops before commit. An uncommitted QSaveFile discards its temporary file.
    if (!archivo.open(QIODevice::WriteOnly) || !ApplyOutputFileMode(archivo.handle())
        || archivo.write(pBytes) != pBytes.size() || !archivo.commit())
        throw Exception(QStringLiteral("No se pudo escribir el archivo '%1'").arg(pRuta));
}

} // namespace

QString CarpetaEspecial(int pCsidl, bool pCrear)
{
    return SpecialFolderPath(pCsidl, pCrear);
}

QString RutaCarpetaEspecial(int pCsidl, const QString& pSubRuta, bool pCrear)
{
    QString ruta = CarpetaEspecial(pCsidl, pCrear);
    // An unknown folder must not turn the sub-path into one at the root.
    if (ruta.isEmpty())
        return QString();
    if (!pSubRuta.isEmpty())
        ruta += PathDelim + pSubRuta;
    ruta = NormalizarRuta(ruta);
    if (pCrear) {
        // Only the part up to the last separator is created: "Logs/a.txt" creates Logs, and so
        // does "Logs/a". To have the last folder created too, pSubRuta must end in "/".
        const QString carpeta = ExtractFilePath(ruta);
        if (!carpeta.isEmpty())
            ForceDirectories(carpeta);
    }
    return ruta;
}

QString RutaCarpetaLocal(const QString& pSubRuta, bool pCrear)
{
    return RutaCarpetaEspecial(CSIDL_LOCAL_APPDATA, pSubRuta, pCrear);
}

QString RutaCarpetaDocumentos(const QString& pSubRuta, bool pCrear)
{
    return RutaCarpetaEspecial(CSIDL_PERSONAL, pSubRuta, pCrear);
}

QString RutaLocalUsuario(const QString& pSubRuta, bool pCrear)
{
    return RutaCarpetaLocal(CarpetaSuite + pSubRuta, pCrear);
}

QString RutaDocumentosUsuario(const QString& pSubRuta, bool pCrear)
{
    return RutaCarpetaDocumentos(CarpetaSuite + pSubRuta, pCrear);
}

QString NormalizarRuta(const QString& pRuta)
{
    const QString carpeta = Trim(ExtractFilePath(pRuta));
    const QString nombre = ExtractFileName(pRuta);
    // A bare file name stays relative rather than becoming one at the root.
    if (carpeta.isEmpty())
        return nombre;
    QString resultado = ColapsarSeparadores(carpeta);
    // Collapsing also shortens a leading "//", so one separator is put back: the folder
    // "//srv//datos/" becomes "/srv/datos/" and then "//srv/datos/".
    if (carpeta.startsWith(QStringLiteral("//")))
        resultado.prepend(PathDelim);
    return IncludeTrailingPathDelimiter(resultado) + nombre;
}

void GuardarTexto(const QString& pTexto, const QString& pArchivo, bool pAgregar, bool pUTF8,
                  bool pCarpetaUsuario, QString& pRutaCompleta)
{
    QString ruta;
    if (pCarpetaUsuario)
        ruta = RutaLocalUsuario(QString(), true) + PathDelim + pArchivo;
    else if (ExtractFilePath(pArchivo).isEmpty())
        ruta = RutaLocalUsuario(QStringLiteral("/Tmp/"), true) + pArchivo;
    else
        ruta = pArchivo;
    // Set before any reading or writing of the file, so the caller has the path even when an
    // exception follows.
    pRutaCompleta = NormalizarRuta(ruta);
    ForceDirectories(ExtractFilePath(pRutaCompleta));

    QString contenido;
    if (pAgregar && FileExists(pRutaCompleta)) {
        TStringList anteriores;
        anteriores.SetText(LeerTexto(pRutaCompleta, pUTF8));
        // Text() ends its last line with CR LF, so the extra CR makes an empty line: "b" appended
        // to "a" gives "a", an empty line and "b". An existing file with no lines gets no gap.
        if (anteriores.Count() > 0)
            contenido = anteriores.Text() + QLatin1Char('\r');
    }
    contenido += pTexto;

    TStringList lineas;
    lineas.SetText(contenido);
    const QString texto = lineas.Text();
    EscribirBytes(pRutaCompleta, pUTF8 ? MarcaUtf8 + texto.toUtf8() : ToCodePage(texto));
}

void AbrirArchivo(const QString& pRuta, bool pConNotepad)
{
    if (!FileExists(pRuta))
        return;
    if (pConNotepad)
        Shell().OpenWithTextViewer(pRuta, TShowWindow::Normal);
    else
        Shell().OpenDocument(pRuta, TShowWindow::Normal);
}
