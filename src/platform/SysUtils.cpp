// Exceptions, integer/float/boolean conversions, rounding, text and file helpers.
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

// ---------------------------------------------------------------- exceptions

Exception::Exception(QString message)
    : FMessage(std::move(message))
    , FUtf8(FMessage.toUtf8())
{
}

// Both copies change together, so the UTF-8 form always matches the message.
void Exception::SetMessage(const QString& m)
{
    FMessage = m;
    FUtf8 = m.toUtf8();
}

// ---------------------------------------------------------------- integers

namespace {

// Narrower than IsControlOrSpace: a line break around a number is not skipped and makes the
// conversion fail.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The text between surrounding blanks.
QStringView StripBlanks(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Returns -1 for anything but an ASCII hexadecimal digit, which ParseInteger takes as a refusal.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Parses sign, decimal or "$"/"0x" hexadecimal digits for a signed integer of
// the given width. Hexadecimal takes the full unsigned width (the bit pattern),
// as the platform does: "$FFFFFFFF" is -1 for 32 bits.
bool ParseInteger(const QString& text, int bits, int64_t& out)
{
    // The order is fixed: blanks, one sign, then the prefix. "-$10" is -16, while "$-10" fails
    // because the sign is not a digit.
    QStringView s = StripBlanks(text);
    bool negative = false;
    if (!s.isEmpty() && (s[0] == u'-' || s[0] == u'+')) {
        negative = s[0] == u'-';
        s = s.mid(1);
    }
    bool hex = false;
    if (s.startsWith(u'$')) {
        hex = true;
        s = s.mid(1);
    } else if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
        hex = true;
        s = s.mid(2);
    }
    // Catches blank text as well as a lone sign or prefix.
    if (s.isEmpty())
        return false;

    const uint64_t signedMax = bits == 32 ? uint64_t(std::numeric_limits<int32_t>::max())
                                          : uint64_t(std::numeric_limits<int64_t>::max());
    // A negative decimal may reach one further than a positive one: for 32 bits 2147483648 passes
    // only with a minus sign.
    const uint64_t limit = hex ? (bits == 32 ? uint64_t(std::numeric_limits<uint32_t>::max())
                                             : std::numeric_limits<uint64_t>::max())
                               : signedMax + (negative ? 1 : 0);
    const uint64_t base = hex ? 16 : 10;
    uint64_t magnitude = 0;
    for (QChar c : s) {
        const int digit = hex ? HexValue(c) : (c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1);
        // The limit is tested before multiplying, so the magnitude cannot wrap. For a 32-bit limit
        // of 2147483647 and magnitude 214748364, digit 7 gives 2147483640 / 10 = 214748364 and
        // passes; digit 8 gives 214748363 and is refused.
        if (digit < 0 || magnitude > (limit - uint64_t(digit)) / base)
            return false;
        magnitude = magnitude * base + uint64_t(digit);
    }
    // Negating in unsigned arithmetic is well defined for every magnitude, including that of the
    // smallest signed value.
    const uint64_t pattern = negative ? 0ULL - magnitude : magnitude;
    // The 32-bit pattern goes through int32_t so that its top bit extends as the sign.
    out = bits == 32 ? int64_t(int32_t(uint32_t(pattern))) : int64_t(pattern);
    return true;
}

[[noreturn]] void RaiseInvalid(const QString& s, const char* what)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid %2").arg(s, QLatin1String(what)));
}

} // namespace

QString IntToStr(int64_t v)
{
    return QString::number(v);
}

bool TryStrToInt64(const QString& s, int64_t& v)
{
    return ParseInteger(s, 64, v);
}

// The caller's variable is written only on success. The narrowing loses nothing, because
// ParseInteger was held to 32 bits.
bool TryStrToInt(const QString& s, int32_t& v)
{
    int64_t wide = 0;
    if (!ParseInteger(s, 32, wide))
        return false;
    v = int32_t(wide);
    return true;
}

int32_t StrToInt(const QString& s)
{
    int32_t v = 0;
    if (!TryStrToInt(s, v))
        RaiseInvalid(s, "integer value");
    return v;
}

