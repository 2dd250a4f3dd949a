/*
 * Turns a sheet description into a workbook file. A caller can start from HojaReporteZentar, add
 * cells and pass the result to ExportarXlsxZentar, which reserves a temporary name, has
 * EscribirLibro fill it through libxlsxwriter and renames it over the target. TLibro owns the
 * library's workbook during the writing, and Revisar turns the library's error codes into
 * exceptions.
 */
#include "genlib/ReporteXlsx.h"

#include "platform/OutputFiles.h"
#include "platform/SysUtils.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

class TLibro {
public:
    explicit TLibro(const QString& archivo) : FArchivo(archivo)
    {
        FRuta = QFile::encodeName(archivo);
        FLibro = workbook_new(FRuta.constData());
        if (!FLibro)
            Fallo(QStringLiteral("no se pudo crear el libro"));
    }
    ~TLibro()
    {
        // Reached with a handle only when an exception came before Cerrar; the result is dropped
        // because a destructor must not throw.
        if (FLibro)
            workbook_close(FLibro);
    }

    lxw_workbook* Libro() const { return FLibro; }

    void Cerrar()
    {
        const lxw_error e = workbook_close(FLibro);
        // workbook_close frees the workbook even when it fails, so the handle is cleared before
        // Fallo can throw; otherwise the destructor would close it a second time.
        FLibro = nullptr;
        if (e != LXW_NO_ERROR)
            Fallo(QString::fromUtf8(lxw_strerror(e)));
    }

    [[noreturn]] void Fallo(const QString& detalle) const
    {
        throw EInOutError(QStringLiteral("No se pudo escribir %1: %2").arg(FArchivo, detalle));
    }

private:
    QString FArchivo;
    QByteArray FRuta;
    lxw_workbook* FLibro = nullptr;
};

void Revisar(const TLibro& libro, lxw_error e)
{
    if (e != LXW_NO_ERROR)
        libro.Fallo(QString::fromUtf8(lxw_strerror(e)));
}

void EscribirLibro(const THojaZentar& hoja, const QString& archivo)
{
    TLibro libro(archivo);
    lxw_workbook* wb = libro.Libro();
    lxw_doc_properties propiedades{};
    QByteArray titulo("Reporte Zentar-HR"), autor("Orvento S.A.");
    propiedades.title = titulo.data();
    propiedades.author = autor.data();
    propiedades.company = autor.data();
    Revisar(libro, workbook_set_properties(wb, &propiedades));

    const QByteArray nombre = hoja.Nombre.toUtf8();
    lxw_worksheet* ws = workbook_add_worksheet(wb, nombre.constData());
    if (!ws)
        libro.Fallo(QStringLiteral("no se pudo crear la hoja"));
    worksheet_set_paper(ws, 1); // letter
    // The library takes margins in inches: 10 mm is about 0.394.
    const double margen = 10.0 / 25.4;
    worksheet_set_margins(ws, margen, margen, margen, margen);
    for (size_t i = 0; i < hoja.AnchosColumnas.size(); ++i)
        worksheet_set_column(ws, lxw_col_t(i), lxw_col_t(i), hoja.AnchosColumnas[i], nullptr);

    // The formats belong to the workbook, which frees them when it closes; cells of the same style
    // share one.
    lxw_format* negrita = workbook_add_format(wb);
    format_set_bold(negrita);
    lxw_format* cursiva = workbook_add_format(wb);
    format_set_italic(cursiva);
    lxw_format* caption = workbook_add_format(wb);
    format_set_bold(caption);
    format_set_border(caption, LXW_BORDER_THIN);
    lxw_format* numero = workbook_add_format(wb);
    format_set_border(numero, LXW_BORDER_THIN);
    format_set_align(numero, LXW_ALIGN_CENTER);
    format_set_align(numero, LXW_ALIGN_VERTICAL_TOP);
    lxw_format* mensaje = workbook_add_format(wb);
    format_set_border(mensaje, LXW_BORDER_THIN);
    format_set_text_wrap(mensaje);
    format_set_align(mensaje, LXW_ALIGN_VERTICAL_TOP);
    auto formato = [&](TEstiloCeldaZentar e) -> lxw_format* {
        switch (e) {
        case TEstiloCeldaZentar::Negrita: return negrita;
        case TEstiloCeldaZentar::Cursiva: return cursiva;
        case TEstiloCeldaZentar::Caption: return caption;
        case TEstiloCeldaZentar::Numero: return numero;
        case TEstiloCeldaZentar::Mensaje: return mensaje;
        case TEstiloCeldaZentar::Normal: break;
        }
        // A null format means the library's default cell format.
        return nullptr;
    };

    if (!hoja.Logo.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        hoja.Logo.save(&buffer, "PNG");
        // The library keeps its own copy of the image, so png may end with this block although the
        // file is only assembled at closing.
        Revisar(libro, worksheet_insert_image_buffer(ws, 0, 0, reinterpret_cast<const unsigned char*>(png.constData()),
                                                     size_t(png.size())));
    }
    for (const TCeldaZentar& c : hoja.Celdas) {
        const auto fila = lxw_row_t(c.Fila);
        const auto col = lxw_col_t(c.Columna);
        // A number wins over the text of the same cell. Rows and columns count from zero, so 0, 0
        // is A1.
        if (c.Numero)
            Revisar(libro, worksheet_write_number(ws, fila, col, *c.Numero, formato(c.Estilo)));
        else
            Revisar(libro, worksheet_write_string(ws, fila, col, c.Texto.toUtf8().constData(), formato(c.Estilo)));
    }
    // The file is put together here, so write errors show up now; leaving it to the destructor
    // would lose them.
    libro.Cerrar();
}

} // namespace

THojaZentar HojaReporteZentar(const QImage& pLogo)
{
    THojaZentar hoja;
    hoja.Nombre = QStringLiteral("Reporte");
    hoja.AnchosColumnas = {8, 100};
    // Keeps the proportions: a 280 x 80 logo becomes 140 x 40.
    if (!pLogo.isNull())
        hoja.Logo = pLogo.scaled(140, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return hoja;
}

void ExportarXlsxZentar(const THojaZentar& pHoja, const QString& pStArchivo)
{
    // Written beside the target under a temporary name, then renamed into place.
    const QFileInfo destino(pStArchivo);
    // The same directory keeps both names on one file system, which rename() needs to replace the
    // target in one step.
    QTemporaryFile reserva(destino.absolutePath() + QStringLiteral("/.") + destino.fileName() +
                           QStringLiteral(".XXXXXX"));
    if (!reserva.open())
        throw EInOutError(QStringLiteral("No se pudo escribir %1: %2").arg(pStArchivo, reserva.errorString()));
    const QString temporal = reserva.fileName();
    // Closing ends only the open handle: the file and its name stay reserved until reserva is
    // destroyed, and the library opens it by name.
    reserva.close();
    EscribirLibro(pHoja, temporal);
    // The library writes the file anew: the output files' mode once it is done.
    if (::chmod(QFile::encodeName(temporal).constData(), OutputFileMode) != 0)
        throw EInOutError(QStringLiteral("No se pudo escribir %1: %2").arg(pStArchivo, SystemErrorText(errno)));
    // rename() replaces the target at once; the temporary file goes with the reservation otherwise.
    if (std::rename(QFile::encodeName(temporal).constData(), QFile::encodeName(pStArchivo).constData()) != 0)
        throw EInOutError(QStringLiteral("No se pudo escribir %1").arg(pStArchivo));
}
