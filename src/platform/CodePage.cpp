/*
 * Converts text between UTF-16 and the current 8-bit code page, by a lookup table where the page
 * allows one and through iconv otherwise. BuildByteTable probes iconv byte by byte and then checks
 * that converting everything in one call agrees; CurrentByteTable caches the outcome until the
 * page name changes. The name and that cache are shared between threads under gCodePageLock.
 * TCodePageEncoder takes its converter and table when it is constructed, so a later SetCodePage
 * does not reach it.
 */
#include "platform/CodePage.h"

#include "platform/SysUtils.h"

#include <QMutex>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <vector>

// A code page where each byte alone is one character (or none), ASCII is
// itself both ways and converting piece by piece gives what one call gives:
// it converts by table. Characters outside the table still go through iconv.
struct TCodePageTable {
    QByteArray Name;
    int32_t FromByte[256];       // the character of each byte; -1: none
    // Has an entry for each of the 65536 UTF-16 units, so a unit indexes it without a range check;
    // int16_t leaves room for -1 beside the bytes 0 to 255.
    std::vector<int16_t> ToByte; // per UTF-16 unit the byte it reads back from; -1: not in the table
};

namespace {

using TByteTable = TCodePageTable;

// Guards the name in CurrentCodePage and the cache in CurrentByteTable. It is not recursive: code
// that holds it must use CurrentCodePage(), since CodePage() would lock again and hang.
QMutex gCodePageLock;

// Hands out the name by reference, so callers hold gCodePageLock while they read or set it. The
// environment is read once, at the first call.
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
    // iconv_open takes the target first and reports failure as -1, not as null. The message names
    // the side that is not UTF-16LE.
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
    // A first guess of four output bytes per input byte plus 16; the E2BIG branch grows the buffer
    // when that is too small. What out already held stays in front of start.
    const qsizetype start = out.size();
    out.resize(start + inputSize * 4 + 16);
    char* in = const_cast<char*>(input);
    size_t inLeft = static_cast<size_t>(inputSize);
    char* dst = out.data() + start;
    size_t outLeft = static_cast<size_t>(out.size() - start);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1))
            break;
        // iconv has already moved in and dst past what it converted, so the loop can simply go on
        // with more room. Resizing may move the buffer, hence dst is rebuilt from its offset.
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
        // Two units can be looked at only when four bytes are left. Skipping both halves of a pair
        // gives one "?" instead of two.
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
        // The replacement is copied as it is, so the caller passes it already encoded for the
        // target: "?" for a byte page, "?\0" for UTF-16LE.
        memcpy(dst, replacement.constData(), static_cast<size_t>(replacement.size()));
        dst += replacement.size();
        outLeft -= static_cast<size_t>(replacement.size());
    }
    out.resize(dst - out.data());
}

// Opens and closes a converter for this one call. inUnit is the size of an input unit in bytes, 2
// for UTF-16 and 1 for code page bytes; it sets how much is skipped at a character that cannot be
// converted.
QByteArray Convert(const QByteArray& input, const QByteArray& from, const QByteArray& to, int inUnit,
                   const QByteArray& replacement)
{
    iconv_t cd = OpenConverter(from, to);
    QByteArray out;
    ConvertWith(cd, input.constData(), input.size(), out, inUnit, replacement);
    iconv_close(cd);
    return out;
}

// One input through a fresh converter state; false when iconv stops early.
bool ConvertAlone(iconv_t cd, const char* input, size_t size, QByteArray& out)
{
    // A call with null buffers puts the converter back to its initial state, so one probe does not
    // influence the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(16);
    char* in = const_cast<char*>(input);
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    const bool whole = iconv(cd, &in, &size, &dst, &outLeft) != size_t(-1) && size == 0;
    // What was written is kept on failure too: the callers look at it to tell a plain refusal from
    // partial output.
    out.resize(dst - out.data());
    return whole;
}

