// The printf-like Format of the platform, for the forms the system uses.
#include "platform/SysUtils.h"

namespace {

// Common exit for a template that ends too early, an unknown type letter, too few arguments or an
// argument of the wrong kind. It does not return, so callers need no code after it.
[[noreturn]] void FormatError(const QString& format)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

// Widens with blanks and never cuts: text already as long as the width comes back unchanged, as it
// does for the width of -1 that stands for none given.
QString Pad(const QString& text, int width, bool left)
{
    if (width <= text.size())
        return text;
    const QString fill(width - text.size(), QLatin1Char(' '));
    return left ? text + fill : fill + text;
}

} // namespace

// Walks the template once and takes one argument per specifier, strictly in order; arguments left
// over are ignored. With -7 and "ab", "%.3d|%5s" gives "-007|   ab".
QString Format(const QString& format, std::initializer_list<Variant> args)
{
    QString out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    const int n = format.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // Tested before any specifier is parsed, so "%%" uses up no argument.
        if (i + 1 < n && format[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // %[-][width][.precision]type
        int j = i + 1;
        bool left = false;
        if (j < n && format[j] == QLatin1Char('-')) {
            left = true;
            ++j;
        }
        // A leading zero is just a digit of the width, so "%05d" pads to 5 with blanks, not zeros.
        int width = -1;
        while (j < n && format[j].isDigit())
            width = (width < 0 ? 0 : width * 10) + format[j++].digitValue();
        int precision = -1;
        if (j < n && format[j] == QLatin1Char('.')) {
            ++j;
            // A dot without digits means precision 0, unlike no precision at all: "%.s" yields
            // empty text.
            precision = 0;
            while (j < n && format[j].isDigit())
                precision = precision * 10 + format[j++].digitValue();
        }
        if (j >= n || next == args.end())
            FormatError(format);
        const QChar type = format[j].toLower();
        const Variant& arg = *next++;
        QString piece;
        switch (type.unicode()) {
        case 's':
            piece = VarToStr(arg);
            if (precision >= 0)
                piece = piece.left(precision);
            break;
        case 'd':
        case 'u': {
            if (!arg.IsOrdinal())
                FormatError(format);
            QString digits = QString::number(arg.ToInt64());
            // The sign is split off as text, so that zeros go between it and the digits and the
            // smallest 64-bit value needs no negation.
            const bool negative = digits.startsWith(QLatin1Char('-'));
            if (negative)
                digits.remove(0, 1);
            if (precision > digits.size())
                digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
            piece = negative ? QLatin1Char('-') + digits : digits;
            break;
        }
        case 'x': {
            if (!arg.IsOrdinal())
                FormatError(format);
            // Negative values show their 64-bit pattern: -1 becomes sixteen F digits.
            QString digits = QString::number(static_cast<qulonglong>(arg.ToInt64()), 16).toUpper();
            if (precision > digits.size())
                digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
            piece = digits;
            break;
        }
        case 'f':
        case 'n':
        case 'e':
        case 'g': {
            if (!(arg.IsNumeric() || arg.Type() == varDate))
                FormatError(format);
            const double v = arg.ToDouble();
            if (type == QLatin1Char('g')) {
                piece = FloatToStr(v);
            } else if (type == QLatin1Char('e')) {
                piece = QString::number(v, 'E', precision < 0 ? 15 : precision);
                // QString::number writes a dot whatever the locale, so the configured separator is
                // put in afterwards.
                piece.replace(QLatin1Char('.'), FormatSettings.DecimalSeparator);
            } else {
                const int decimals = precision < 0 ? 2 : precision;
                QString pattern = type == QLatin1Char('n') ? QStringLiteral("#,##0") : QStringLiteral("0");
                // With no decimals the dot is left out too: "%.0n" uses "#,##0", plain "%n" uses
                // "#,##0.00".
                if (decimals > 0)
                    pattern += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
                piece = FormatFloat(pattern, v);
            }
            break;
        }
        default:
            FormatError(format);
        }
        out += Pad(piece, width, left);
        // Lands on the type letter; the loop's increment then steps past it.
        i = j;
    }
    return out;
}
