/*
 * Reads and writes the XML data packet that carries a data set's definitions, parameters and rows.
 * Reading cuts the row text out, parses the small outline that is left into definitions and an
 * empty store, and then has RowReader fill that store piece by piece. Writing goes through
 * TPacketText, which puts head, rows and tail into a Writer. CopyThroughPacket gives what writing
 * and reading back would give, without the full text where it can. The classes at the end work on
 * text in pieces; the writer and the reader need a closing Finish.
 */
#include "platform/DataPacket.h"

#include "platform/CivilCalendar.h"

#include <QStringDecoder>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// ---------------------------------------------------------------- errors

[[noreturn]] void Invalid(const QString& detail)
{
    // Being noreturn, it can end a function such as TypeTextOf that has no value to give. CopyRows
    // and FindRowData catch this exception type to switch to a slower way of reading.
    throw Exception(QStringLiteral("Paquete de datos XML inválido: ") + detail);
}

// ---------------------------------------------------------------- dates

constexpr int64_t kDelphiEpoch = UnixDateDelta;

// Gregorian leap rule: February has 28 days in 1900 and 29 in 2000. The month is checked before it
// is used as an index, so days[m - 1] stays inside the table.
bool ValidDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A date-time from its day number and time of day, the platform's way for
// days before 1899-12-30 (the time counts away from zero).
double Combine(int64_t days, double time) { return days >= 0 ? double(days) + time : double(days) - time; }

// The year has 64 bits because a date within kMaxDateTimeDays can lie far outside four digits.
struct Parts {
    int64_t Y, M, D;
    int H, N, S, Ms;
};

// About a million years either way: whatever lies beyond (or is no number)
// has no calendar date the packet could carry.
constexpr double kMaxDateTimeDays = 365.0e6;

// Tested before Split, which turns the day part into an integer and so needs a finite value of
// bounded size.
bool DateTimeInRange(double dt) { return std::isfinite(dt) && std::fabs(dt) <= kMaxDateTimeDays; }

// Undoes Combine: the whole part is the day and the size of the fraction is the time, so 1.25 is
// day 1 at 06:00 and -1.25 is day -1 at 06:00. The time is rounded to the millisecond.
Parts Split(double dt)
{
    double dayPart = std::trunc(dt);
    int64_t ms = std::llround(std::fabs(dt - dayPart) * 86400000.0);
    // Rounding can reach a whole day: 1.9999999999 leaves 86399999.99 ms, which rounds to 86400000
    // and becomes day 2 at 00:00. Without the carry the hour would come out as 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        dayPart += dt >= 0 ? 1 : -1;
    }
    Parts p{};
    CivilFromDays(int64_t(dayPart) + kDelphiEpoch, p.Y, p.M, p.D);
    p.H = int(ms / 3600000);
    p.N = int(ms / 60000 % 60);
    p.S = int(ms / 1000 % 60);
    p.Ms = int(ms % 1000);
    return p;
}

// Looks at n characters without a length check, so the caller must know they are there. On failure
// out keeps its old value.
bool Digits(const char* s, int n, int& out)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Takes exactly eight digits in the order year, month, day, and checks them against the calendar,
// so 20230229 is refused. The epoch subtracted here is the one Split adds back; the two must stay
// in step.
bool ParseDate(const char* s, size_t n, int64_t& days)
{
    int y, m, d;
    if (n != 8 || !Digits(s, 4, y) || !Digits(s + 4, 2, m) || !Digits(s + 6, 2, d) || !ValidDate(y, m, d))
        return false;
    days = DaysFromCivil(y, m, d) - kDelphiEpoch;
    return true;
}

// "hh:nn:ss" or "hhnnss", optionally followed by milliseconds ("mmm" or ".mmm").
bool ParseTime(const char* s, size_t n, double& time)
{
    // The length is tested before s[2] and s[5] are looked at. Writer::Time produces the colon
    // form with the milliseconds straight after the seconds, as in 13:30:00250, which takes the
    // first branch and leaves three digits.
    int h, mi, sec, ms = 0;
    size_t i;
    if (n >= 8 && s[2] == ':' && s[5] == ':') {
        if (!Digits(s, 2, h) || !Digits(s + 3, 2, mi) || !Digits(s + 6, 2, sec))
            return false;
        i = 8;
    } else if (n >= 6) {
        if (!Digits(s, 2, h) || !Digits(s + 2, 2, mi) || !Digits(s + 4, 2, sec))
            return false;
        i = 6;
    } else {
        return false;
    }
    // A short fraction is scaled up to milliseconds: ".5" leaves one digit, which is multiplied by
    // 10 twice and gives 500. More than three digits are refused, not cut.
    if (i < n && s[i] == '.')
        ++i;
    if (i < n) {
        const size_t rest = n - i;
        if (rest > 3 || !Digits(s + i, int(rest), ms))
            return false;
        for (size_t k = rest; k < 3; ++k)
            ms *= 10;
    }
    if (h > 23 || mi > 59 || sec > 59)
        return false;
    // The result is a fraction of a day: 06:00:00 is 21600000 ms, so 0.25.
    time = (((h * 60 + mi) * 60 + sec) * 1000.0 + ms) / 86400000.0;
    return true;
}

// A date alone means midnight. Anything longer needs a separator and a complete time after it, so
// a text that ends with the "T" fails.
bool ParseDateTime(const char* s, size_t n, double& dt)
{
    int64_t days;
    if (n < 8 || !ParseDate(s, 8, days))
        return false;
    double time = 0;
    if (n > 8) {
        if (s[8] != 'T' && s[8] != 't' && s[8] != ' ')
            return false;
        if (!ParseTime(s + 9, n - 9, time))
            return false;
    }
    dt = Combine(days, time);
    return true;
}

// ---------------------------------------------------------------- base64

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gathers six bits per character and puts out a byte as soon as eight are there. The result is
// never longer than the text, so a buffer of n bytes is enough. Blanks and line breaks may stand
// anywhere; after the first "=" nothing but those and more "=" may follow. Bits left at the end
// are dropped: "TQ==" holds 12 bits and gives the one byte 0x4D.
bool Base64Decode(const char* s, size_t n, char* out, size_t& outLen)
{
    static int8_t table[256];
    static bool ready = false;
    if (!ready) {
        std::memset(table, -1, sizeof table);
        for (int i = 0; i < 64; ++i)
            table[uint8_t(kB64[i])] = int8_t(i);
        ready = true;
    }
    uint32_t acc = 0;
    int bits = 0;
    size_t o = 0;
    bool padding = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(s[i]);
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding || table[c] < 0)
            return false;
        // acc is never cleared. Old bits shift out at the top, and the mask below picks just the
        // newest complete byte.
        acc = (acc << 6) | uint32_t(table[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = char((acc >> bits) & 0xFF);
        }
    }
    outLen = o;
    return true;
}

// ---------------------------------------------------------------- names

bool EqualCI(const char* a, const char* b)
{
    // Folds only ASCII letters and does not depend on the locale; bytes of other characters must
    // match exactly. The loop stops at the end of the shorter string, so the last test tells "ROW"
    // from "ROWDATA".
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y)
            return false;
    }
    return *a == *b;
}

// Gives an empty node when nothing matches or when n is empty itself, so lookups can be chained
// and tested together, as ReadHead does with METADATA and FIELDS.
pugi::xml_node ChildCI(pugi::xml_node n, const char* name)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && EqualCI(c.name(), name))
            return c;
    return pugi::xml_node();
}

// An attribute that is absent comes back empty and reads as an empty string. ReadFieldDef relies
// on this for subtype, readonly and required.
pugi::xml_attribute AttrCI(pugi::xml_node n, const char* name)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (EqualCI(a.name(), name))
            return a;
    return pugi::xml_attribute();
}

QString U(const char* s) { return QString::fromUtf8(s); }

// ---------------------------------------------------------------- field types

struct PacketField {
    // The name the rows use for the field, which can differ from the name in its definition.
    std::string AttrName;
    TFieldType Type;
    TStorageKind Kind;
    bool Base64; // bin.hex of binary subtypes
};

// The default stands in for a missing attribute alone. One that is present must be a number up to
// its last character, so an empty WIDTH or "10x" raises.
int IntAttr(pugi::xml_node n, const char* name, int def)
{
    const pugi::xml_attribute a = AttrCI(n, name);
    if (!a)
        return def;
    int v = 0;
    const char* s = a.value();
    const auto r = std::from_chars(s, s + std::strlen(s), v);
    if (r.ec != std::errc() || *r.ptr)
        Invalid(QStringLiteral("atributo %1=\"%2\" no numérico").arg(U(name), U(s)));
    return v;
}