// Returns null when a check fails, and the callers then convert through iconv. It first reads each
// byte as a character, then writes each character back, and last repeats both directions in one
// call over all of them.
std::shared_ptr<const TByteTable> BuildByteTable(const QByteArray& name)
{
    if (name.contains("//")) // suffixes such as //IGNORE change what a call does at its end
        return nullptr;
    iconv_t dec = iconv_open("UTF-16LE", name.constData());
    if (dec == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    iconv_t enc = iconv_open(name.constData(), "UTF-16LE");
    if (enc == reinterpret_cast<iconv_t>(-1)) {
        iconv_close(dec);
        return nullptr;
    }
    auto table = std::make_shared<TByteTable>();
    table->Name = name;
    table->ToByte.assign(0x10000, -1);
    bool ok = true;
    QByteArray out;
    QByteArray allBytes;
    QString expectedText;
    for (int b = 0; b < 256 && ok; ++b) {
        const char byte = char(b);
        errno = 0;
        // A single UTF-16 unit is two bytes, low byte first: E9 00 is read as 0x00E9.
        if (ConvertAlone(dec, &byte, 1, out) && out.size() == 2) {
            const char16_t u = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
            // Bytes below 0x80 must stand for themselves, because the table paths copy ASCII
            // without a lookup.
            ok = !QChar::isSurrogate(u) && (b >= 0x80 || u == b);
            table->FromByte[b] = u;
        } else {
            // EILSEQ without output means that the byte has no character, which is accepted from
            // 0x80 up. Another error, such as EINVAL for the lead byte of a multi-byte character,
            // rules out a table.
            ok = errno == EILSEQ && out.isEmpty() && b >= 0x80;
            table->FromByte[b] = -1;
        }
        allBytes.append(byte);
        expectedText.append(table->FromByte[b] < 0 ? u'?' : QChar(char16_t(table->FromByte[b])));
    }
    QByteArray expectedBytes;
    QString allText;
    for (int b = 0; b < 256 && ok; ++b) {
        if (table->FromByte[b] < 0)
            continue;
        const char16_t u = char16_t(table->FromByte[b]);
        if (!ConvertAlone(enc, reinterpret_cast<const char*>(&u), 2, out)) {
            ok = b >= 0x80 && out.isEmpty(); // a character read but not written: left to iconv
            continue;
        }
        if (out.size() != 1 || (b < 0x80 && out[0] != char(b))) {
            ok = false;
            break;
        }
        // Only a character whose byte reads back as that same character enters the table. Where
        // two bytes read as one character, the byte iconv writes is the one kept.
        if (table->FromByte[uint8_t(out[0])] == u)
            table->ToByte[u] = uint8_t(out[0]);
        allText.append(QChar(u));
        expectedBytes.append(out);
    }
    // The same in one call as byte by byte and character by character.
    if (ok) {
        // A page in which neighbouring bytes influence each other gives another result here and
        // gets no table.
        QByteArray whole;
        ConvertWith(dec, allBytes.constData(), allBytes.size(), whole, 1, QByteArray("?\0", 2));
        ok = whole == QByteArray(reinterpret_cast<const char*>(expectedText.utf16()), expectedText.size() * 2);
    }
    if (ok) {
        QByteArray whole;
        iconv(enc, nullptr, nullptr, nullptr, nullptr);
        ConvertWith(enc, reinterpret_cast<const char*>(allText.utf16()), allText.size() * 2, whole, 2, "?");
        ok = whole == expectedBytes;
    }
    iconv_close(dec);
    iconv_close(enc);
    return ok ? table : nullptr;
}

// The position of the first unit from "from" on that is not ASCII; n if none.
template <typename T> qsizetype NextNonAscii(const T* s, qsizetype from, qsizetype n)
{
    // The mask picks the bits that are set only at 0x80 and above: bit 7 of a byte, or bits 7 to
    // 15 of a UTF-16 unit.
    constexpr uint64_t high = sizeof(T) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;
    constexpr qsizetype perWord = qsizetype(8 / sizeof(T));
    qsizetype i = from;
    // Tests 32 bytes per round and stops at the first block with a hit. The loop below finds the
    // exact position in it and also covers the tail that fills no block.
    for (; i + 4 * perWord <= n; i += 4 * perWord) {
        uint64_t w[4];
        memcpy(w, s + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) & high)
            break;
    }
    while (i < n && s[i] < 0x80)
        ++i;
    return i;
}

// The table of the current code page, or null when it has none.
std::shared_ptr<const TByteTable> CurrentByteTable()
{
    // Kept apart from table because null is a result worth caching as well: a page without a table
    // is not probed again on each call.
    static bool built = false;
    static QString builtFor;
    static std::shared_ptr<const TByteTable> table;
    QMutexLocker lock(&gCodePageLock);
    if (!built || builtFor != CurrentCodePage()) {
        table = BuildByteTable(CurrentCodePage().toLatin1());
        builtFor = CurrentCodePage();
        built = true;
    }
    // The shared pointer keeps the table alive for its user even if another thread changes the
    // page and the cache is replaced.
    return table;
}

// Appends a run of characters the table lacks, converted by iconv.
void AppendByIconv(const TByteTable& table, iconv_t& cd, QByteArray& out, const char16_t* run, qsizetype size)
{
    // An opened converter is handed back through cd and serves later runs too; closing it is left
    // to the owner of cd.
    if (cd == nullptr)
        cd = OpenConverter("UTF-16LE", table.Name);
    ConvertWith(cd, reinterpret_cast<const char*>(run), size * 2, out, 2, "?");
}

