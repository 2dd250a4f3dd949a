// A report as a one-sheet workbook: the cells with a handful of styles and an
// optional logo at the top-left corner, written with libxlsxwriter.
#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

enum class TEstiloCeldaZentar { Normal, Negrita, Cursiva, Caption, Numero, Mensaje };

struct TCeldaZentar {
    int Fila = 0;
    int Columna = 0;
    QString Texto;
    std::optional<double> Numero; // a number cell instead of the text
    TEstiloCeldaZentar Estilo = TEstiloCeldaZentar::Normal;
};

struct THojaZentar {
    QString Nombre;
    std::vector<double> AnchosColumnas; // in characters, from column A
    QImage Logo;                        // placed at A1 as it is
    std::vector<TCeldaZentar> Celdas;
};

// The suite's report sheet: "Reporte", a narrow column A under the logo
// (scaled to fit 140 x 80 pixels) and a wide column B for the text.
THojaZentar HojaReporteZentar(const QImage& pLogo);

// The sheet as an .xlsx titled "Reporte Zentar-HR" by "Orvento S.A.", letter
// paper with 10 mm margins, written to a temporary name and renamed into
// place. Raises EInOutError naming the file.
void ExportarXlsxZentar(const THojaZentar& pHoja, const QString& pStArchivo);