// Turns one FIELD element into a definition and fills pf with what RowReader needs to convert that
// field's values. Type and subtype are lower-cased first, so spellings such as dateTime and
// Autoinc, which TypeTextOf writes, are found. The branches must stay the inverse of TypeTextOf
// and WriteField, or a saved packet would load with other definitions.
TFieldDef ReadFieldDef(pugi::xml_node f, PacketField& pf)
{
    const pugi::xml_attribute attrName = AttrCI(f, "attrname");
    if (!attrName || !*attrName.value())
        Invalid(QStringLiteral("un campo no tiene attrname"));
    const pugi::xml_attribute fieldName = AttrCI(f, "fieldname");
    const QString type = U(AttrCI(f, "fieldtype").value()).toLower();
    const QString sub = U(AttrCI(f, "SUBTYPE").value()).toLower();
    const bool hasWidth = bool(AttrCI(f, "WIDTH"));
    const int width = IntAttr(f, "WIDTH", 0);

    TFieldDef d;
    // The definition takes fieldname when there is one, while the rows go on being matched by
    // attrname.
    d.Name = U(fieldName && *fieldName.value() ? fieldName.value() : attrName.value());
    pf.AttrName = attrName.value();
    pf.Base64 = false;
    if (type == "string") {
        d.DataType = sub == "fixedchar" ? ftFixedChar : ftString;
        d.Size = hasWidth ? width : 20;
    } else if (type == "string.uni") {
        d.DataType = sub == "fixedchar" ? ftFixedWideChar : ftWideString;
        // A WIDTH of 40 gives a Size of 20; WriteField doubles it again.
        d.Size = hasWidth ? width / 2 : 20; // the width counts bytes
    } else if (type == "i1") {
        d.DataType = ftShortint;
    } else if (type == "ui1") {
        d.DataType = ftByte;
    } else if (type == "i2") {
        d.DataType = ftSmallint;
    } else if (type == "ui2") {
        d.DataType = ftWord;
    } else if (type == "i4") {
        d.DataType = sub == "autoinc" ? ftAutoInc : ftInteger;
    } else if (type == "ui4") {
        d.DataType = ftLongWord;
    } else if (type == "i8" || type == "ui8") {
        d.DataType = ftLargeint;
    } else if (type == "r8" || type == "r4") {
        d.DataType = sub == "money" ? ftCurrency : ftFloat;
    } else if (type == "fixed" || type == "fixedfmt") {
        // For the two decimal types Size means the number of decimals and Precision takes the
        // WIDTH. WriteField puts them back into the same attributes.
        d.DataType = type == "fixed" ? ftBCD : ftFMTBcd;
        d.Size = IntAttr(f, "DECIMALS", 0);
        d.Precision = width;
    } else if (type == "boolean") {
        d.DataType = ftBoolean;
    } else if (type == "date") {
        d.DataType = ftDate;
    } else if (type == "time") {
        d.DataType = ftTime;
    } else if (type == "datetime") {
        d.DataType = ftDateTime;
    } else if (type == "sqldatetime") {
        d.DataType = ftTimeStamp;
    } else if (type == "bin.hex") {
        // TypeTextOf writes the subtype Binary for both ftBytes and ftBlob, so the presence of
        // WIDTH is what tells them apart here. WriteField writes a width for ftBytes and none for
        // ftBlob.
        if (sub == "text")
            d.DataType = ftMemo;
        else if (sub == "widetext")
            d.DataType = ftWideMemo;
        else if (sub == "graphics")
            d.DataType = ftGraphic;
        else
            d.DataType = hasWidth ? ftBytes : ftBlob;
        d.Size = hasWidth ? width : 0;
        // Types kept as text stand in the attribute as plain characters. Those kept as bytes are
        // base64 there, although the type is called bin.hex.
        pf.Base64 = StorageKindOf(d.DataType) == TStorageKind::Bytes;
    } else {
        Invalid(QStringLiteral("tipo de campo \"%1\" desconocido en %2").arg(type, d.Name));
    }
    d.ReadOnly = EqualCI(AttrCI(f, "readonly").value(), "true");
    d.Required = EqualCI(AttrCI(f, "required").value(), "true");
    // PARAM elements are kept attribute by attribute for WriteField to write back. Another kind of
    // element raises, as there is no place to keep it and it would be lost on the next save.
    for (pugi::xml_node p = f.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element)
            continue;
        if (!EqualCI(p.name(), "PARAM"))
            Invalid(QStringLiteral("el campo %1 tiene un elemento %2 no soportado").arg(d.Name, U(p.name())));
        TPacketAttrs attrs;
        for (pugi::xml_attribute a = p.first_attribute(); a; a = a.next_attribute())
            attrs.append({U(a.name()), U(a.value())});
        d.PacketParams.append(attrs);
    }
    pf.Type = d.DataType;
    pf.Kind = StorageKindOf(d.DataType);
    return d;
}

// ---------------------------------------------------------------- encodings

QByteArray Windows1252ToUtf8(const char* data, size_t size)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray out;
    out.reserve(qsizetype(size + size / 8));
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = uint8_t(data[i]);
        // Only bytes from 0x80 to 0x9F go through the table; any other byte is its own code point,
        // so 0xE9 becomes the two bytes 0xC3 0xA9. No table entry goes beyond 16 bits, which is
        // why three bytes are the most a character needs below.
        const char32_t cp = b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b;
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The encoding named by the XML declaration, upper-cased; empty when none.
QByteArray DeclaredEncoding(const char* data, size_t size)
{
    // Looks no further than the first 200 bytes. Text that starts with a byte-order mark does not
    // begin with the declaration and so counts as having none.
    const std::string_view head(data, std::min<size_t>(size, 200));
    if (head.substr(0, 5) != "<?xml")
        return QByteArray();
    const size_t end = head.find("?>");
    const size_t at = head.find("encoding");
    // The word "encoding" after the end of the declaration belongs to the document's content and
    // says nothing about its bytes.
    if (at == std::string_view::npos || (end != std::string_view::npos && at > end))
        return QByteArray();
    size_t q = head.find_first_of("\"'", at);
    if (q == std::string_view::npos)
        return QByteArray();
    // The name ends at the same kind of quote that opened it, single or double.
    const size_t close = head.find(head[q], q + 1);
    if (close == std::string_view::npos)
        return QByteArray();
    return QByteArray(data + q + 1, qsizetype(close - q - 1)).toUpper();
}

// Converts the bytes to UTF-8 when they are in another encoding; returns
// false when they already are UTF-8 (no copy).
bool ToUtf8(const char* data, size_t size, QByteArray& converted)
{
    // A UTF-16 byte-order mark decides before any declaration is looked for, since in two-byte
    // text the byte search of DeclaredEncoding would not find one.
    if (size >= 2 && ((uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE)
                      || (uint8_t(data[0]) == 0xFE && uint8_t(data[1]) == 0xFF))) {
        QStringDecoder dec(QStringDecoder::Utf16);
        converted = QString(dec(QByteArrayView(data, qsizetype(size)))).toUtf8();
        return true;
    }
    const QByteArray enc = DeclaredEncoding(data, size);
    // Without a declaration the text counts as UTF-8, the default of XML. ASCII is a part of UTF-8
    // and needs no conversion either.
    if (enc.isEmpty() || enc == "UTF-8" || enc == "UTF8" || enc == "US-ASCII" || enc == "ASCII")
        return false;
    if (enc == "ISO-8859-1" || enc == "ISO8859-1" || enc == "LATIN1" || enc == "ISO_8859-1") {
        converted = QString::fromLatin1(data, qsizetype(size)).toUtf8();
        return true;
    }
    if (enc == "WINDOWS-1252" || enc == "CP1252") {
        converted = Windows1252ToUtf8(data, size);
        return true;
    }
    // Other names are left to Qt. An unknown one raises, and so do bytes that do not fit the
    // encoding, so that replacement characters do not slip into the records.
    QStringDecoder dec(enc.constData());
    if (!dec.isValid())
        Invalid(QStringLiteral("codificación \"%1\" no soportada").arg(QString::fromLatin1(enc)));
    converted = QString(dec(QByteArrayView(data, qsizetype(size)))).toUtf8();
    if (dec.hasError())
        Invalid(QStringLiteral("el texto no corresponde a la codificación %1").arg(QString::fromLatin1(enc)));
    return true;
}

// ---------------------------------------------------------------- locating ROWDATA

bool NameCharAt(const char* p, const char* end)
{
    // The end of the text counts as the end of a name, so a tag cut right after its name still
    // matches and FindRowData can wait for its ">". Bytes from 0x80 belong to non-ASCII names and
    // count as name characters.
    if (p >= end)
        return false;
    const char c = *p;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
           || c == '-' || c == '.' || c == ':' || uint8_t(c) >= 0x80;
}