int64_t StrToInt64(const QString& s)
{
    int64_t v = 0;
    if (!TryStrToInt64(s, v))
        RaiseInvalid(s, "integer value");
    return v;
}

// The default covers out-of-range numbers as well as malformed text.
int32_t StrToIntDef(const QString& s, int32_t def)
{
    int32_t v = 0;
    return TryStrToInt(s, v) ? v : def;
}

// ---------------------------------------------------------------- floats

bool TryStrToFloat(const QString& s, long double& v, const TFormatSettings& fs)
{
    // Re-spelled in the C locale's form so strtold reads it; everything that
    // is not sign, digit, the decimal separator or an exponent is refused.
    const QStringView text = StripBlanks(s);
    QByteArray c;
    c.reserve(text.size());
    qsizetype i = 0;
    // Copies a run of digits and moves the shared position i; its parameter is a copy of the old
    // position, so the difference is the number of digits copied.
    auto digitsFrom = [&](qsizetype from) {
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            c.append(char(text[i++].unicode()));
        return i - from;
    };
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        c.append(char(text[i++].unicode()));
    qsizetype mantissaDigits = digitsFrom(i);
    // The configured separator becomes a dot. Thousand separators are not accepted.
    if (i < text.size() && text[i] == fs.DecimalSeparator) {
        ++i;
        c.append('.');
        mantissaDigits += digitsFrom(i);
    }
    // Digits on one side of the separator are enough, so ".5" and "5." both pass where the
    // separator is a dot, but a separator alone does not.
    if (mantissaDigits == 0)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        c.append('e');
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            c.append(char(text[i++].unicode()));
        // An exponent mark must be followed by at least one digit: "1e+" is refused.
        if (digitsFrom(i) == 0)
            return false;
    }
    // Anything left over, such as a unit or a second separator, refuses the whole text.
    if (i != text.size())
        return false;

    errno = 0;
    const long double parsed = std::strtold(c.constData(), nullptr);
    // ERANGE is also set for results too small to represent; those are kept, and only overflow to
    // infinity fails.
    if (errno == ERANGE && std::isinf(parsed))
        return false;
    v = parsed;
    return true;
}

bool TryStrToFloat(const QString& s, double& v, const TFormatSettings& fs)
{
    long double wide = 0;
    // Where long double is wider than double, a number such as 1e400 can parse and still not fit;
    // it is refused here rather than turned into infinity.
    if (!TryStrToFloat(s, wide, fs) || std::fabs(wide) > DBL_MAX)
        return false;
    v = double(wide);
    return true;
}

long double StrToFloat(const QString& s, const TFormatSettings& fs)
{
    long double v = 0;
    if (!TryStrToFloat(s, v, fs))
        RaiseInvalid(s, "floating point value");
    return v;
}

long double StrToFloatDef(const QString& s, long double def, const TFormatSettings& fs)
{
    long double v = 0;
    return TryStrToFloat(s, v, fs) ? v : def;
}

// ---------------------------------------------------------------- booleans

bool TryStrToBool(const QString& s, bool& v)
{
    if (SameText(s, QStringLiteral("True"))) {
        v = true;
        return true;
    }
    if (SameText(s, QStringLiteral("False"))) {
        v = false;
        return true;
    }
    long double number = 0;
    if (!TryStrToFloat(s, number))
        return false;
    v = number != 0;
    return true;
}

bool StrToBool(const QString& s)
{
    bool v = false;
    if (!TryStrToBool(s, v))
        RaiseInvalid(s, "boolean value");
    return v;
}

QString BoolToStr(bool b, bool useBoolStrs)
{
    if (useBoolStrs)
        return b ? QStringLiteral("True") : QStringLiteral("False");
    return b ? QStringLiteral("-1") : QStringLiteral("0");
}

// ---------------------------------------------------------------- rounding

namespace {
// An integral value outside the 64-bit range (or not a number) has no
// integer to become; the platform raises here too.
int64_t ToInt64(long double integral)
{
    // The upper bound is excluded because 2^63 itself does not fit, while -2^63 does. Written as a
    // negated range so that not-a-number, which fails every comparison, is caught too.
    if (!(integral >= -9223372036854775808.0L && integral < 9223372036854775808.0L))
        throw EConvertError(QStringLiteral("Invalid floating point operation"));
    return int64_t(integral);
}
} // namespace

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t Round(long double v)
{
    // The default floating-point mode rounds ties to even.
    return ToInt64(std::nearbyintl(v));
}

