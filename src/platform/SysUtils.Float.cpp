// Number formatting: patterns, the general float form and currency texts.
#include "platform/SysUtils.h"
#include "platform/SysUtils.CurrencyLayouts.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Significant digits kept from a value before it is rounded for display, so
// that binary noise (1.005 stored as 1.00499…) does not decide a rounding.
constexpr int SignificantDigits = 15;

// A non-negative decimal number 0.Digits × 10^Exponent; no digits is zero.
struct Decimal {
    QByteArray Digits;
    // 123.45 is held as "12345" with exponent 3, and 0.00123 as "123" with exponent -2.
    int Exponent = 0;

    bool IsZero() const { return Digits.isEmpty(); }

    // Gives each value one form. Zero ends as no digits with exponent 0, which is what IsZero
    // relies on.
    void StripTrailingZeros()
    {
        while (!Digits.isEmpty() && Digits.endsWith('0'))
            Digits.chop(1);
        if (Digits.isEmpty())
            Exponent = 0;
    }

    // Keeps the first `keep` digits, rounding half away from zero.
    void RoundTo(int keep)
    {
        if (keep >= Digits.size())
            return;
        // The first digit lies more than one place beyond the last kept one, so the value is under
        // a tenth of a unit and rounds to zero.
        if (keep < 0) {
            *this = {};
            return;
        }
        // With keep at 0 the first digit alone decides. Rounding 0.006 to two decimals drops the 6
        // and carries into an empty string, giving "1" with exponent -1, which is 0.01.
        const bool up = Digits[keep] >= '5';
        Digits.truncate(keep);
        if (up) {
            int k = keep - 1;
            while (k >= 0 && Digits[k] == '9')
                Digits[k--] = '0';
            if (k >= 0) {
                ++Digits[k];
            } else {
                // The carry ran through all the nines, so the number gains a place: 9.996 to two
                // decimals turns "999" into "1000" and exponent 1 into 2, which is 10.
                Digits.prepend('1');
                ++Exponent;
            }
        }
        StripTrailingZeros();
    }

    // Digit at a position counted from the first significant one; zero beyond.
    char At(int k) const { return k >= 0 && k < Digits.size() ? Digits[k] : '0'; }
};

// Expects a finite, non-negative value; callers deal with infinities, NaN and the sign beforehand.
Decimal ToDecimal(long double magnitude)
{
    Decimal d;
    if (magnitude == 0)
        return d;
    char buf[64];
    // One digit before the point and fourteen after it make the fifteen that are kept. This turns
    // the stored 1.00499… back into 1.005.
    std::snprintf(buf, sizeof buf, "%.*Le", SignificantDigits - 1, magnitude);
    // buf is "d.ddd…e±xx".
    const char* p = buf;
    // Copies digits only, so it does not matter which decimal point the C locale prints.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            d.Digits.append(*p);
    // The printed form has one digit before the point and Decimal has none, hence one more:
    // 1.23e+02 becomes 0.123 with exponent 3.
    d.Exponent = std::atoi(p + 1) + 1;
    d.StripTrailingZeros();
    return d;
}