// Position of "<name" (any case) followed by a non-name character, or npos.
size_t FindTag(const char* data, size_t size, size_t from, const char* name, bool closing)
{
    // Jumps from one "<" to the next without parsing anything. The check of the character after
    // the name is what keeps a search for ROW from stopping at ROWDATA.
    const size_t len = std::strlen(name);
    const size_t lead = closing ? 2 : 1;
    for (size_t i = from; i + lead + len <= size;) {
        const void* lt = std::memchr(data + i, '<', size - i);
        if (!lt)
            return std::string_view::npos;
        i = size_t(static_cast<const char*>(lt) - data);
        if (closing && (i + 1 >= size || data[i + 1] != '/')) {
            ++i;
            continue;
        }
        // i has moved since the loop's own test, so the room that is left is checked again before
        // the comparison touches those bytes.
        if (i + lead + len <= size && strncasecmp(data + i + lead, name, len) == 0
            && !NameCharAt(data + i + lead + len, data + size))
            return i;
        ++i;
    }
    return std::string_view::npos;
}

// Position of the last "</name" (any case) after from, or npos.
size_t FindLastClosing(const char* data, size_t from, size_t size, const char* name)
{
    // Searches backwards from the end, so it normally meets the closing tag at once instead of
    // going through the whole row text. The result is the last such tag, whatever stands before
    // it.
    const size_t len = std::strlen(name);
    for (size_t end = size; end > from;) {
        const void* lt = memrchr(data + from, '<', end - from);
        if (!lt)
            break;
        const size_t i = size_t(static_cast<const char*>(lt) - data);
        if (i + 2 + len <= size && data[i + 1] == '/' && strncasecmp(data + i + 2, name, len) == 0
            && !NameCharAt(data + i + 2 + len, data + size))
            return i;
        end = i;
    }
    return std::string_view::npos;
}

// ---------------------------------------------------------------- rows

class RowReader {
public:
    // Keeps references to the field list and the store, so both must outlive the reader. Field
    // number f of the list fills cell f of a row. One reader can take several pieces in turn, and
    // its row number runs on across them.
    RowReader(std::vector<PacketField>& fields, TRecordStore& store) : FFields(fields), FStore(store) {}

    // Nodes that are not elements are passed over, while an element other than ROW raises. Rows
    // already stored by then stay in the store.
    void Rows(pugi::xml_node parent)
    {
        for (pugi::xml_node r = parent.first_child(); r; r = r.next_sibling()) {
            if (r.type() != pugi::node_element)
                continue;
            if (!EqualCI(r.name(), "ROW"))
                Invalid(QStringLiteral("elemento %1 inesperado en ROWDATA").arg(U(r.name())));
            Row(r);
        }
    }

    size_t RowsRead() const { return FRowNo; }

    // One field's value from its attribute text, as a row would read it.
    void Value(int field, TCell& c, const char* v) { Cell(FFields[size_t(field)], c, v); }

private:
    // Tries the guessed field, then an exact search, then one that ignores case. A successful
    // search moves the guess to the field after the match, so a row that leaves out a null field
    // costs one search and the attributes after it hit again. Gives -1 for an attribute that is no
    // field, such as RowState, and Row ignores it.
    int FieldOf(const char* name)
    {
        const int n = int(FFields.size());
        if (n == 0)
            return -1;
        // Attributes come in field order, so the next field is the first guess.
        if (FGuess < n && FFields[size_t(FGuess)].AttrName == name)
            return FGuess++;
        for (int i = 0; i < n; ++i)
            if (FFields[size_t(i)].AttrName == name) {
                FGuess = i + 1;
                return i;
            }
        for (int i = 0; i < n; ++i)
            if (EqualCI(FFields[size_t(i)].AttrName.c_str(), name)) {
                FGuess = i + 1;
                return i;
            }
        return -1;
    }

    // The row number starts at 1 and also counts rows skipped as deleted, so it points at the
    // row's place in the text and not in the store.
    [[noreturn]] void BadValue(const PacketField& f, const char* v)
    {
        Invalid(QStringLiteral("valor \"%1\" no válido para el campo %2 en la fila %3")
                    .arg(U(v).left(60), U(f.AttrName.c_str()))
                    .arg(FRowNo + 1));
    }

    // Converts one attribute by the field's storage kind and requires the whole text to be used,
    // so "12abc" raises for a number. Empty text is accepted for text and bytes, but raises for
    // numbers, booleans and dates. A null never comes this way: it is an attribute that is not
    // there.
    void Cell(const PacketField& f, TCell& c, const char* v)
    {
        const size_t n = std::strlen(v);
        switch (f.Kind) {
        case TStorageKind::Text:
            FStore.SetBytes(c, v, n);
            return;
        case TStorageKind::Bytes: {
            if (!f.Base64) {
                FStore.SetBytes(c, v, n);
                return;
            }
            // Decodes straight into the store's memory. The text length is reserved as the upper
            // limit, and only the decoded length is committed, so a failed decode commits nothing.
            char* dst = FStore.ReserveBytes(n);
            size_t len = 0;
            if (!Base64Decode(v, n, dst, len))
                BadValue(f, v);
            FStore.CommitBytes(c, len);
            return;
        }
        case TStorageKind::Int: {
            // from_chars knows a minus but no plus, so a leading plus is stepped over. A number
            // that does not fit a signed 64-bit integer comes back as an error and raises.
            const char* s = v + (n && *v == '+');
            int64_t x = 0;
            const auto r = std::from_chars(s, v + n, x);
            if (r.ec != std::errc() || r.ptr != v + n || n == 0)
                BadValue(f, v);
            c.I = x;
            c.Null = false;
            return;
        }
        case TStorageKind::Bool:
            if (EqualCI(v, "TRUE"))
                c.I = 1;
            else if (EqualCI(v, "FALSE"))
                c.I = 0;
            else
                BadValue(f, v);
            c.Null = false;
            return;
        case TStorageKind::Float: {
            double x = 0;
            bool ok;
            // Dates and times share the floating-point cell with plain numbers but have texts of
            // their own, so the field type picks the parser.
            switch (f.Type) {
            case ftDate: {
                int64_t days;
                ok = ParseDate(v, n, days);
                x = double(days);
                break;
            }
            case ftTime:
                ok = ParseTime(v, n, x);
                break;
            case ftDateTime:
            case ftTimeStamp:
                ok = ParseDateTime(v, n, x);
                break;
            default: {
                const char* s = v + (n && *v == '+');
                const auto r = std::from_chars(s, v + n, x);
                ok = r.ec == std::errc() && r.ptr == v + n && n > 0;
            }
            }
            if (!ok)
                BadValue(f, v);
            c.D = x;
            c.Null = false;
            return;
        }
        case TStorageKind::None:
            return;
        }
    }

    void Row(pugi::xml_node r)
    {
        // The state is looked up before any value is read, because it decides which row the values
        // go into, and it need not be the first attribute.
        int rowState = 0;
        for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute())
            if (EqualCI(a.name(), "RowState")) {
                rowState = std::atoi(a.value());
                break;
            }
        // A packet with a change log: deleted rows are gone, a modification
        // applies over the row before it.
        if (rowState & 2) {
            ++FRowNo;
            return;
        }
        // State 8 writes over the last stored row, so fields it does not mention keep the values
        // they have there. State 12, which is 8 and 4 together, gets a row of its own, as does a
        // modification with no stored row before it.
        const bool merge = (rowState & 8) && !(rowState & 4) && FStore.RowCount() > 0;
        TCell* cells = merge ? FStore.Row(FStore.RowCount() - 1) : FStore.AppendRow();
        // Attribute order starts afresh with each row, so the guess goes back to the first field.
        FGuess = 0;
        for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute()) {
            const int fi = FieldOf(a.name());
            if (fi >= 0)
                Cell(FFields[size_t(fi)], cells[fi], a.value());
        }
        ++FRowNo;
    }

    std::vector<PacketField>& FFields;
    TRecordStore& FStore;
    int FGuess = 0;
    size_t FRowNo = 0;
};

// parse_fragment admits a run of ROW elements without a common root, and parse_escapes resolves
// the character references that Writer::Text produces.
constexpr unsigned kRowFlags = pugi::parse_escapes | pugi::parse_fragment;
constexpr size_t kChunk = 4u << 20;
// Text that comes in pieces is parsed in smaller ones: what is held on the
// way stays small beside the records.
constexpr size_t kStreamChunk = 1u << 20;

