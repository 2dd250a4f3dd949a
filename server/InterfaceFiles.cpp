/*
 * Writes movements as bar-separated lines in a target code page, one file per kind. AddLine picks
 * the kind's slot, opens its writer on the first line and has AppendInterfaceLine encode straight
 * into the writer's buffer. Commit closes the open writers before it publishes the first, and
 * Discard, which the destructor also calls, drops those still held. ASCII text is copied byte by
 * byte when the code page allows it and other text goes through QString, so both paths must give
 * the same result.
 */
#include "InterfaceFiles.h"

#include <QDir>

#include <charconv>
#include <cmath>

namespace zentar::appserver {

// Number - 1 is the index into TInterfaceFiles' array, so the numbers must run from 1 without
// gaps. The array is static, so pointers from FileKindOf stay valid after the call.
const std::array<TFileKind, 3>& FileKinds()
{
    static const std::array<TFileKind, 3> kinds = {{
        {1, QStringLiteral("N"), QStringLiteral("NOMINA"), QStringLiteral("ARCHIVO NOMINA")},
        {2, QStringLiteral("P"), QStringLiteral("PROVISIONES"), QStringLiteral("ARCHIVO PROVISIONES")},
        {3, QStringLiteral("A"), QStringLiteral("PARAFISCALES"), QStringLiteral("ARCHIVO PARAFISCALES")},
    }};
    return kinds;
}

const TFileKind* FileKindOf(const QString& tipCont)
{
    const QString t = tipCont.trimmed().toUpper();
    for (const TFileKind& k : FileKinds())
        if (k.TipCont == t)
            return &k;
    return nullptr;
}

namespace {

bool IsAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// QString::trimmed's blanks among the ASCII characters.
bool IsAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

QString FieldText(const QString& s)
{
    QString out = s.trimmed();
    for (QChar& c : out)
        if (c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return out;
}

// The byte path has to match FieldText: trim first, then put blanks for bars and line breaks. So
// "|A" becomes " A" and keeps its leading blank.
void AppendField(TCodePageEncoder& encoder, QByteArray& out, std::string_view s)
{
    if (!encoder.AsciiTransparent() || !IsAscii(s)) {
        encoder.Append(out, FieldText(QString::fromUtf8(s.data(), qsizetype(s.size()))));
        return;
    }
    size_t b = 0, e = s.size();
    while (b < e && IsAsciiSpace(s[b]))
        ++b;
    while (e > b && IsAsciiSpace(s[e - 1]))
        --e;
    // An offset and not a pointer, because append may move the buffer. Starting there also leaves
    // the bars already written between earlier fields alone.
    const qsizetype at = out.size();
    out.append(s.data() + b, qsizetype(e - b));
    for (char* p = out.data() + at, *end = out.data() + out.size(); p != end; ++p)
        if (*p == '|' || *p == '\r' || *p == '\n')
            *p = ' ';
}

// Digits and separators: ASCII, converted only for a code page that is not.
void AppendAscii(TCodePageEncoder& encoder, QByteArray& out, const char* s, size_t n)
{
    if (encoder.AsciiTransparent())
        out.append(s, qsizetype(n));
    else
        encoder.Append(out, QString::fromLatin1(s, qsizetype(n)));
}

// As printf's "%.*f": the exact decimal value, rounded.
void AppendFixed(TCodePageEncoder& encoder, QByteArray& out, double v, int decimals)
{
    // The longest double has 309 digits before the point; with sign, point and two decimals that
    // makes 313 characters.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    AppendAscii(encoder, out, buffer, size_t(r.ptr - buffer));
}

// Fills from the right and pads with zeros: 7 in two digits gives "07". Digits beyond the width
// are dropped.
void WriteDigits(char* out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

void CompactDigits(TDateTime dt, char* out)
{
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(dt, y, m, d);
    WriteDigits(out, y, 4);
    WriteDigits(out + 4, m, 2);
    WriteDigits(out + 6, d, 2);
}

} // namespace

const TFileKind* FileKindOf(std::string_view tipCont)
{
    if (!IsAscii(tipCont))
        return FileKindOf(QString::fromUtf8(tipCont.data(), qsizetype(tipCont.size())));
    size_t b = 0, e = tipCont.size();
    while (b < e && static_cast<unsigned char>(tipCont[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(tipCont[e - 1]) <= ' ')
        --e;
    // Each kind's TipCont is a single letter, so other lengths cannot match. A kind with a longer
    // code would need this test and the comparison below changed.
    if (e - b != 1)
        return nullptr;
    const char c = tipCont[b] >= 'a' && tipCont[b] <= 'z' ? char(tipCont[b] - 'a' + 'A') : tipCont[b];
    for (const TFileKind& k : FileKinds())
        if (k.TipCont.at(0) == QLatin1Char(c))
            return &k;
    return nullptr;
}

std::string_view TrimUtf8(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

QString CompactDate(TDateTime dt)
{
    char text[8];
    CompactDigits(dt, text);
    return QString::fromLatin1(text, 8);
}

void AppendInterfaceLine(TCodePageEncoder& encoder, QByteArray& out, const TInterfaceLine& l)
{
    const auto bar = [&] { AppendAscii(encoder, out, "|", 1); };
    AppendField(encoder, out, l.TipCont);
    bar();
    char date[8];
    CompactDigits(l.FecProc, date);
    AppendAscii(encoder, out, date, 8);
    for (const std::string_view field : {l.CodCuen, l.TipCuen, l.CcoRela, l.CodClav}) {
        bar();
        AppendField(encoder, out, field);
    }
    bar();
    // A whole number such as 1000001 is written without a point, while 12.5 becomes "12.50".
    AppendFixed(encoder, out, l.CodTerc, std::floor(l.CodTerc) == l.CodTerc ? 0 : 2);
    bar();
    AppendFixed(encoder, out, l.ValTran, 2);
    bar();
    AppendField(encoder, out, l.ObsErva);
    AppendAscii(encoder, out, "\r\n", 2);
}

QString InterfaceFileName(const TFileKind& kind, TDateTime fecInic, TDateTime fecFina, int threadId)
{
    // Two digits is a minimum width: thread 3 gives H03 and thread 123 gives H123.
    return QStringLiteral("%1_%2_%3_H%4.TXT")
        .arg(kind.Name, CompactDate(fecInic), CompactDate(fecFina))
        .arg(threadId, 2, 10, QLatin1Char('0'));
}

TInterfaceFiles::TInterfaceFiles(QString folder, TDateTime fecInic, TDateTime fecFina, int threadId)
    : FFolder(std::move(folder)), FFecInic(fecInic), FFecFina(fecFina), FThreadId(threadId)
{
    for (const TFileKind& k : FileKinds())
        FFiles[size_t(k.Number - 1)].FinalName = InterfaceFileName(k, FFecInic, FFecFina, FThreadId);
}

TInterfaceFiles::~TInterfaceFiles()
{
    Discard();
}

void TInterfaceFiles::AddLine(const TFileKind& kind, const TInterfaceLine& line)
{
    TOpenFile& f = FFiles[size_t(kind.Number - 1)];
    // Opened by the first line only, so a kind without movements gets no file and Commit does not
    // name it.
    if (!f.Writer)
        f.Writer = std::make_unique<TSpoolFileWriter>(FFolder, f.FinalName);
    AppendInterfaceLine(FEncoder, f.Writer->Buffer(), line);
    ++f.Lines;
    f.Writer->WriteIfFull();
}

int TInterfaceFiles::Lines(const TFileKind& kind) const
{
    return FFiles[size_t(kind.Number - 1)].Lines;
}

QStringList TInterfaceFiles::Commit()
{
    // Every file complete on disk before any takes its name.
    for (TOpenFile& f : FFiles)
        if (f.Writer)
            f.Writer->Close();
    QStringList names;
    for (TOpenFile& f : FFiles) {
        if (!f.Writer)
            continue;
        f.Writer->Publish();
        // With the writer gone, a later Discard finds nothing to drop for this file.
        f.Writer.reset();
        names << f.FinalName;
    }
    return names;
}

void TInterfaceFiles::Discard()
{
    for (TOpenFile& f : FFiles)
        f.Writer.reset();
}

} // namespace zentar::appserver