// Appends the text by table, the characters it lacks through cd (opened
// when first needed).
void AppendByTable(const TByteTable& table, iconv_t& cd, QByteArray& out, QStringView text)
{
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    qsizetype o = out.size();
    // Room for one byte per character, as each table hit writes exactly one. A run through iconv
    // can write more or fewer, so the size is set anew after it for the characters still left.
    out.resize(o + n);
    for (qsizetype i = 0; i < n;) {
        const char16_t c = s[i];
        const int16_t b = c < 0x80 ? int16_t(c) : table.ToByte[c];
        if (b >= 0) {
            out.data()[o++] = char(b);
            ++i;
            continue;
        }
        // Collects the whole run the table lacks, so the halves of a surrogate pair reach iconv
        // together. For a, a pair and b the run is the two units at 1 and 2, and the result is a?b
        // if the page lacks that character.
        qsizetype j = i + 1;
        while (j < n && s[j] >= 0x80 && table.ToByte[s[j]] < 0)
            ++j;
        out.resize(o);
        AppendByIconv(table, cd, out, s + i, j - i);
        o = out.size();
        out.resize(o + (n - j));
        i = j;
    }
    out.resize(o);
}

QByteArray ToCodePageByTable(const TByteTable& table, QStringView text)
{
    QByteArray out;
    // Stays null when the table covers the whole text, and then no converter is opened.
    iconv_t cd = nullptr;
    AppendByTable(table, cd, out, text);
    if (cd)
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
    // Tries the name before storing it, so an unknown one throws and the current page stays in
    // force.
    iconv_t cd = iconv_open(name.toLatin1().constData(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception(QStringLiteral("Página de códigos no soportada: %1").arg(name));
    iconv_close(cd);
    QMutexLocker lock(&gCodePageLock);
    // The table is not built here; CurrentByteTable notices the new name at its next call.
    CurrentCodePage() = name;
}

QByteArray ToCodePage(const QString& text)
{
    if (const auto table = CurrentByteTable())
        return ToCodePageByTable(*table, text);
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return Convert(utf16, "UTF-16LE", CodePage().toLatin1(), 2, "?");
}

namespace {
// Over bytes already widened one for one (ASCII is itself): the others by table.
void NonAsciiByTable(const TByteTable& table, const char* bytes, qsizetype n, char16_t* to)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
    // Visits only bytes from 0x80 up and overwrites their provisional characters; a byte without a
    // character becomes "?".
    for (qsizetype i = NextNonAscii(b, 0, n); i < n; i = NextNonAscii(b, i + 1, n)) {
        const int32_t u = table.FromByte[b[i]];
        to[i] = u < 0 ? u'?' : char16_t(u);
    }
}
} // namespace

bool IsSingleByteCodePage()
{
    return CurrentByteTable() != nullptr;
}

bool FromSingleByteCodePage(const char* bytes, qsizetype n, char16_t* to)
{
    const auto table = CurrentByteTable();
    if (!table)
        return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
    for (qsizetype i = 0; i < n; ++i)
        to[i] = b[i];
    NonAsciiByTable(*table, bytes, n, to);
    return true;
}

QString FromCodePage(const QByteArray& bytes)
{
    if (const auto table = CurrentByteTable()) {
        QString text = QString::fromLatin1(bytes); // widened in bulk
        // The text has one unit per byte, so positions agree and the table's characters can be
        // written in place.
        NonAsciiByTable(*table, bytes.constData(), bytes.size(), reinterpret_cast<char16_t*>(text.data()));
        return text;
    }
    const QByteArray utf16 = Convert(bytes, CodePage().toLatin1(), "UTF-16LE", 1, QByteArray("?\0", 2));
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
}

bool ToCodePageExact(const QString& text, QByteArray& out)
{
    if (const auto table = CurrentByteTable()) {
        // ASCII is itself: narrowed in bulk, then the other characters by table.
        out = QStringView(text).toLatin1();
        // toLatin1 gives one byte per UTF-16 unit, so position i is the same in text and out. Its
        // bytes for characters beyond ASCII are provisional and are replaced below.
        const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
        char* o = out.data();
        const qsizetype n = text.size();
        for (qsizetype i = NextNonAscii(s, 0, n); i < n; i = NextNonAscii(s, i + 1, n)) {
            const int16_t b = table->ToByte[s[i]];
            // The table holds only characters that read back unchanged, so a miss means that the
            // round trip would alter the text.
            if (b < 0)
                return false;
            o[i] = char(b);
        }
        return true;
    }
    // Without a table the round trip is carried out and compared.
    out = ToCodePage(text);
    return FromCodePage(out) == text;
}

TCodePageEncoder::TCodePageEncoder()
    : FConverter(OpenConverter("UTF-16LE", CodePage().toLatin1())), FTable(CurrentByteTable())
{
    // Sends the codes 1 to 126 through Append once and compares, as a page may write ASCII
    // differently. FConverter and FTable are already set at this point, which Append needs.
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
    if (FTable) {
        // AppendByTable wants a reference it could fill. This copy is already an open converter,
        // so none is opened there and the destructor still closes the right one.
        iconv_t cd = static_cast<iconv_t>(FConverter);
        AppendByTable(*FTable, cd, out, text);
        return;
    }
    ConvertWith(static_cast<iconv_t>(FConverter), reinterpret_cast<const char*>(text.utf16()), text.size() * 2, out, 2,
                "?");
}