QString ParseError(const pugi::xml_parse_result& r, size_t base)
{
    // base is where the parsed piece starts in the packet, and positions count from 1: a base of
    // 1000 and an offset of 24 are reported as 1025.
    return QStringLiteral("%1 (posición %2)").arg(QString::fromLatin1(r.description())).arg(base + size_t(r.offset) + 1);
}

// Parses rows that form a fragment of their own into the reader.
pugi::xml_parse_result ReadRowPiece(pugi::xml_document& doc, const char* data, size_t begin, size_t end,
                                    RowReader& reader)
{
    // The piece is parsed to its end before the reader sees a row, so a failed parse adds nothing
    // to the store. Loading also drops the tree of the piece before, which keeps one piece's tree
    // in memory at a time.
    const pugi::xml_parse_result r = doc.load_buffer(data + begin, end - begin, kRowFlags, pugi::encoding_utf8);
    if (r)
        reader.Rows(doc);
    return r;
}

void ReadRows(const char* data, size_t begin, size_t end, std::vector<PacketField>& fields, TRecordStore& store)
{
    // Rows are parsed a few megabytes at a time, cut before a "<ROW", so
    // that no tree of the whole packet is ever built. A cut in an odd place
    // (comments, nested rows) makes a piece fail, and then the whole
    // content is parsed in one go to get the real verdict.
    pugi::xml_document doc;
    {
        RowReader reader(fields, store);
        bool chunked = true;
        for (size_t start = begin; start < end;) {
            size_t stop = end;
            if (end - start > kChunk) {
                // The search for the cut starts 4 MiB into what is left, so a piece is that long
                // plus the remainder of the row it lands in. When no further row starts, the rest
                // becomes the last piece.
                const size_t cut = FindTag(data, end, start + kChunk, "ROW", false);
                if (cut != std::string_view::npos)
                    stop = cut;
            }
            if (!ReadRowPiece(doc, data, start, stop, reader)) {
                chunked = false;
                break;
            }
            start = stop;
        }
        if (chunked)
            return;
    }
    // Earlier pieces may have stored rows already. The store is emptied and a new reader starts,
    // so rows are not doubled and row numbers in errors begin at 1 again.
    store.Clear();
    RowReader reader(fields, store);
    const pugi::xml_parse_result r = ReadRowPiece(doc, data, begin, end, reader);
    if (!r)
        Invalid(ParseError(r, begin));
}

size_t Count(const char* data, size_t begin, size_t end, char c)
{
    size_t n = 0;
    // After a hit on the last byte p stands at the end, where memchr gets a length of zero and
    // ends the loop.
    for (const char* p = data + begin; (p = static_cast<const char*>(std::memchr(p, c, size_t(data + end - p)))); ++p)
        ++n;
    return n;
}

// A packet's definitions and parameters, an empty store, and where its rows lie.
struct THead {
    TPacketContent Content;
    // Numbered like Content.FieldDefs: ReadHead adds to both in the same step.
    std::vector<PacketField> Fields;
    size_t RowsBegin = 0, RowsEnd = 0; // content of ROWDATA
};

// Cuts the row text out and puts an empty ROWDATA in its place, so the tree built here stays as
// small as the definitions however many rows there are. RowsBegin and RowsEnd count in data and
// both stay 0 when ROWDATA is missing or closed in its own start tag. The store in the result has
// the right number of fields and no rows yet.
THead ReadHead(const char* data, size_t size)
{
    size_t rowsBegin = 0, rowsEnd = 0; // content of ROWDATA
    std::string head;
    const size_t open = FindTag(data, size, 0, "ROWDATA", false);
    if (open != std::string_view::npos) {
        const char* gt = static_cast<const char*>(std::memchr(data + open, '>', size - open));
        if (!gt)
            Invalid(QStringLiteral("ROWDATA sin cerrar"));
        const size_t openEnd = size_t(gt - data) + 1;
        size_t tail = openEnd;
        // At least the tag's name stands before the ">", so gt[-1] is always inside the text.
        if (gt[-1] != '/') {
            const size_t close = FindLastClosing(data, openEnd, size, "ROWDATA");
            if (close == std::string_view::npos)
                Invalid(QStringLiteral("falta </ROWDATA>"));
            const char* cgt = static_cast<const char*>(std::memchr(data + close, '>', size - close));
            if (!cgt)
                Invalid(QStringLiteral("</ROWDATA> sin cerrar"));
            rowsBegin = openEnd;
            rowsEnd = close;
            tail = size_t(cgt - data) + 1;
        }
        head.reserve(open + (size - tail) + 16);
        head.append(data, open);
        head.append("<ROWDATA/>");
        head.append(data + tail, size - tail);
    } else {
        head.assign(data, size);
    }

    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_buffer(head.data(), head.size(), pugi::parse_default, pugi::encoding_utf8);
    // The offset is left out of this message because it counts in the shortened text and not in
    // the packet.
    if (!r)
        Invalid(QString::fromLatin1(r.description()));
    const pugi::xml_node root = doc.document_element();
    if (!root || !EqualCI(root.name(), "DATAPACKET"))
        Invalid(QStringLiteral("falta el elemento DATAPACKET"));
    const pugi::xml_node meta = ChildCI(root, "METADATA");
    const pugi::xml_node fieldsNode = ChildCI(meta, "FIELDS");
    if (!meta || !fieldsNode)
        Invalid(QStringLiteral("falta METADATA/FIELDS"));

    THead h;
    TPacketContent& out = h.Content;
    std::vector<PacketField>& fields = h.Fields;
    for (pugi::xml_node f = fieldsNode.first_child(); f; f = f.next_sibling()) {
        if (f.type() != pugi::node_element)
            continue;
        if (!EqualCI(f.name(), "FIELD"))
            Invalid(QStringLiteral("elemento %1 inesperado en FIELDS").arg(U(f.name())));
        PacketField pf;
        const TFieldDef d = ReadFieldDef(f, pf);
        // Compared by the definition's name, so two fields with different attrname values but the
        // same fieldname are refused as well.
        if (out.FieldDefs.IndexOf(d.Name) >= 0)
            Invalid(QStringLiteral("campo %1 repetido").arg(d.Name));
        *out.FieldDefs.AddFieldDef() = d;
        fields.push_back(pf);
    }
    if (const pugi::xml_node params = ChildCI(meta, "PARAMS"))
        for (pugi::xml_attribute a = params.first_attribute(); a; a = a.next_attribute())
            if (!EqualCI(a.name(), "CHANGE_LOG")) // refers to row states we merge on reading
                out.Params.append({U(a.name()), U(a.value())});

    out.Store = std::make_unique<TRecordStore>(int(fields.size()));
    h.RowsBegin = rowsBegin;
    h.RowsEnd = rowsEnd;
    return h;
}

TPacketContent Read(const char* data, size_t size)
{
    // The byte-order mark is skipped by moving data itself, so the row offsets and the positions
    // in errors count from the first character after it.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        size -= 3;
    }
    THead h = ReadHead(data, size);
    if (h.RowsEnd > h.RowsBegin) {
        // Every row has a "<", and no decoded value is longer than its text.
        h.Content.Store->Reserve(Count(data, h.RowsBegin, h.RowsEnd, '<'), h.RowsEnd - h.RowsBegin);
        ReadRows(data, h.RowsBegin, h.RowsEnd, h.Fields, *h.Content.Store);
    }
    return std::move(h.Content);
}

// ---------------------------------------------------------------- writing

// Bytes an attribute holds as they are.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    // Control characters, 0x7F and everything above stay out along with the four specials. A line
    // break is thus written as a character reference, which a parser does not turn into a blank as
    // it may do with a raw one in an attribute.
    for (int c = 0x20; c < 0x7F; ++c)
        plain[size_t(c)] = c != '"' && c != '&' && c != '<' && c != '>';
    return plain;
}();

class Writer {
public:
    explicit Writer(size_t reserve)
    {
        FOut.resize(qsizetype(reserve)); // new bytes stay untouched until written
        FP = FOut.data();
        FEnd = FP + FOut.size();
    }