int64_t Trunc(long double v)
{
    return ToInt64(std::truncl(v));
}

// The fraction keeps the sign of the value: -2.75 gives -0.75, so Int and Frac add up to the value
// again.
long double Frac(long double v)
{
    return v - std::truncl(v);
}

long double Int(long double v)
{
    return std::truncl(v);
}

// ---------------------------------------------------------------- text

namespace {
// Covers every code up to the blank, so tabs, line breaks and null characters are trimmed as well.
bool IsControlOrSpace(QChar c)
{
    return c.unicode() <= 32;
}
} // namespace

QString Trim(const QString& s)
{
    return TrimRight(TrimLeft(s));
}

QString TrimLeft(const QString& s)
{
    qsizetype b = 0;
    while (b < s.size() && IsControlOrSpace(s[b]))
        ++b;
    return s.mid(b);
}

QString TrimRight(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && IsControlOrSpace(s[e - 1]))
        --e;
    return s.left(e);
}

// Changes only a to z, which lie 32 above their capitals; accented letters stay as they are,
// whatever the locale.
QString UpperCase(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return r;
}

QString LowerCase(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return r;
}

// Folds ASCII letters only, so "É" and "é" count as different. Folding keeps the length, which
// lets unequal sizes be ruled out first.
bool SameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

// A zero or negative count gives empty text.
QString StringOfChar(QChar c, int count)
{
    return count > 0 ? QString(count, c) : QString();
}

// Inner quotes are doubled before the outer ones are added: it's becomes 'it''s'.
QString QuotedStr(const QString& s)
{
    QString r = s;
    r.replace(u'\'', QStringLiteral("''"));
    return u'\'' + r + u'\'';
}

// ---------------------------------------------------------------- files

namespace {
// Index of the last separator, or -1.
qsizetype LastDelim(const QString& path)
{
    return path.lastIndexOf(PathDelim);
}

// Index of the extension's dot, or -1 when the file name has none.
qsizetype ExtDot(const QString& path)
{
    // A dot counts only after the last separator, so "dir.d/file" has no extension. A name that
    // starts with its only dot, such as ".profile", is all extension.
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > LastDelim(path) ? dot : -1;
}
} // namespace

QString ExtractFilePath(const QString& path)
{
    // Keeps the trailing separator. Without any separator the index is -1, so zero characters are
    // taken and the result is empty.
    return path.left(LastDelim(path) + 1);
}

QString ExtractFileDir(const QString& path)
{
    QString dir = ExtractFilePath(path);
    // The root (or a doubled separator) keeps its slash.
    if (dir.size() > 1 && dir.endsWith(PathDelim) && dir[dir.size() - 2] != PathDelim)
        dir.chop(1);
    return dir;
}

QString ExtractFileName(const QString& path)
{
    return path.mid(LastDelim(path) + 1);
}

QString ExtractFileExt(const QString& path)
{
    const qsizetype dot = ExtDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

// The new extension is appended as given and must bring its own dot; an empty one strips the old.
// "a/b.txt" with ".bak" gives "a/b.bak".
QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype dot = ExtDot(path);
    return (dot < 0 ? path : path.left(dot)) + ext;
}

QString IncludeTrailingPathDelimiter(const QString& path)
{
    // An empty folder stays the current one rather than becoming the root.
    if (path.isEmpty() || path.endsWith(PathDelim))
        return path;
    return path + PathDelim;
}

// True for files only; a folder of that name gives false.
bool FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool DirectoryExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Creates missing parent folders too, and succeeds when the folder is already there. Failures,
// exceptions included, come back as false.
bool ForceDirectories(const QString& path)
{
    if (path.isEmpty())
        return false;
    try {
        return QDir().mkpath(path);
    } catch (...) {
        return false;
    }
}

// A missing file or a folder gives false without an attempt to remove it.
bool DeleteFile(const QString& path)
{
    return FileExists(path) && QFile::remove(path);
}
