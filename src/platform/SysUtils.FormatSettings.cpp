// Format settings: the fixed invariant ones and those of the user's locale.
#include "platform/SysUtils.h"
#include "platform/SysUtils.CurrencyLayouts.h"
#include "platform/SysUtils.Locale.h"

#include <QLocale>

#include <cmath>

namespace {

bool IsQtFieldLetter(QChar c)
{
    return QStringView(u"dMyhHmsztaA").contains(c);
}

// Quotes literal text so that none of its letters reads as a specifier.
QString QuoteLiteral(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QChar quote = text.contains(u'\'') ? u'"' : u'\'';
    return quote + text + quote;
}

// The first separator between the fields of a Qt date or time format.
QChar SeparatorOf(const QString& qtFormat, QChar fallback)
{
    bool seenField = false;
    for (QChar c : qtFormat) {
        if (IsQtFieldLetter(c))
            seenField = true;
        else if (seenField && c != u'\'' && !c.isLetter())
            return c;
    }
    return fallback;
}

// Rewrites a Qt date/time format with this platform's letters. The given
// separator becomes the placeholder ('/' for dates, ':' for times) so that
// output follows DateSeparator/TimeSeparator; a null one keeps every
// character as written.
QString FromQtFormat(const QString& qt, QChar separator, QChar placeholder)
{
    QString out;
    QString literal;
    auto flushLiteral = [&] {
        out += QuoteLiteral(literal);
        literal.clear();
    };
    qsizetype i = 0;
    while (i < qt.size()) {
        const QChar c = qt[i];
        if (c == u'\'') {
            // Qt quoting: '' is a quote, 'text' is literal text.
            const qsizetype start = ++i;
            if (i < qt.size() && qt[i] == u'\'') {
                literal += u'\'';
                ++i;
                continue;
            }
            while (i < qt.size() && qt[i] != u'\'')
                ++i;
            literal += qt.mid(start, i - start);
            ++i;
            continue;
        }
        if (!IsQtFieldLetter(c)) {
            if (!separator.isNull() && c == separator) {
                flushLiteral();
                out += placeholder;
            } else if (c.isLetter() || c == u'/' || c == u':' || c == u'"') {
                literal += c;
            } else {
                flushLiteral();
                out += c;
            }
            ++i;
            continue;
        }
        flushLiteral();
        qsizetype n = 1;
        while (i + n < qt.size() && qt[i + n] == c)
            ++n;
        // AP / ap count as one marker.
        if ((c == u'A' || c == u'a') && i + 1 < qt.size() && (qt[i + 1] == u'P' || qt[i + 1] == u'p'))
            n = 2;
        switch (c.unicode()) {
        case u'd': out += QString(qMin<qsizetype>(n, 4), u'd'); break;
        case u'M': out += QString(qMin<qsizetype>(n, 4), u'm'); break;
        case u'y': out += n >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy"); break;
        case u'h':
        case u'H': out += QString(qMin<qsizetype>(n, 2), u'h'); break;
        case u'm': out += QString(qMin<qsizetype>(n, 2), u'n'); break;
        case u's': out += QString(qMin<qsizetype>(n, 2), u's'); break;
        case u'z': out += n >= 2 ? QStringLiteral("zzz") : QStringLiteral("z"); break;
        case u'a':
        case u'A': out += QStringLiteral("ampm"); break;
        default: break; // time zone: not shown
        }
        i += n;
    }
    flushLiteral();
    // A time zone in parentheses leaves them empty.
    out.replace(QStringLiteral("()"), QString());
    return out.trimmed();
}

// Qt's "AP" shows the marker in capitals and "ap" in small letters.
QString AmPmCased(const QString& qtTimeFormat, const QString& marker)
{
    if (qtTimeFormat.contains(QStringLiteral("AP")))
        return marker.toUpper();
    if (qtTimeFormat.contains(QStringLiteral("ap")))
        return marker.toLower();
    return marker;
}

QChar FirstOr(const QString& s, QChar fallback)
{
    return s.isEmpty() ? fallback : s[0];
}

// The locale's currency text of an amount reduced to the layout symbols.
QString CurrencyLayout(const QLocale& locale, double amount, const QString& symbol, int decimals)
{
    QString s = locale.toCurrencyString(amount, symbol, decimals);
    s.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ');
    s.replace(locale.toString(std::abs(amount), 'f', decimals), QStringLiteral("1"));
    s.replace(symbol, QStringLiteral("$"));
    s.replace(locale.negativeSign(), QStringLiteral("-"));
    return s;
}

template <std::size_t N>
int LayoutIndex(const char16_t* const (&layouts)[N], const QString& layout, int fallback)
{
    for (std::size_t k = 0; k < N; ++k)
        if (layout == QStringView(layouts[k]))
            return int(k);
    return fallback;
}

int CurrencyDecimalsOf(const QLocale& locale, const QString& symbol)
{
    QString s = locale.toCurrencyString(1.0, symbol);
    s.remove(symbol);
    const qsizetype dot = s.indexOf(locale.decimalPoint());
    if (dot < 0)
        return 0;
    int n = 0;
    for (qsizetype k = dot + locale.decimalPoint().size(); k < s.size() && s[k].isDigit(); ++k)
        ++n;
    return n;
}

} // namespace