    // Makes room for n more bytes. The writes through FP in this class check nothing themselves
    // and depend on it. Growing can move the buffer, so a pointer into it must not be kept across
    // a call.
    void Need(size_t n)
    {
        if (size_t(FEnd - FP) < n)
            Grow(n);
    }
    void Raw(const char* s, size_t n)
    {
        Need(n);
        std::memcpy(FP, s, n);
        FP += n;
    }
    void Raw(const char* s) { Raw(s, std::strlen(s)); }
    void Int(int64_t v)
    {
        // The longest 64-bit number with its sign takes 20 characters, so to_chars cannot run out
        // of room here.
        Need(24);
        FP = std::to_chars(FP, FEnd, v).ptr;
    }
    void Float(double v)
    {
        // Whole numbers read the same as integers; the general conversion costs more.
        if (v == std::trunc(v) && std::fabs(v) < 0x1p53 && (v != 0 || !std::signbit(v))) {
            // 5.0 is written as 5. Below 2 to the 53rd a whole double converts to int64 exactly.
            // Minus zero is kept out of this branch, since an integer would lose its sign.
            Int(int64_t(v));
            return;
        }
        // Fixed notation has no exponent, so 1e300 takes 301 digits, and 400 bytes leave room for
        // that. to_chars gives digits that read back as the same double.
        Need(400);
        const auto r = std::to_chars(FP, FEnd, v, std::chars_format::fixed);
        FP = r.ec == std::errc() ? r.ptr : std::to_chars(FP, FEnd, v).ptr;
    }
    void Two(int v)
    {
        Need(2);
        *FP++ = char('0' + v / 10 % 10);
        *FP++ = char('0' + v % 10);
    }
    void Date(const Parts& p)
    {
        if (p.Y < 0 || p.Y > 9999) {
            char b[32];
            const int n = std::snprintf(b, sizeof b, "%04lld", static_cast<long long>(p.Y));
            Raw(b, size_t(n));
        } else {
            // Two writes two digits, so the year goes out as two pairs: 2024 is 20 and then 24.
            Two(int(p.Y / 100));
            Two(int(p.Y % 100));
        }
        Two(p.M);
        Two(p.D);
    }
    void Time(const Parts& p)
    {
        // Room for the whole form, such as 13:30:00250, is made at once because the separators and
        // the millisecond digits are written without a check of their own. No point stands before
        // the milliseconds; ParseTime accepts that.
        Need(11);
        Two(p.H);
        *FP++ = ':';
        Two(p.N);
        *FP++ = ':';
        Two(p.S);
        *FP++ = char('0' + p.Ms / 100);
        *FP++ = char('0' + p.Ms / 10 % 10);
        *FP++ = char('0' + p.Ms % 10);
    }
    // Attribute text: ASCII only, specials and every other character as
    // numeric character references.
    void Text(std::string_view s)
    {
        Need(s.size() * 10); // "&#1114111;" at most per byte
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
        const unsigned char* end = p + s.size();
        while (p < end) {
            // Plain bytes are found and copied as a run, so ordinary text costs little. The code
            // after it handles one character that needs a reference and then looks for the next
            // run.
            const unsigned char* run = p;
            while (p < end && kPlain[*p])
                ++p;
            std::memcpy(FP, run, size_t(p - run));
            FP += p - run;
            if (p >= end)
                break;
            // Puts one UTF-8 character together from its lead byte and the bytes that follow: 0xC3
            // 0xA9 gives 3, then 3 * 64 + 41 = 233, and that number goes into the reference. Bytes
            // that are not proper UTF-8 are written with whatever bits were gathered and do not
            // come back the same; ComesBackAsIs finds them for CopyRows.
            char32_t cp = *p;
            int extra = 0;
            if (cp >= 0xF0 && cp < 0xF8) { cp &= 0x07; extra = 3; }
            else if (cp >= 0xE0) { cp &= 0x0F; extra = 2; }
            else if (cp >= 0xC0) { cp &= 0x1F; extra = 1; }
            ++p;
            for (int k = 0; k < extra && p < end && (*p & 0xC0) == 0x80; ++k, ++p)
                cp = (cp << 6) | (*p & 0x3F);
            const char* entity = cp == '"' ? "&quot;" : cp == '&' ? "&amp;" : cp == '<' ? "&lt;" : cp == '>' ? "&gt;" : nullptr;
            if (entity) {
                const size_t n = std::strlen(entity);
                std::memcpy(FP, entity, n);
                FP += n;
            } else {
                *FP++ = '&';
                *FP++ = '#';
                FP = std::to_chars(FP, FEnd, uint32_t(cp)).ptr;
                *FP++ = ';';
            }
        }
    }
    void Text(const QString& s)
    {
        const QByteArray u = s.toUtf8();
        Text(std::string_view(u.constData(), size_t(u.size())));
    }
    void Base64(std::string_view s)
    {
        Need((s.size() + 2) / 3 * 4);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
        size_t i = 0;
        for (; i + 3 <= s.size(); i += 3) {
            const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
            *FP++ = kB64[v >> 18];
            *FP++ = kB64[(v >> 12) & 63];
            *FP++ = kB64[(v >> 6) & 63];
            *FP++ = kB64[v & 63];
        }
        // One or two bytes are left over. One gives two characters and "==", two give three
        // characters and "=": the single byte 0x4D becomes "TQ==".
        if (i < s.size()) {
            const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < s.size() ? uint32_t(p[i + 1]) << 8 : 0);
            *FP++ = kB64[v >> 18];
            *FP++ = kB64[(v >> 12) & 63];
            *FP++ = i + 1 < s.size() ? kB64[(v >> 6) & 63] : '=';
            *FP++ = '=';
        }
    }
    void Attr(const char* name, const QString& value)
    {
        Raw(" ");
        Raw(name);
        Raw("=\"");
        Text(value);
        Raw("\"");
    }
    // The names are escaped here as well, unlike in Attr, because they were taken from a packet
    // and are not fixed words of this code.
    void Attrs(const TPacketAttrs& attrs)
    {
        for (const auto& a : attrs) {
            Raw(" ");
            Text(a.first);
            Raw("=\"");
            Text(a.second);
            Raw("\"");
        }
    }
    // Starts over in the same buffer, for values written one at a time.
    void Rewind() { FP = FOut.data(); }
    size_t Size() const { return size_t(FP - FOut.constData()); }
    const char* Data() const { return FOut.constData(); }
    // Cuts off the unused room and hands the buffer over. The writer is left without one and must
    // not be written to afterwards.
    QByteArray Take()
    {
        FOut.resize(FP - FOut.data());
        FP = FEnd = nullptr;
        return std::move(FOut);
    }

private:
    void Grow(size_t n)
    {
        // The offset is taken before the resize, which can move the bytes and make the old FP
        // useless. Growing by half of the present size keeps the number of moves small over a long
        // packet, and a larger request gets what it needs.
        const size_t used = size_t(FP - FOut.data());
        FOut.resize(qsizetype(std::max(used + n, size_t(FOut.size()) * 3 / 2 + 4096)));
        FP = FOut.data() + used;
        FEnd = FOut.data() + FOut.size();
    }

    QByteArray FOut;
    char* FP = nullptr;
    char* FEnd = nullptr;
};

struct TypeText {
    const char* FieldType;
    const char* SubType;
};

// The counterpart of ReadFieldDef's branches: a type added here needs one there, or the packet
// written could not be read back. ftUnknown has no packet form and raises.
TypeText TypeTextOf(TFieldType t)
{
    switch (t) {
    case ftString: return {"string", nullptr};
    case ftFixedChar: return {"string", "FixedChar"};
    case ftWideString: return {"string.uni", nullptr};
    case ftFixedWideChar: return {"string.uni", "FixedChar"};
    case ftShortint: return {"i1", nullptr};
    case ftByte: return {"ui1", nullptr};
    case ftSmallint: return {"i2", nullptr};
    case ftWord: return {"ui2", nullptr};
    case ftInteger: return {"i4", nullptr};
    case ftAutoInc: return {"i4", "Autoinc"};
    case ftLongWord: return {"ui4", nullptr};
    case ftLargeint: return {"i8", nullptr};
    case ftFloat: return {"r8", nullptr};
    case ftCurrency: return {"r8", "Money"};
    case ftBCD: return {"fixed", nullptr};
    case ftFMTBcd: return {"fixedFMT", nullptr};
    case ftBoolean: return {"boolean", nullptr};
    case ftDate: return {"date", nullptr};
    case ftTime: return {"time", nullptr};
    case ftDateTime: return {"dateTime", nullptr};
    case ftTimeStamp: return {"SQLdateTime", nullptr};
    case ftMemo: return {"bin.hex", "Text"};
    case ftWideMemo: return {"bin.hex", "WideText"};
    case ftBlob: return {"bin.hex", "Binary"};
    case ftGraphic: return {"bin.hex", "Graphics"};
    case ftBytes: return {"bin.hex", "Binary"};
    case ftUnknown: break;
    }
    Invalid(QStringLiteral("un campo no tiene tipo"));
}

