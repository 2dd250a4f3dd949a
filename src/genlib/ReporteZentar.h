// What the suite's reports drawn with Qt share: the page, the PDF export with
// the suite's document information, and where a wrapped text may be cut
// between pages.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class QPagedPaintDevice;
class QTextDocument;

// Letter paper, portrait, 10 mm margins.
void PaginaCartaZentar(QPagedPaintDevice& pDispositivo);

// The drawing as a PDF titled "Reporte Zentar-HR" by "Orvento S.A." (subject
// "Reporte Zentar-HR en PDF", creator "Zentar-HR"), written to a temporary
// name and renamed into place. Raises EInOutError naming the file.
void ExportarPdfZentar(const std::function<void(QPagedPaintDevice&)>& pDibujar, const QString& pStArchivo);

// The bytes into the file through a temporary name renamed into place.
// Raises EInOutError naming the file.
void GuardarArchivoCompleto(const QString& pStArchivo, const QByteArray& pDatos);

// The bottom of every laid-out line of a document, top to bottom: the places
// where a row may continue on the next page.
std::vector<double> CortesDeLineas(QTextDocument& pDocumento);
// The lowest cut below pDesde that leaves at most pLibre on this page;
// pDesde when no line fits.
double UltimoCorte(const std::vector<double>& pCortes, double pDesde, double pLibre);
