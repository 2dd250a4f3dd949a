/*
 * Builds RTF as byte strings that the caller joins: TextoRtf and LogoRtf give fragments for the
 * header, footer or body, and DocumentoRtfZentar sets them into the outer group. It inserts its
 * arguments unescaped, so plain text has to pass through TextoRtf first.
 */
#include "genlib/ReporteRtf.h"

#include <QBuffer>
#include <QSizeF>

#include <cstdint>

QByteArray TextoRtf(const QString& s)
{
    QByteArray out;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const ushort u = c.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(u);
        } else if (c == u'\r') {
            // A CR LF pair makes one line break, not two.
            if (i + 1 < s.size() && s.at(i + 1) == u'\n')
                ++i;
            out += "\\line ";
        } else if (c == u'\n') {
            out += "\\line ";
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (u < 0x20) {
            out += ' ';
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(int(int16_t(u))) + '?';
        }
    }
    return out;
}

QByteArray LogoRtf(const QImage& logo, double anchoCm, double altoCm)
{
    if (logo.isNull())
        return QByteArray();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    QSizeF s = logo.size();
    // An image of 200 x 200 pixels in a box of 4 x 2 cm gets 1134 x 1134 twips.
    s.scale(QSizeF(anchoCm * TwipsPorCm, altoCm * TwipsPorCm), Qt::KeepAspectRatio);
    return "{\\pict\\pngblip\\picw" + QByteArray::number(logo.width()) + "\\pich" + QByteArray::number(logo.height()) +
           "\\picwgoal" + QByteArray::number(qRound(s.width())) + "\\pichgoal" + QByteArray::number(qRound(s.height())) +
           "\n" + png.toHex() + "}\\par\n";
}

QByteArray DocumentoRtfZentar(const QByteArray& pEncabezado, const QByteArray& pPie, const QByteArray& pCuerpo)
{
    QByteArray r = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl{\\f0\\fswiss Arial;}}\n";
    r += "{\\*\\generator Zentar-HR;}\n{\\info{\\title Reporte Zentar-HR}}\n";
    r += "\\paperw12240\\paperh15840\\margl567\\margr567\\margt567\\margb567\\headery567\\footery567\n";
    r += "{\\header " + pEncabezado + "}\n";
    r += "{\\footer " + pPie + "}\n";
    r += pCuerpo;
    r += "\\pard\\par}\n";
    return r;
}