// Writes the sizes so that ReadFieldDef finds them again: decimals and precision for the decimal
// types, bytes for wide strings, so a Size of 20 becomes a WIDTH of 40. Types without a width get
// no attribute at all, which is how a blob is told from fixed bytes.
void WriteField(Writer& w, const TFieldDef& d)
{
    const TypeText tt = TypeTextOf(d.DataType);
    w.Raw("<FIELD");
    w.Attr("attrname", d.Name);
    w.Raw(" fieldtype=\"");
    w.Raw(tt.FieldType);
    w.Raw("\"");
    if (d.ReadOnly)
        w.Raw(" readonly=\"true\"");
    if (d.Required)
        w.Raw(" required=\"true\"");
    if (tt.SubType) {
        w.Raw(" SUBTYPE=\"");
        w.Raw(tt.SubType);
        w.Raw("\"");
    }
    auto width = [&](int v) {
        w.Raw(" WIDTH=\"");
        w.Int(v);
        w.Raw("\"");
    };
    if (d.DataType == ftBCD || d.DataType == ftFMTBcd) {
        w.Raw(" DECIMALS=\"");
        w.Int(d.Size);
        w.Raw("\"");
        width(d.Precision);
    } else if (d.DataType == ftString || d.DataType == ftFixedChar || d.DataType == ftBytes) {
        width(d.Size);
    } else if (d.DataType == ftWideString || d.DataType == ftFixedWideChar) {
        width(d.Size * 2);
    }
    if (d.PacketParams.isEmpty()) {
        w.Raw("/>");
        return;
    }
    w.Raw(">");
    for (const TPacketAttrs& p : d.PacketParams) {
        w.Raw("<PARAM");
        w.Attrs(p);
        w.Raw("/>");
    }
    w.Raw("</FIELD>");
}

// A non-null cell's attribute text.
void WriteValue(Writer& w, TFieldType t, const TRecordStore& store, const TCell& c)
{
    switch (StorageKindOf(t)) {
    case TStorageKind::Text: w.Text(store.Bytes(c)); break;
    case TStorageKind::Bytes: w.Base64(store.Bytes(c)); break;
    case TStorageKind::Int: w.Int(c.I); break;
    case TStorageKind::Bool: w.Raw(c.I ? "TRUE" : "FALSE"); break;
    case TStorageKind::Float: {
        if (t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp) {
            // Split must not see a value outside the range. Raising here ends the whole write, so
            // the caller gets no packet instead of one with a wrong date.
            if (!DateTimeInRange(c.D))
                throw Exception(QStringLiteral("Fecha fuera de rango: %1").arg(c.D));
            const Parts p = Split(c.D);
            // A date field drops its time of day and a time field drops its day, so a copy through
            // the packet loses them as well.
            if (t != ftTime)
                w.Date(p);
            if (t == ftDateTime || t == ftTimeStamp)
                w.Raw("T");
            if (t != ftDate)
                w.Time(p);
        } else {
            // Currency and BCD values are rounded to four decimals: 1.23456 becomes 12345.6, then
            // 12346, then 1.2346. CopyRows repeats this formula and has to change together with
            // it.
            w.Float(t == ftCurrency || t == ftBCD ? std::round(c.D * 10000.0) / 10000.0 : c.D);
        }
        break;
    }
    case TStorageKind::None: break;
    }
}

