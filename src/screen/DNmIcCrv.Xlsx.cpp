// The process report as a spreadsheet: one sheet with the letterhead, the
// captions, a row per group and per error line, and the page footer.
#include "screen/DNmIcCrv.h"

#include "platform/SysUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cstdio>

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
        if (FLibro)
            workbook_close(FLibro);
    }

    lxw_workbook* Libro() const { return FLibro; }

    void Cerrar()
    {
        const lxw_error e = workbook_close(FLibro);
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

} // namespace

void TDtmNmIcCrv::frxXLSExport1(const QString& pStArchivo)
{
    const TContenidoRepProc c = ContenidoRepProc();
    // Written beside the target under a temporary name, then renamed into place.
    const QFileInfo destino(pStArchivo);
    QTemporaryFile reserva(destino.absolutePath() + QStringLiteral("/.") + destino.fileName() +
                           QStringLiteral(".XXXXXX"));
    if (!reserva.open())
        throw EInOutError(QStringLiteral("No se pudo escribir %1: %2").arg(pStArchivo, reserva.errorString()));
    const QString temporal = reserva.fileName();
    reserva.close();
    {
        TLibro libro(temporal);
        lxw_workbook* wb = libro.Libro();
        lxw_doc_properties propiedades{};
        QByteArray titulo("Reporte Zentar-HR"), autor("Orvento S.A.");
        propiedades.title = titulo.data();
        propiedades.author = autor.data();
        propiedades.company = autor.data();
        Revisar(libro, workbook_set_properties(wb, &propiedades));

        lxw_worksheet* ws = workbook_add_worksheet(wb, "Reporte");
        if (!ws)
            libro.Fallo(QStringLiteral("no se pudo crear la hoja"));
        worksheet_set_paper(ws, 1); // letter
        const double margen = 10.0 / 25.4;
        worksheet_set_margins(ws, margen, margen, margen, margen);
        worksheet_set_column(ws, 0, 0, 8, nullptr);
        worksheet_set_column(ws, 1, 1, 100, nullptr);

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

        auto texto = [&](lxw_row_t fila, lxw_col_t col, const QString& s, lxw_format* f) {
            Revisar(libro, worksheet_write_string(ws, fila, col, s.toUtf8().constData(), f));
        };

        lxw_row_t fila = 0;
        if (!c.Logo.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            c.Logo.scaled(140, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
            Revisar(libro, worksheet_insert_image_buffer(ws, 0, 0, reinterpret_cast<const unsigned char*>(png.constData()),
                                                         size_t(png.size())));
        }
        texto(fila, 1, c.Empresa, negrita);
        texto(++fila, 1, QStringLiteral("REPORTE DE PROCESO"), negrita);
        texto(++fila, 1, QStringLiteral("Página: 1"), nullptr);
        texto(++fila, 1, QStringLiteral("Fecha: ") + c.Fecha, nullptr);
        texto(++fila, 1, QStringLiteral("Hora: ") + c.Hora, nullptr);
        fila += 2;
        texto(fila, 0, QStringLiteral("Errores en proceso:"), negrita);
        ++fila;
        texto(fila, 0, QStringLiteral("N°"), caption);
        texto(fila, 1, QStringLiteral("Mensaje de error"), caption);
        for (const auto& g : c.Grupos) {
            texto(++fila, 0, g.Titulo, negrita);
            for (const auto& l : g.Lineas) {
                ++fila;
                Revisar(libro, worksheet_write_number(ws, fila, 0, l.Numero, numero));
                texto(fila, 1, l.Mensaje, mensaje);
            }
        }
        fila += 2;
        texto(fila, 0, QStringLiteral("Zentar:   ZNmIcCrv"), nullptr);
        texto(++fila, 0, QStringLiteral("Usuario: ") + c.Usuario, nullptr);
        texto(++fila, 0, QStringLiteral("Orvento"), cursiva);
        libro.Cerrar();
    }
    // rename() replaces the target at once; the temporary file goes with the reservation otherwise.
    if (std::rename(QFile::encodeName(temporal).constData(), QFile::encodeName(pStArchivo).constData()) != 0)
        throw EInOutError(QStringLiteral("No se pudo escribir %1").arg(pStArchivo));
}