QString SpecialValueText(long double v)
{
    // NaN goes first because it compares false with 0 and would otherwise be shown as INF.
    if (std::isnan(v))
        return QStringLiteral("NAN");
    return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// ---------------------------------------------------------------- patterns

// What a pattern section asks for.
struct SectionLayout {
    int IntPlaces = 0;   // 0 and # before the decimal point
    int MinInt = 0;      // integer digits always shown (from the first 0)
    int DecPlaces = 0;   // 0 and # after it
    int MinDec = 0;      // decimals always shown (up to the last 0)
    bool Thousands = false;
    bool Scientific = false;
};

// Index just past a quoted literal starting at i.
qsizetype SkipQuoted(const QString& f, qsizetype i)
{
    const qsizetype end = f.indexOf(f[i], i + 1);
    return end < 0 ? f.size() : end + 1;
}

bool IsExponentAt(const QString& f, qsizetype i)
{
    // Without a sign after it, an E is ordinary text.
    return (f[i] == u'E' || f[i] == u'e') && i + 1 < f.size() && (f[i + 1] == u'+' || f[i + 1] == u'-');
}

qsizetype SkipExponentZeros(const QString& f, qsizetype i)
{
    while (i < f.size() && f[i] == u'0')
        ++i;
    return i;
}

// Counts the places before anything is rendered, since the renderer must know how many digits
// overflow the pattern. It has to skip quotes and exponents just as SectionRenderer::Run does, or
// the counts and the places written would disagree. For "#,##0.0#" it finds four integer places
// with one forced, and two decimals with one forced.
SectionLayout ScanSection(const QString& f)
{
    SectionLayout s;
    bool afterPoint = false;
    int firstIntZero = -1;
    qsizetype i = 0;
    while (i < f.size()) {
        const QChar c = f[i];
        if (c == u'\'' || c == u'"') {
            i = SkipQuoted(f, i);
            continue;
        }
        if (IsExponentAt(f, i)) {
            s.Scientific = true;
            i = SkipExponentZeros(f, i + 2);
            continue;
        }
        if (c == u'0' || c == u'#') {
            if (afterPoint) {
                ++s.DecPlaces;
                if (c == u'0')
                    s.MinDec = s.DecPlaces;
            } else {
                // Only the first 0 matters: each place after it is forced as well, so "0##" shows
                // at least three digits.
                if (c == u'0' && firstIntZero < 0)
                    firstIntZero = s.IntPlaces;
                ++s.IntPlaces;
            }
        } else if (c == u'.') {
            afterPoint = true;
        } else if (c == u',') {
            s.Thousands = true;
        }
        ++i;
    }
    s.MinInt = firstIntZero < 0 ? 0 : s.IntPlaces - firstIntZero;
    return s;
}

QStringList SplitSections(const QString& format)
{
    QStringList sections;
    QString current;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = SkipQuoted(format, i);
            current += QStringView(format).mid(i, end - i);
            i = end;
        } else if (c == u';' && sections.size() < 2) {
            // Two semicolons at most split the format; later ones stay in the third section as
            // text. Quotes are kept, because the later passes need them to tell literals from
            // placeholders.
            sections << current;
            current.clear();
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    sections << current;
    return sections;
}

// Renders a magnitude into one pattern section.
class SectionRenderer {
public:
    SectionRenderer(const QString& section, const SectionLayout& layout, Decimal value,
                    const TFormatSettings& fs)
        : FSection(section)
        , FLayout(layout)
        , FSettings(fs)
    {
        int intDigits = 0;
        if (layout.Scientific) {
            // The mantissa carries IntPlaces integer digits.
            intDigits = layout.IntPlaces;
            // The exponent makes up for the integer digits shown. For 1234.5 in "0.00E+0" the
            // digits are "123" with exponent 4 and one integer place, so the text is 1.23E+3.
            FExponent = value.IsZero() ? 0 : value.Exponent - layout.IntPlaces;
        } else {
            // A value below 1 has no integer digits of its own; a 0 before the point in the
            // pattern supplies the zero, so "#.0" shows 0.5 without one.
            intDigits = qMax(value.Exponent, 0);
            if (value.IsZero())
                intDigits = 0;
        }
        for (int k = 0; k < intDigits; ++k)
            FInt += QChar(value.At(k));
        // A negative exponent starts the loop below 0, where At returns '0'. That writes the zeros
        // after the point: 0.0012 has exponent -2 and gives "0012".
        const int firstDecimal = layout.Scientific ? intDigits : value.Exponent;
        for (int k = firstDecimal; k < value.Digits.size(); ++k)
            FFrac += QChar(value.At(k));
        if (value.IsZero())
            FFrac.clear();
        while (FFrac.size() < layout.MinDec)
            FFrac += u'0';
        if (FInt.size() < layout.MinInt)
            FInt = QString(layout.MinInt - FInt.size(), u'0') + FInt;
    }

    QString Run()
    {
        qsizetype i = 0;
        bool afterPoint = false;
        int intPlace = 0;
        int fracPlace = 0;
        while (i < FSection.size()) {
            const QChar c = FSection[i];
            if (c == u'\'' || c == u'"') {
                const qsizetype end = SkipQuoted(FSection, i);
                // The first test keeps an opening quote at the very end of the section from
                // passing as its own closing quote.
                const bool closed = end - 1 > i && FSection[end - 1] == c;
                FOut += QStringView(FSection).mid(i + 1, (closed ? end - 1 : end) - i - 1);
                i = end;
                continue;
            }
            if (IsExponentAt(FSection, i)) {
                const qsizetype end = SkipExponentZeros(FSection, i + 2);
                AppendExponent(c, FSection[i + 1], int(end - i - 2));
                i = end;
                continue;
            }
            if ((c == u'0' || c == u'#') && !afterPoint) {
                AppendIntPlace(intPlace++);
            } else if (c == u'0' || c == u'#') {
                // Decimal places with no digit left write nothing, so 1.5 in "0.##" is "1.5".
                if (fracPlace < FFrac.size())
                    FOut += FFrac[fracPlace];
                ++fracPlace;
            } else if (c == u'.' && !afterPoint) {
                afterPoint = true;
                AppendRemainingInt();
                // A number without decimals gets no separator: 3 in "0.##" is "3".
                if (!FFrac.isEmpty())
                    FOut += FSettings.DecimalSeparator;
            } else if (c != u',') {
                // Commas only switch on grouping and are not copied. A second point is copied as
                // text.
                FOut += c;
            }
            ++i;
        }
        return FOut;
    }

private:
    void AppendIntDigit(qsizetype k)
    {
        FOut += FInt[k];
        const qsizetype remaining = FInt.size() - k - 1;
        // Grouping depends on the digits still to come, so it works whichever placeholder writes
        // them: 1234567 gets separators after the 1 and the 4.
        if (FLayout.Thousands && remaining > 0 && remaining % 3 == 0)
            FOut += FSettings.ThousandSeparator;
    }

    // The first placeholder takes every digit the pattern has no room for.
    void AppendIntPlace(int place)
    {
        // Positive when the number is longer than the pattern: 1234 in "0" gives 3, and the single
        // place writes all four digits. Negative when it is shorter: 12 in "#,##0" gives -2, and
        // the first two places stay empty.
        const qsizetype offset = FInt.size() - FLayout.IntPlaces;
        if (place == 0)
            for (qsizetype k = 0; k < offset; ++k)
                AppendIntDigit(k);
        const qsizetype k = offset + place;
        if (k >= 0)
            AppendIntDigit(k);
        if (place == FLayout.IntPlaces - 1)
            FIntDone = true;
    }

    // A pattern without integer placeholders still shows the integer part.
    void AppendRemainingInt()
    {
        // Reached from the decimal point only, so ".00" shows 12.5 as "12.50", while a pattern of
        // plain text shows no number.
        if (FIntDone || FLayout.IntPlaces > 0)
            return;
        for (qsizetype k = 0; k < FInt.size(); ++k)
            AppendIntDigit(k);
        FIntDone = true;
    }

    void AppendExponent(QChar e, QChar signMode, int minDigits)
    {
        FOut += e;
        // A negative exponent shows its sign with either form; a plus appears only for "E+".
        if (FExponent < 0)
            FOut += u'-';
        else if (signMode == u'+')
            FOut += u'+';
        FOut += QStringLiteral("%1").arg(std::abs(FExponent), qMin(minDigits, 4), 10, QLatin1Char('0'));
    }

    // The section and the layout are held by reference and must live until Run returns.
    const QString& FSection;
    const SectionLayout& FLayout;
    const TFormatSettings& FSettings;
    QString FInt;
    QString FFrac;
    int FExponent = 0;
    bool FIntDone = false;
    QString FOut;
};

// Turns the places of a section into a count of digits to keep. For 123.456 with two decimals that
// is 3 + 2 = 5, giving 123.46. Rounding comes before rendering because a carry can change the
// exponent: 9.996 in "0.00E+0" becomes 1.00E+1.
Decimal RoundedFor(const SectionLayout& layout, long double magnitude)
{
    Decimal d = ToDecimal(magnitude);
    if (layout.Scientific)
        d.RoundTo(layout.IntPlaces + layout.DecPlaces);
    else
        d.RoundTo(d.Exponent + layout.DecPlaces);
    return d;
}

} // namespace