TFormatSettings TFormatSettings::Invariant()
{
    static const char16_t* const longMonths[12] = {
        u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio",
        u"julio", u"agosto", u"septiembre", u"octubre", u"noviembre", u"diciembre"};
    static const char16_t* const shortMonths[12] = {
        u"ene", u"feb", u"mar", u"abr", u"may", u"jun", u"jul", u"ago", u"sep", u"oct", u"nov", u"dic"};
    static const char16_t* const longDays[7] = {
        u"domingo", u"lunes", u"martes", u"miércoles", u"jueves", u"viernes", u"sábado"};
    static const char16_t* const shortDays[7] = {u"dom", u"lun", u"mar", u"mié", u"jue", u"vie", u"sáb"};

    TFormatSettings fs;
    for (int k = 0; k < 12; ++k) {
        fs.LongMonthNames[k] = QString::fromUtf16(longMonths[k]);
        fs.ShortMonthNames[k] = QString::fromUtf16(shortMonths[k]);
    }
    for (int k = 0; k < 7; ++k) {
        fs.LongDayNames[k] = QString::fromUtf16(longDays[k]);
        fs.ShortDayNames[k] = QString::fromUtf16(shortDays[k]);
    }
    return fs;
}

TFormatSettings TFormatSettings::FromSystemLocale()
{
    return FormatSettingsFromLocale(QLocale::system());
}

TFormatSettings FormatSettingsFromLocale(const QLocale& locale)
{
    TFormatSettings fs = TFormatSettings::Invariant();
    // No locale configured: the fixed settings.
    if (locale.language() == QLocale::C)
        return fs;

    const QString qtShortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString qtShortTime = locale.timeFormat(QLocale::ShortFormat);
    // Dates are typed as numbers; a short form with month names cannot be.
    if (!qtShortDate.contains(QStringLiteral("MMM"))) {
        fs.DateSeparator = SeparatorOf(qtShortDate, u'/');
        // Four-digit years, so that a date shown can be read back unchanged.
        fs.ShortDateFormat = FromQtFormat(qtShortDate, fs.DateSeparator, u'/');
        if (!fs.ShortDateFormat.contains(QStringLiteral("yyyy")))
            fs.ShortDateFormat.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    }
    fs.TimeSeparator = SeparatorOf(qtShortTime, u':');
    fs.LongDateFormat = FromQtFormat(locale.dateFormat(QLocale::LongFormat), QChar(), u'/');
    fs.ShortTimeFormat = FromQtFormat(qtShortTime, fs.TimeSeparator, u':');
    fs.LongTimeFormat = FromQtFormat(locale.timeFormat(QLocale::LongFormat), fs.TimeSeparator, u':');
    // Times are typed as numbers too: a long form with words becomes the
    // short one with seconds.
    if (fs.LongTimeFormat.contains(u'\'') || fs.LongTimeFormat.contains(u'"'))
        fs.LongTimeFormat = QString(fs.ShortTimeFormat).replace(QStringLiteral("nn"), QStringLiteral("nn:ss"));
    if (!locale.amText().isEmpty())
        fs.TimeAMString = AmPmCased(qtShortTime, locale.amText());
    if (!locale.pmText().isEmpty())
        fs.TimePMString = AmPmCased(qtShortTime, locale.pmText());

    fs.DecimalSeparator = FirstOr(locale.decimalPoint(), u'.');
    fs.ThousandSeparator = FirstOr(locale.groupSeparator(), u',');

    const QString symbol = locale.currencySymbol();
    if (!symbol.isEmpty()) {
        fs.CurrencyString = symbol;
        fs.CurrencyDecimals = CurrencyDecimalsOf(locale, symbol);
        fs.CurrencyFormat = LayoutIndex(PositiveCurrencyLayouts,
                                        CurrencyLayout(locale, 1.0, symbol, fs.CurrencyDecimals), 0);
        static constexpr int negativeOfPositive[4] = {1, 5, 9, 8};
        fs.NegCurrFormat = LayoutIndex(NegativeCurrencyLayouts,
                                       CurrencyLayout(locale, -1.0, symbol, fs.CurrencyDecimals),
                                       negativeOfPositive[fs.CurrencyFormat]);
    }

    for (int k = 0; k < 12; ++k) {
        const QString longName = locale.monthName(k + 1, QLocale::LongFormat);
        if (!longName.isEmpty()) {
            fs.LongMonthNames[k] = longName;
            fs.ShortMonthNames[k] = locale.monthName(k + 1, QLocale::ShortFormat);
        }
    }
    for (int k = 0; k < 7; ++k) {
        const int qtDay = k == 0 ? 7 : k; // Qt counts from Monday
        const QString longName = locale.dayName(qtDay, QLocale::LongFormat);
        if (!longName.isEmpty()) {
            fs.LongDayNames[k] = longName;
            fs.ShortDayNames[k] = locale.dayName(qtDay, QLocale::ShortFormat);
        }
    }
    return fs;
}

TFormatSettings FormatSettings = TFormatSettings::FromSystemLocale();
