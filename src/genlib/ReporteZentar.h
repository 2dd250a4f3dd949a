// What the suite's reports drawn with Qt share: the page, the PDF export with
// the suite's document information, and where a wrapped text may be cut
// between pages.
#pragma once

#include "platform/Dialogs.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QPagedPaintDevice;
class QPainter;
class QPointF;
class QTextDocument;

// Letter paper, portrait, 10 mm margins.
void PaginaCartaZentar(QPagedPaintDevice& pDispositivo);

// The drawing as a PDF titled "Reporte Zentar-HR" by "Orvento S.A." (subject
// "Reporte Zentar-HR en PDF", creator "Zentar-HR"), written to a temporary
// name and renamed into place. Raises EInOutError naming the file.
void ExportarPdfZentar(const std::function<void(QPagedPaintDevice&)>& pDibujar, const QString& pStArchivo);

// The export buttons of a report's preview: PDF, Excel and RTF, in that order.
QList<TPreviewExport> ExportacionesZentar(const std::function<void(const QString&)>& pPdf,
                                          const std::function<void(const QString&)>& pXlsx,
                                          const std::function<void(const QString&)>& pRtf);

// The bytes into the file through a temporary name renamed into place.
// Raises EInOutError naming the file.
void GuardarArchivoCompleto(const QString& pStArchivo, const QByteArray& pDatos);

// The bottom of every laid-out line of a document, top to bottom: the places
// where a row may continue on the next page.
std::vector<double> CortesDeLineas(QTextDocument& pDocumento);
// Draws the part pDesde … pHasta of a laid-out document with its top-left at
// pDestino. Only the lines of the part are drawn: clipping alone would leave
// the neighbouring lines in a PDF's text, hidden but found by search and copy.
void DibujarTramoTexto(QPainter& pPainter, QTextDocument& pDocumento, const QPointF& pDestino, double pAncho,
                       double pDesde, double pHasta);

// The lowest cut below pDesde that leaves at most pLibre on this page;
// pDesde when no line fits.
double UltimoCorte(const std::vector<double>& pCortes, double pDesde, double pLibre);