QString FormatFloat(const QString& format, long double value, const TFormatSettings& fs)
{
    if (format.isEmpty())
        return FloatToStr(value, fs);
    if (!std::isfinite(value))
        return SpecialValueText(value);

    const QStringList sections = SplitSections(format);
    const bool negative = value < 0;
    // An empty negative section counts as absent, and the first one is then used with a minus
    // sign.
    const int index = negative && sections.size() > 1 && !sections[1].isEmpty() ? 1 : 0;
    const SectionLayout layout = ScanSection(sections[index]);
    const Decimal rounded = RoundedFor(layout, std::fabs(value));

    if (rounded.IsZero()) {
        // What shows as zero is zero: the zero section, else the first one, unsigned.
        const QString& zero = sections.size() > 2 && !sections[2].isEmpty() ? sections[2] : sections[0];
        // The zero section has its own placeholders, so the layout used for rounding cannot be
        // reused.
        const SectionLayout zeroLayout = ScanSection(zero);
        return SectionRenderer(zero, zeroLayout, Decimal{}, fs).Run();
    }
    const QString text = SectionRenderer(sections[index], layout, rounded, fs).Run();
    // A negative section brings its own sign: -5 in "0.00;(0.00)" is "(5.00)".
    return negative && index == 0 ? u'-' + text : text;
}