// Strict UTF-8 without NUL: text that an attribute's character references
// carry back byte for byte.
bool ComesBackAsIs(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char b = *p;
        // NUL is left out of the accepted range because the parser hands out values as C strings,
        // which would end there.
        if (b >= 0x01 && b < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        // The lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those from 0xF5 on lie
        // beyond the last code point, so neither range is accepted.
        if (b >= 0xC2 && b < 0xE0) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b < 0xF5) {
            extra = 3;
            cp = b & 0x07;
        } else
            return false;
        // The lead byte and all of its followers must lie inside the text before any of them is
        // looked at.
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and numbers beyond 0x10FFFF. The overlong 0xE0 0x81
        // 0x81, for example, decodes to 0x41 and would come back as that single byte.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)))
            || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// The rows as writing and reading them back would give, cell by cell: text
// and bytes as they are, other values through their attribute text. With
// to, they are copied into it; without, only compared with the rows' own.
// False when a value might not come back as it is, or, comparing, would
// come back otherwise; the caller then takes the longer way.
bool CopyRows(const TFieldDefs& defs, const TRecordStore& from, THead& h, TRecordStore* to)
{
    const int nf = defs.Count();
    // Comparing needs the same number of columns, since the source's store itself is then shared.
    // Copying may start from a wider store and takes its first nf columns.
    if (int(h.Fields.size()) != nf || from.FieldCount() < nf || (!to && from.FieldCount() != nf))
        return false;
    for (int f = 0; f < nf; ++f) {
        const PacketField& pf = h.Fields[size_t(f)];
        // A field whose storage kind the round trip changes, or whose bytes would not travel as
        // base64, cannot be copied cell by cell.
        if (StorageKindOf(defs[f]->DataType) != pf.Kind || (pf.Kind == TStorageKind::Bytes && !pf.Base64))
            return false;
    }
    if (to)
        to->Reserve(from.RowCount(), 0);
    // Only text and bytes reach the reader's store, and those it is not given.
    RowReader reader(h.Fields, to ? *to : *h.Content.Store);
    Writer w(64);
    try {
        for (size_t r = 0; r < from.RowCount(); ++r) {
            const TCell* src = from.Row(r);
            TCell* row = to ? to->AppendRow() : nullptr;
            for (int f = 0; f < nf; ++f) {
                const TCell& c = src[f];
                if (c.Null)
                    continue;
                const TStorageKind kind = h.Fields[size_t(f)].Kind;
                if (kind == TStorageKind::Text || kind == TStorageKind::Bytes) {
                    const std::string_view bytes = from.Bytes(c);
                    // On a false result to may already hold some rows. CopyThroughPacket then
                    // drops that store and builds the content anew from the full text.
                    if (kind == TStorageKind::Text && !ComesBackAsIs(bytes))
                        return false;
                    if (to)
                        to->SetBytes(row[f], bytes.data(), bytes.size());
                    continue;
                }
                TCell back;
                const TFieldType t = defs[f]->DataType;
                if (kind == TStorageKind::Int) {
                    back.I = c.I;
                    back.Null = false;
                } else if (kind == TStorageKind::Float && std::isfinite(c.D) && t != ftDate && t != ftTime
                           && t != ftDateTime && t != ftTimeStamp) {
                    // The shortest text of a finite double reads back as that double.
                    back.D = t == ftCurrency || t == ftBCD ? std::round(c.D * 10000.0) / 10000.0 : c.D;
                    back.Null = false;
                } else {
                    // Booleans, dates, times and numbers that are not finite go through the same
                    // WriteValue and Cell as a real packet, so rounding and refusals match. The
                    // extra Raw call adds the terminating zero that Value needs to find the end of
                    // the text.
                    w.Rewind();
                    WriteValue(w, t, from, c);
                    w.Raw("", 1);
                    reader.Value(f, back, w.Data());
                }
                // When comparing, a value that merely reads alike is not enough: a boolean held as
                // 7 comes back as 1, and a date-time with a part below the millisecond comes back
                // rounded.
                if (to)
                    row[f] = back;
                else if (back.Null || back.I != c.I) // every bit of the payload
                    return false;
            }
        }
    } catch (const Exception&) {
        return false; // the long way raises the packet's own error
    }
    return true;
}

// The parts of a packet's text: the head, each row, the tail.
class TPacketText {
public:
    TPacketText(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params,
                const std::vector<uint32_t>* order)
        : FDefs(defs), FStore(store), FParams(params), FOrder(order)
    {
        // The escaped attribute prefixes are made once, so a row does not escape its field names
        // again. The definitions, parameters, store and order are held by reference and must
        // outlive this object.
        for (int i = 0; i < defs.Count(); ++i) {
            Writer nw(64);
            nw.Raw(" ");
            nw.Text(defs[i]->Name);
            nw.Raw("=\"");
            const QByteArray b = nw.Take();
            FNames.emplace_back(b.constData(), size_t(b.size()));
            FTypes.push_back(defs[i]->DataType);
        }
    }

    // With an order given its length counts, so an order that names fewer rows writes only those.
    // Without a store there are no rows.
    size_t Rows() const { return !FStore ? 0 : FOrder ? FOrder->size() : FStore->RowCount(); }

    void Head(Writer& w) const
    {
        w.Raw("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
        for (int i = 0; i < FDefs.Count(); ++i)
            WriteField(w, *FDefs[i]);
        w.Raw("</FIELDS><PARAMS");
        w.Attrs(FParams);
        w.Raw("/></METADATA><ROWDATA>");
    }

    // r is a place in the order when there is one and a stored row otherwise. Needs a store, which
    // Rows ensures by giving 0 without one.
    void Row(Writer& w, size_t r) const
    {
        const TCell* row = FStore->Row(FOrder ? (*FOrder)[r] : r);
        w.Raw("<ROW");
        for (size_t f = 0; f < FTypes.size(); ++f) {
            const TCell& c = row[f];
            if (c.Null)
                continue; // a missing attribute is a null value
            w.Raw(FNames[f].data(), FNames[f].size());
            WriteValue(w, FTypes[f], *FStore, c);
            w.Raw("\"");
        }
        w.Raw("/>");
    }

    static void Tail(Writer& w) { w.Raw("</ROWDATA></DATAPACKET>"); }

private:
    const TFieldDefs& FDefs;
    const TRecordStore* FStore;
    const TPacketAttrs& FParams;
    const std::vector<uint32_t>* FOrder;
    std::vector<std::string> FNames; // attribute prefixes: ` NAME="`
    std::vector<TFieldType> FTypes;
};

} // namespace

TPacketContent ReadDataPacket(const char* data, size_t size, bool honourDeclaredEncoding)
{
    if (size == 0)
        Invalid(QStringLiteral("el paquete está vacío"));
    QByteArray converted;
    // Without the flag the bytes are taken as UTF-8, whatever their declaration names.
    if (honourDeclaredEncoding && ToUtf8(data, size, converted))
        return Read(converted.constData(), size_t(converted.size()));
    return Read(data, size);
}

QByteArray WriteDataPacket(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params,
                           const std::vector<uint32_t>* order)
{
    const TPacketText text(defs, store, params, order);
    // A first guess of 24 bytes per value. One that is too small only makes the writer grow, and
    // Take cuts off what is too much.
    Writer w(256 + text.Rows() * (16 + size_t(defs.Count()) * 24));
    text.Head(w);
    for (size_t r = 0; r < text.Rows(); ++r)
        text.Row(w, r);
    TPacketText::Tail(w);
    return w.Take();
}

// Tries the cheapest way first: share the source's records, then copy them cell by cell, then
// write and read the full text. The last is the reference the other two must equal, and it also
// raises the packet's own error for a value that cannot be written.
TPacketCopy CopyThroughPacket(const TFieldDefs& defs, const TRecordStore* store, const TPacketAttrs& params,
                              TRecordSharing sharing)
{
    // Definitions and parameters always take the real round trip: it is
    // small and whatever it changes or refuses stays as it is.
    const QByteArray empty = WriteDataPacket(defs, nullptr, params);
    // Reading the packet without rows gives the definitions as a reload would, and an empty store
    // that CopyRows can fill.
    THead h = ReadHead(empty.constData(), size_t(empty.size()));
    TPacketCopy copy;
    if (store && store->RowCount() > 0 && sharing == TRecordSharing::WhenSame && CopyRows(defs, *store, h, nullptr)) {
        copy.SameRecords = true;
        copy.Content = std::move(h.Content);
        // SameRecords tells the caller to use the source's own records, so no store comes with the
        // content; TClientDataSet::AssignDataFrom shares the source's store in that case.
        copy.Content.Store.reset();
        return copy;
    }
    // An empty source needs no copying: the empty store that came with the head already is the
    // result.
    if (!store || store->RowCount() == 0 || CopyRows(defs, *store, h, h.Content.Store.get())) {
        copy.Content = std::move(h.Content);
        return copy;
    }
    const QByteArray whole = WriteDataPacket(defs, store, params);
    copy.Content = ReadDataPacket(whole.constData(), size_t(whole.size()), true);
    return copy;
}

// ---------------------------------------------------------------- in pieces

struct TDataPacketPieces::TState {
    TFieldDefs Defs;
    std::unique_ptr<TRecordStore> Store;
    TPacketAttrs Params;
    // Text refers to Defs, Store and Params, so it is declared after them and destroyed before
    // them.
    std::optional<TPacketText> Text;
    Writer Out{0};
    size_t OutRead = 0; // of Out's bytes
    size_t NextRow = 0;
    bool HeadWritten = false;
    bool TailWritten = false;

    // Writes the parts that follow into Out until it holds about want bytes.
    void Fill(size_t want)
    {
        // Rewind discards what Out holds, so it must have been read to its end before this is
        // called. Head and tail are each written once. If the rows have already filled Out, the
        // tail waits for the next call.
        Out.Rewind();
        OutRead = 0;
        if (!HeadWritten) {
            Text->Head(Out);
            HeadWritten = true;
        }
        while (Out.Size() < want && NextRow < Text->Rows())
            Text->Row(Out, NextRow++);
        if (NextRow == Text->Rows() && !TailWritten && Out.Size() < want) {
            TPacketText::Tail(Out);
            TailWritten = true;
        }
    }
};

TDataPacketPieces::TDataPacketPieces(const TFieldDefs& defs, std::unique_ptr<TRecordStore> store,
                                     const TPacketAttrs& params)
    : F(std::make_unique<TState>())
{
    F->Defs.Assign(defs);
    F->Store = std::move(store);
    F->Params = params;
    // Comes after the assignments above, because the constructor of TPacketText reads the names
    // and types from the definitions at once.
    F->Text.emplace(F->Defs, F->Store.get(), F->Params, nullptr);
    // A trial run writes each part over the same buffer and adds up the exact length without
    // holding the whole packet. A value that cannot be written, such as a date out of range,
    // raises here, before any byte has been handed out.
    Writer w(4096);
    F->Text->Head(w);
    FSize = w.Size();
    for (size_t r = 0; r < F->Text->Rows(); ++r) {
        w.Rewind();
        F->Text->Row(w, r);
        FSize += w.Size();
    }
    w.Rewind();
    TPacketText::Tail(w);
    FSize += w.Size();
}

TDataPacketPieces::~TDataPacketPieces() = default;

// Fills to completely unless the packet ends first, so a result below max means the end, and later
// calls give 0.
size_t TDataPacketPieces::Read(char* to, size_t max)
{
    size_t done = 0;
    while (done < max) {
        if (F->OutRead == F->Out.Size()) {
            if (F->TailWritten)
                break;
            // At least 64 KiB are prepared at a time, so many small reads do not each start a new
            // fill. While the tail is not yet written, Fill always puts something into Out, and
            // the loop moves on.
            F->Fill(std::max<size_t>(max - done, 64 * 1024));
        }
        const size_t n = std::min(max - done, F->Out.Size() - F->OutRead);
        std::memcpy(to + done, F->Out.Data() + F->OutRead, n);
        F->OutRead += n;
        done += n;
    }
    return done;
}

struct TDataPacketWriter::TState {
    TFieldDefs Defs;
    TPacketAttrs Params;
    // Borrowed from the caller and used until Finish, so the sink must live at least that long.
    ITextSink* Sink = nullptr;
    Writer Out{256 * 1024};

    // What Out holds, to the sink, once there is enough of it (or at the end).
    void Pass(size_t atLeast)
    {
        // An empty buffer is never passed on, not even by the final call with 0.
        if (Out.Size() < atLeast || Out.Size() == 0)
            return;
        Sink->Append(QString::fromLatin1(Out.Data(), qsizetype(Out.Size()))); // the packet is ASCII
        Out.Rewind();
    }
};

TDataPacketWriter::TDataPacketWriter(const TFieldDefs& defs, const TPacketAttrs& params, ITextSink& sink)
    : F(std::make_unique<TState>())
{
    F->Defs.Assign(defs);
    F->Params = params;
    F->Sink = &sink;
    // The head only goes into Out here; the sink gets its first text once 256 KiB have gathered or
    // at Finish.
    TPacketText(F->Defs, nullptr, F->Params, nullptr).Head(F->Out);
}

TDataPacketWriter::~TDataPacketWriter() = default;

// Can be called again and again with successive batches, whose columns must follow the definitions
// given at the start. Out is tested after each row, so it passes the limit by no more than one
// row.
void TDataPacketWriter::Write(const TRecordStore& rows)
{
    const TPacketText text(F->Defs, &rows, F->Params, nullptr);
    for (size_t r = 0; r < text.Rows(); ++r) {
        text.Row(F->Out, r);
        F->Pass(256 * 1024);
    }
}

// Must follow the last Write, once: until then the closing tags are missing and the end of the
// rows may still lie in Out.
void TDataPacketWriter::Finish()
{
    TPacketText::Tail(F->Out);
    F->Pass(0);
}

// ---------------------------------------------------------------- reading as it comes

struct TDataPacketReader::TState {
    // Head lasts until the start tag of ROWDATA is complete, then Rows takes over. Whole is for
    // text that cannot be read in pieces; it is just gathered until Finish.
    enum class TStage { Head, Rows, Whole };
    TStage Stage = TStage::Head;
    bool Finished = false;
    // The text not read yet; Base is where it starts in the whole text.
    std::string Buf;
    size_t Base = 0;
    size_t Start = 0;     // Rows: where the rows not read yet begin in Buf
    size_t Scanned = 0;   // Head: where the search for ROWDATA goes on
    bool Stuck = false;   // Rows: a piece did not parse alone; the rest is parsed at once
    std::string HeadText; // up to and with the ROWDATA start tag
    std::optional<THead> Head;
    // Refers to the fields and the store inside Head, so Head is filled first and must stay in
    // place while rows are read.
    std::optional<RowReader> Rows;
    pugi::xml_document Doc;
    int64_t Expected = -1; // bytes the whole text should have, about
    bool Reserved = false;
    char16_t HeldSurrogate = 0;

    size_t BomBytes = 0; // a byte-order mark the text starts with
    size_t Bom() const { return Buf.size() >= 3 && Base == 0 && std::memcmp(Buf.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0; }

    void FindRowData()
    {
        // Goes on where the last search ended, so a long head arriving in small pieces is not
        // searched from its beginning each time.
        const size_t from = std::max(Scanned, Bom());
        const size_t open = FindTag(Buf.data(), Buf.size(), from, "ROWDATA", false);
        const char* gt = open == std::string_view::npos
            ? nullptr
            : static_cast<const char*>(std::memchr(Buf.data() + open, '>', Buf.size() - open));
        if (!gt) {
            // The tag may be cut at the end: look again from a little before it.
            Scanned = open != std::string_view::npos ? open : Buf.size() > 16 ? Buf.size() - 16 : 0;
            return;
        }
        const size_t openEnd = size_t(gt - Buf.data()) + 1;
        if (gt[-1] == '/') {
            Stage = TStage::Whole; // no rows: the rest is short
            return;
        }
        // Definitions as if the rows ended here; anything this does not
        // read the whole-text reader judges at the end.
        BomBytes = Bom();
        // Kept without the byte-order mark, since ReadHead expects the text to start after it.
        HeadText.assign(Buf.data() + BomBytes, openEnd - BomBytes);
        // A packet whose METADATA comes after its ROWDATA raises here, for instance, although it
        // is complete in the end. Switching to Whole leaves the verdict to Finish.
        try {
            const std::string provisional = HeadText + "</ROWDATA></DATAPACKET>";
            Head.emplace(ReadHead(provisional.data(), provisional.size()));
        } catch (const Exception&) {
            Stage = TStage::Whole;
            return;
        }
        Rows.emplace(Head->Fields, *Head->Content.Store);
        Stage = TStage::Rows;
        Start = openEnd;
    }

    // Room for the records the whole text should hold, judged by the first
    // piece, so that they are not moved while they grow.
    void ReserveRows(size_t bytesRead)
    {
        TRecordStore& store = *Head->Content.Store;
        if (Reserved || Expected <= 0 || store.RowCount() == 0)
            return;
        Reserved = true;
        // With 50000000 bytes expected and 4000 rows in the first 1000000, the scale is 51 and
        // room is made for 204016 rows. The two per cent and the 16 rows are a margin for uneven
        // rows.
        const double scale = double(Expected) / double(bytesRead) * 1.02;
        store.Reserve(size_t(double(store.RowCount()) * scale) + 16, size_t(double(store.ArenaBytes()) * scale));
    }

    void ReadPieces()
    {
        // Waits for more than 1 MiB of unread rows and then for the start of another row, so that
        // a piece ends where a row ends. Until that start arrives the text simply stays in Buf.
        while (!Stuck && Buf.size() - Start > kStreamChunk) {
            const size_t cut = FindTag(Buf.data(), Buf.size(), Start + kStreamChunk, "ROW", false);
            if (cut == std::string_view::npos)
                return;
            if (!ReadRowPiece(Doc, Buf.data(), Start, cut, *Rows)) {
                // The failed piece has stored nothing, so Finish can go on from Start. Starting
                // over from the first row is not possible here, as the text of earlier pieces is
                // gone.
                Stuck = true;
                return;
            }
            ReserveRows(Base + cut);
            // Base takes over the length of what is erased, so positions in errors still count in
            // the whole text.
            Buf.erase(0, cut);
            Base += cut;
            Start = 0;
        }
    }

    // Once Finish has run, the store has been handed out, so more text must not reach the row
    // reader.
    void CheckOpen() const
    {
        if (Finished)
            throw Exception(QStringLiteral("El paquete de datos ya se leyó"));
    }

    // After more text has come into Buf.
    void Advance()
    {
        if (Stage == TStage::Head)
            FindRowData();
        if (Stage == TStage::Rows)
            ReadPieces();
    }

    void Add(const char* data, size_t size)
    {
        CheckOpen();
        Buf.append(data, size);
        Advance();
    }

    void AddUtf16(QStringView piece)
    {
        // The conversion a whole string's toUtf8 makes (lone surrogates included).
        const QByteArray utf8 = piece.toUtf8();
        Add(utf8.constData(), size_t(utf8.size()));
    }

    TPacketContent Finish()
    {
        Finished = true;
        // Nothing has been erased from Buf before the Rows stage, so the complete text is still
        // there for the ordinary reader, which skips the byte-order mark itself.
        if (Stage != TStage::Rows) {
            if (Buf.empty())
                Invalid(QStringLiteral("el paquete está vacío"));
            return Read(Buf.data(), Buf.size());
        }
        const size_t close = FindLastClosing(Buf.data(), Start, Buf.size(), "ROWDATA");
        if (close == std::string_view::npos)
            Invalid(QStringLiteral("falta </ROWDATA>"));
        if (!std::memchr(Buf.data() + close, '>', Buf.size() - close))
            Invalid(QStringLiteral("</ROWDATA> sin cerrar"));
        // The rows that are left, up to the closing tag, are parsed in one go. After a piece got
        // stuck this may be most of the packet.
        const pugi::xml_parse_result r = ReadRowPiece(Doc, Buf.data(), Start, close, *Rows);
        // The mark's length is taken off so that positions agree with those of Read, which counts
        // from after it.
        if (!r)
            Invalid(ParseError(r, Base + Start - BomBytes));
        // The whole head and tail, now that the tail is here.
        const std::string outline = HeadText + std::string(Buf, close);
        // Definitions and parameters are read again because some may stand after the rows. They
        // come from this outline, while the records are those stored on the way.
        THead whole = ReadHead(outline.data(), outline.size());
        TPacketContent content = std::move(whole.Content);
        content.Store = std::move(Head->Content.Store);
        return content;
    }
};

TDataPacketReader::TDataPacketReader() : F(std::make_unique<TState>()) {}

TDataPacketReader::~TDataPacketReader() = default;

void TDataPacketReader::Expect(int64_t units)
{
    // Only sizes the reservation in ReserveRows. A wrong figure costs memory or extra growing, but
    // no rows, and without one nothing is reserved ahead.
    F->Expected = units; // our packets are ASCII: a byte per unit
}

void TDataPacketReader::Append(QStringView piece)
{
    // A surrogate pair cut between pieces is converted whole.
    if (F->HeldSurrogate && !piece.isEmpty()) {
        // If a piece ends in 0xD83D and the next begins with 0xDE00, both are converted here as
        // one character and the second is then taken off the piece. A held half without its
        // partner is converted alone.
        const char16_t pair[2] = {F->HeldSurrogate, piece.front().unicode()};
        const bool joins = piece.front().isLowSurrogate();
        F->HeldSurrogate = 0;
        F->AddUtf16(QStringView(pair, joins ? 2 : 1));
        if (joins)
            piece = piece.mid(1);
    }
    // The first half of a pair is kept back until the next piece or Finish. Converted now, it
    // would become a replacement character.
    if (!piece.isEmpty() && piece.back().isHighSurrogate()) {
        F->HeldSurrogate = piece.back().unicode();
        piece.chop(1);
    }
    F->AddUtf16(piece);
}

void TDataPacketReader::AppendUtf8(const char* data, size_t size)
{
    // A piece may end in the middle of a character: the bytes are joined in Buf, and parsing cuts
    // only before a row's start.
    F->Add(data, size);
}

TPacketContent TDataPacketReader::Finish()
{
    // No partner can come any more, so the half is converted alone, as it would be at the end of a
    // whole string. This has to happen before the state's Finish, which refuses further text.
    if (F->HeldSurrogate) {
        const char16_t last = F->HeldSurrogate;
        F->HeldSurrogate = 0;
        F->AddUtf16(QStringView(&last, 1));
    }
    return F->Finish();
}
