// The process report as a spreadsheet: one sheet with the letterhead, the
// captions, a row per group and per error line, and the page footer.
#include "screen/DNmIcCrv.h"

#include "genlib/ReporteXlsx.h"

// Writes the sheet top to bottom with `fila` as the row last used, counted from 0, so a new row is
// taken by raising it before writing. The company lands on row 0 and the time on row 4; adding 2
// leaves row 5 blank, the heading goes on row 6, the captions on row 7 and the first group title
// on row 8.
void TDtmNmIcCrv::frxXLSExport1(const QString& pStArchivo)
{
    const TContenidoRepProc c = ContenidoRepProc();
    using E = TEstiloCeldaZentar;
    THojaZentar hoja = HojaReporteZentar(c.Logo);
    int fila = 0;
    auto texto = [&](int f, int col, const QString& s, E estilo) { hoja.Celdas.push_back({f, col, s, {}, estilo}); };
    texto(fila, 1, c.Empresa, E::Negrita);
    texto(++fila, 1, QStringLiteral("REPORTE DE PROCESO"), E::Negrita);
    texto(++fila, 1, QStringLiteral("Página: 1"), E::Normal);
    texto(++fila, 1, QStringLiteral("Fecha: ") + c.Fecha, E::Normal);
    texto(++fila, 1, QStringLiteral("Hora: ") + c.Hora, E::Normal);
    fila += 2;
    texto(fila, 0, QStringLiteral("Errores en proceso:"), E::Negrita);
    ++fila;
    texto(fila, 0, QStringLiteral("N°"), E::Caption);
    texto(fila, 1, QStringLiteral("Mensaje de error"), E::Caption);
    for (const auto& g : c.Grupos) {
        texto(++fila, 0, g.Titulo, E::Negrita);
        for (const auto& l : g.Lineas) {
            ++fila;
            // The line number travels in the numeric slot with an empty text, unlike the cells
            // `texto` makes, which carry text and no number.
            hoja.Celdas.push_back({fila, 0, QString(), double(l.Numero), E::Numero});
            texto(fila, 1, l.Mensaje, E::Mensaje);
        }
    }
    // With no groups `fila` is still 7 here, so the footer starts on row 9.
    fila += 2;
    texto(fila, 0, QStringLiteral("Zentar:   ZNmIcCrv"), E::Normal);
    texto(++fila, 0, QStringLiteral("Usuario: ") + c.Usuario, E::Normal);
    texto(++fila, 0, QStringLiteral("Orvento"), E::Cursiva);
    ExportarXlsxZentar(hoja, pStArchivo);
}