QString FloatToStr(long double value, const TFormatSettings& fs)
{
    if (!std::isfinite(value))
        return SpecialValueText(value);
    const Decimal d = ToDecimal(std::fabs(value));
    // Returns before the sign is looked at, so negative zero shows as "0" too.
    if (d.IsZero())
        return QStringLiteral("0");

    QString out = value < 0 ? QStringLiteral("-") : QString();
    auto appendDigits = [&](int from, int to) {
        for (int k = from; k < to; ++k)
            out += QChar(d.At(k));
    };
    const int count = int(d.Digits.size());
    // Plain notation covers 0.0001 up to fifteen integer digits; 0.00001 becomes "1E-5" and 10 to
    // the power 15 becomes "1E15".
    if (d.Exponent > SignificantDigits || d.Exponent < -3) {
        // d.dddE±x, the exponent without padding or plus sign.
        appendDigits(0, 1);
        if (count > 1) {
            out += fs.DecimalSeparator;
            appendDigits(1, count);
        }
        return out + u'E' + QString::number(d.Exponent - 1);
    }
    if (d.Exponent <= 0) {
        out += u'0';
        out += fs.DecimalSeparator;
        // Zeros between the point and the first digit: 0.0012 has exponent -2 and gets two.
        out += QString(-d.Exponent, u'0');
        appendDigits(0, count);
        return out;
    }
    // Positions past the last digit read as '0', which restores the end of 1200 from the digits
    // "12".
    appendDigits(0, d.Exponent);
    if (count > d.Exponent) {
        out += fs.DecimalSeparator;
        appendDigits(d.Exponent, count);
    }
    return out;
}

// ---------------------------------------------------------------- currency

