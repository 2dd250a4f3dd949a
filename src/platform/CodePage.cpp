#include "platform/CodePage.h"

#include "platform/SysUtils.h"

#include <QMutex>

#include <cerrno>
#include <iconv.h>

namespace {

QMutex gCodePageLock;

QString& CurrentCodePage()
{
    static QString name = [] {
        const QByteArray env = qgetenv("ZENTAR_CODEPAGE");
        return env.isEmpty() ? QStringLiteral("WINDOWS-1252") : QString::fromLatin1(env);
    }();
    return name;
}

iconv_t OpenConverter(const QByteArray& from, const QByteArray& to)
{
    iconv_t cd = iconv_open(to.constData(), from.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception(QStringLiteral("Página de códigos no soportada: %1").arg(QString::fromLatin1(
            from == "UTF-16LE" ? to : from)));
    return cd;
}

// Converts with iconv, appending to out; characters the target lacks become
// "?" (one per input character), malformed input bytes likewise.
void ConvertWith(iconv_t cd, const char* input, qsizetype inputSize, QByteArray& out, int inUnit,
                 const QByteArray& replacement)
{
    const qsizetype start = out.size();
    out.resize(start + inputSize * 4 + 16);
    char* in = const_cast<char*>(input);
    size_t inLeft = static_cast<size_t>(inputSize);
    char* dst = out.data() + start;
    size_t outLeft = static_cast<size_t>(out.size() - start);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const auto used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        // EILSEQ or EINVAL: replace one input character and go on (a
        // surrogate pair is one character).
        size_t skip = std::min<size_t>(static_cast<size_t>(inUnit), inLeft);
        if (inUnit == 2 && inLeft >= 4) {
            const auto unit = [&](size_t at) {
                return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
            };
            if (QChar::isHighSurrogate(unit(0)) && QChar::isLowSurrogate(unit(2)))
                skip = 4;
        }
        in += skip;
        inLeft -= skip;
        if (outLeft < static_cast<size_t>(replacement.size())) {
            const auto used = dst - out.data();
            out.resize(out.size() * 2 + replacement.size());
            dst = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
        }
        memcpy(dst, replacement.constData(), static_cast<size_t>(replacement.size()));
        dst += replacement.size();
        outLeft -= static_cast<size_t>(replacement.size());
    }
    out.resize(dst - out.data());
}

QByteArray Convert(const QByteArray& input, const QByteArray& from, const QByteArray& to, int inUnit,
                   const QByteArray& replacement)
{
    iconv_t cd = OpenConverter(from, to);
    QByteArray out;
    ConvertWith(cd, input.constData(), input.size(), out, inUnit, replacement);
    iconv_close(cd);
    return out;
}

} // namespace

QString CodePage()
{
    QMutexLocker lock(&gCodePageLock);
    return CurrentCodePage();
}

void SetCodePage(const QString& name)
{
    iconv_t cd = iconv_open(name.toLatin1().constData(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception(QStringLiteral("Página de códigos no soportada: %1").arg(name));
    iconv_close(cd);
    QMutexLocker lock(&gCodePageLock);
    CurrentCodePage() = name;
}

QByteArray ToCodePage(const QString& text)
{
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return Convert(utf16, "UTF-16LE", CodePage().toLatin1(), 2, "?");
}

QString FromCodePage(const QByteArray& bytes)
{
    const QByteArray utf16 = Convert(bytes, CodePage().toLatin1(), "UTF-16LE", 1, QByteArray("?\0", 2));
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
}

TCodePageEncoder::TCodePageEncoder() : FConverter(OpenConverter("UTF-16LE", CodePage().toLatin1()))
{
    QByteArray ascii;
    for (char c = 1; c < 127; ++c)
        ascii.append(c);
    QByteArray converted;
    Append(converted, QString::fromLatin1(ascii));
    FAsciiTransparent = converted == ascii;
}

TCodePageEncoder::~TCodePageEncoder()
{
    iconv_close(static_cast<iconv_t>(FConverter));
}

void TCodePageEncoder::Append(QByteArray& out, QStringView text)
{
    ConvertWith(static_cast<iconv_t>(FConverter), reinterpret_cast<const char*>(text.utf16()), text.size() * 2, out, 2,
                "?");
}
