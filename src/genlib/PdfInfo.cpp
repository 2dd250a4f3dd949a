/*
 * Finds the last trailer of a finished PDF in its raw bytes, reads the next object number, root,
 * information reference and cross-reference offset with regular expressions, and appends one new
 * object, a one-entry cross-reference section and a trailer. The original bytes stay untouched at
 * the front, so the offsets already stored in the file still hold.
 */
#include "genlib/PdfInfo.h"

#include "platform/SysUtils.h"

#include <QRegularExpression>

namespace {

QByteArray PdfText(const QString& s)
{
    // UTF-16BE with a byte-order mark, as a hexadecimal string.
    QByteArray out = "<FEFF";
    // Goes by UTF-16 code units, so a character outside the basic plane comes out as its surrogate
    // pair; "A" becomes 0041.
    for (const QChar c : s)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out + '>';
}

[[noreturn]] void NoEsPdf()
{
    throw Exception(QStringLiteral("El documento no es un PDF que se pueda completar"));
}

} // namespace

QByteArray AgregarInfoPdf(const QByteArray& pdf, const QString& pStAutor, const QString& pStAsunto)
{
    // The last occurrences count, because a file updated before holds several of each and the
    // newest stand at its end.
    const qsizetype sx = pdf.lastIndexOf("startxref");
    const qsizetype tr = pdf.lastIndexOf("trailer");
    if (sx < 0 || tr < 0 || tr > sx)
        NoEsPdf();
    const QByteArray trailer = pdf.mid(tr, sx - tr);
    static const QRegularExpression sizeRe(QStringLiteral("/Size\\s+(\\d+)"));
    static const QRegularExpression rootRe(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)"));
    static const QRegularExpression infoRe(QStringLiteral("/Info\\s+(\\d+)\\s+(\\d+)\\s+R"));
    static const QRegularExpression prevRe(QStringLiteral("startxref\\s+(\\d+)"));
    const QString t = QString::fromLatin1(trailer);
    const auto size = sizeRe.match(t);
    const auto root = rootRe.match(t);
    const auto prev = prevRe.match(QString::fromLatin1(pdf.mid(sx)));
    if (!size.hasMatch() || !root.hasMatch() || !prev.hasMatch())
        NoEsPdf();

    // Entries of the current information dictionary, less those replaced.
    QByteArray entries;
    if (const auto info = infoRe.match(t); info.hasMatch()) {
        const QByteArray head = (info.captured(1) + u' ' + info.captured(2) + QStringLiteral(" obj")).toLatin1();
        // The line break before the number keeps "5 0 obj" from matching inside "15 0 obj".
        const qsizetype at = pdf.lastIndexOf("\n" + head);
        const qsizetype open = at < 0 ? -1 : pdf.indexOf("<<", at);
        const qsizetype close = open < 0 ? -1 : pdf.indexOf(">>", open);
        if (open >= 0 && close > open) {
            entries = pdf.mid(open + 2, close - open - 2);
            static const QRegularExpression replaced(QStringLiteral("/(Author|Subject)\\s*(\\([^)]*\\)|<[^>]*>)"));
            entries = QString::fromLatin1(entries).remove(replaced).toLatin1();
        }
    }

    // /Size is one more than the highest object number, hence the first free one: with /Size 12
    // the new object is 12 and the new trailer says 13.
    const int object = size.captured(1).toInt();
    QByteArray update = "\n";
    const qsizetype objectOffset = pdf.size() + update.size();
    update += QByteArray::number(object) + " 0 obj\n<<" + entries.trimmed() + "\n/Author " + PdfText(pStAutor)
        + "\n/Subject " + PdfText(pStAsunto) + "\n>>\nendobj\n";
    const qsizetype xrefOffset = pdf.size() + update.size();
    // An entry takes exactly 20 bytes, which is why the offset is padded to ten digits and a blank
    // precedes the line break.
    update += "xref\n" + QByteArray::number(object) + " 1\n"
        + QByteArray::number(qlonglong(objectOffset)).rightJustified(10, '0') + " 00000 n \n";
    update += "trailer\n<< /Size " + QByteArray::number(object + 1) + " /Root " + root.captured(1).toLatin1()
        + " /Info " + QByteArray::number(object) + " 0 R /Prev " + prev.captured(1).toLatin1() + " >>\nstartxref\n"
        + QByteArray::number(qlonglong(xrefOffset)) + "\n%%EOF\n";
    return pdf + update;
}