namespace {

constexpr int CurrencyScale = 10000; // four decimals, as the platform's Currency

// The value as a count of ten-thousandths, rounded as the platform converts
// a float to currency (ties to even).
int64_t ToCurrencyUnits(double value)
{
    // 0.03125 scales to exactly 312.5 and becomes 312 units in the default rounding mode.
    const double scaled = std::nearbyint(value * CurrencyScale);
    // Must come before the cast, because converting a NaN, an infinity or a value of 2 to the
    // power 63 or more to int64_t is undefined.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18)
        throw EConvertError(QStringLiteral("%1 is out of the currency range").arg(value, 0, 'g', 17));
    return int64_t(scaled);
}

QString GroupedDigits(uint64_t whole, QChar separator)
{
    const QString digits = QString::number(whole);
    QString out;
    for (qsizetype k = 0; k < digits.size(); ++k) {
        out += digits[k];
        const qsizetype remaining = digits.size() - k - 1;
        if (remaining > 0 && remaining % 3 == 0)
            out += separator;
    }
    return out;
}

// Builds the text in one pass, so a '$' or a '1' inside the symbol or the amount is not replaced
// again.
QString ApplyLayout(const char16_t* layout, const QString& symbol, const QString& amount)
{
    QString out;
    for (const char16_t* p = layout; *p; ++p) {
        if (*p == u'$')
            out += symbol;
        else if (*p == u'1')
            out += amount;
        else
            out += QChar(*p);
    }
    return out;
}

} // namespace

QString CurrToStr(double value, const TFormatSettings& fs)
{
    const int64_t units = ToCurrencyUnits(value);
    // Negates in unsigned arithmetic, which cannot overflow.
    const uint64_t magnitude = units < 0 ? 0ULL - uint64_t(units) : uint64_t(units);
    QString out = units < 0 ? QStringLiteral("-") : QString();
    out += QString::number(magnitude / CurrencyScale);
    // Padding keeps the place value: 5 units become "0005" and thus 0.0005. Dropping the end zeros
    // then turns "5000" into "5".
    QString fraction = QStringLiteral("%1").arg(magnitude % CurrencyScale, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        out += fs.DecimalSeparator + fraction;
    return out;
}

QString CurrToStrF(double value, const TFormatSettings& fs)
{
    const int64_t units = ToCurrencyUnits(value);
    const uint64_t magnitude = units < 0 ? 0ULL - uint64_t(units) : uint64_t(units);
    const int decimals = qBound(0, fs.CurrencyDecimals, 18);

    // Rounded half away from zero to the shown decimals.
    uint64_t whole = magnitude / CurrencyScale;
    uint64_t fraction = magnitude % CurrencyScale; // ten-thousandths
    QString fractionText;
    if (decimals < 4) {
        uint64_t step = 1;
        for (int k = decimals; k < 4; ++k)
            step *= 10;
        // Adding half a step before dividing rounds halves up: with two decimals the step is 100,
        // and 2350 becomes 2400 / 100 = 24.
        fraction = (fraction + step / 2) / step;
        uint64_t limit = 1;
        for (int k = 0; k < decimals; ++k)
            limit *= 10;
        // Rounding can fill the fraction: 9950 with two decimals becomes 100, which moves into the
        // whole part as 1 and leaves 0. With no decimals the limit is 1, so a rounded-up half goes
        // the same way.
        if (fraction >= limit) {
            ++whole;
            fraction -= limit;
        }
        if (decimals > 0)
            fractionText = QStringLiteral("%1").arg(fraction, decimals, 10, QLatin1Char('0'));
    } else {
        // Only four decimals are stored, so the further ones are zeros.
        fractionText = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0')) + QString(decimals - 4, u'0');
    }

    QString amount = GroupedDigits(whole, fs.ThousandSeparator);
    if (!fractionText.isEmpty())
        amount += fs.DecimalSeparator + fractionText;

    // An amount that shows as zero carries no sign.
    const bool negative = units < 0 && (whole != 0 || fraction != 0);
    // The amount is unsigned here, since the layout supplies the minus or the parentheses.
    // Clamping the setting keeps the index inside the table.
    if (negative)
        return ApplyLayout(NegativeCurrencyLayouts[qBound(0, fs.NegCurrFormat, 15)], fs.CurrencyString, amount);
    return ApplyLayout(PositiveCurrencyLayouts[qBound(0, fs.CurrencyFormat, 3)], fs.CurrencyString, amount);
}
