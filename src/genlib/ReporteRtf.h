// The pieces of the suite's reports as rich text: escaped text, the logo,
// and the document around a header, a footer and a body.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

constexpr int TwipsPorCm = 567;
constexpr int AnchoUtilTwips = 12240 - 2 * TwipsPorCm; // letter width less both margins

// Text as RTF: the three special characters escaped, line breaks as \line,
// everything outside ASCII as \u escapes.
QByteArray TextoRtf(const QString& pTexto);

// The image as a PNG picture scaled to fit pAnchoCm x pAltoCm, ending its
// paragraph; nothing for a null image.
QByteArray LogoRtf(const QImage& pLogo, double pAnchoCm, double pAltoCm);

// Letter paper with 10 mm margins in Arial, titled "Reporte Zentar-HR":
// pEncabezado and pPie are the contents of the page header and footer.
QByteArray DocumentoRtfZentar(const QByteArray& pEncabezado, const QByteArray& pPie, const QByteArray& pCuerpo);
