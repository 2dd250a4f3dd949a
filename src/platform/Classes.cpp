/*
 * Keeps a list of text lines and converts it to and from three forms: text with line breaks, one
 * delimited string, and NAME=VALUE pairs. All of them work on the one list FLines, so a change
 * made through one form shows in the others. Files use the text form: loading decodes UTF-8 and
 * hands it to SetText, saving encodes what Text returns. Values and SetValues find their line
 * through IndexOfName, so the first line of a name counts.
 */
#include "platform/Classes.h"

#include "platform/SysUtils.h"

#include <QFile>
#include <QSaveFile>

int TStringList::Add(const QString& s)
{
    FLines.append(s);
    return Count() - 1;
}

void TStringList::Insert(int index, const QString& s) { FLines.insert(index, s); }
void TStringList::Delete(int index) { FLines.removeAt(index); }
void TStringList::Clear() { FLines.clear(); }

// Searches from the top, so of several equal lines the first is found.
int TStringList::IndexOf(const QString& s) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(FLines.at(i), s))
            return i;
    return -1;
}

void TStringList::AddStrings(const TStringList& other) { FLines.append(other.FLines); }

QString TStringList::Text() const
{
    QString out;
    // Two more characters per line for the line break, so the result is reserved in one go: "ab"
    // and "c" need 4 + 3 = 7.
    qsizetype size = 0;
    for (const QString& line : FLines)
        size += line.size() + 2;
    out.reserve(size);
    for (const QString& line : FLines) {
        out += line;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TStringList::SetText(const QString& text)
{
    FLines.clear();
    const int n = text.size();
    int start = 0;
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            FLines.append(text.mid(start, i - start));
            // CR LF is one break; without skipping the LF, "a\r\nb" would get an empty line in the
            // middle.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        ++i;
    }
    // Only characters after the last break form another line: "a\n" ends with start = 2 = n and
    // gives one line, "a\n\n" gives "a" and an empty one.
    if (start < n)
        FLines.append(text.mid(start));
}

QString TStringList::DelimitedText() const
{
    QStringList parts;
    parts.reserve(FLines.size());
    for (const QString& line : FLines) {
        bool quote = line.contains(FDelimiter) || line.contains(FQuoteChar);
        if (!FStrictDelimiter)
            for (QChar c : line)
                if (c.unicode() <= 32) {
                    quote = true;
                    break;
                }
        if (quote) {
            QString q = line;
            // With the default characters the line a,"b is written as "a,""b".
            q.replace(FQuoteChar, QString(2, FQuoteChar));
            parts << FQuoteChar + q + FQuoteChar;
        } else {
            parts << line;
        }
    }
    return parts.join(FDelimiter);
}

void TStringList::SetDelimitedText(const QString& text)
{
    FLines.clear();
    const int n = text.size();
    // Without strict mode, a b,c splits into three pieces; with it, into a b and c.
    auto isSeparator = [&](QChar c) {
        return c == FDelimiter || (!FStrictDelimiter && c.unicode() <= 32);
    };
    int i = 0;
    if (!FStrictDelimiter)
        while (i < n && text[i].unicode() <= 32)
            ++i;
    if (i >= n)
        return;
    while (true) {
        QString piece;
        if (i < n && text[i] == FQuoteChar) {
            ++i;
            while (i < n) {
                if (text[i] == FQuoteChar) {
                    // A doubled quote stands for one quote character, a single one closes the
                    // piece. If none closes it, the piece runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == FQuoteChar) {
                        piece += FQuoteChar;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                piece += text[i++];
            }
            // Characters right behind the closing quote still belong to the piece: "a"b gives ab.
            while (i < n && !isSeparator(text[i]))
                piece += text[i++];
        } else {
            while (i < n && !isSeparator(text[i]))
                piece += text[i++];
        }
        FLines.append(piece);
        if (i >= n)
            break;
        // Blanks around a delimiter count once; the delimiter itself ends the piece.
        if (!FStrictDelimiter)
            while (i < n && text[i].unicode() <= 32 && text[i] != FDelimiter)
                ++i;
        if (i < n && text[i] == FDelimiter) {
            ++i;
            if (!FStrictDelimiter)
                while (i < n && text[i].unicode() <= 32 && text[i] != FDelimiter)
                    ++i;
            // A delimiter at the very end has an empty piece behind it, so "a," gives a and an
            // empty line.
            if (i >= n) {
                FLines.append(QString());
                break;
            }
        } else if (i >= n) {
            break;
        }
    }
}

// The first = divides the line: A=B=C has the name A and the value B=C. A line without = has
// neither.
QString TStringList::Names(int index) const
{
    const QString& line = FLines.at(index);
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq);
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString& line = FLines.at(index);
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// Lines without = are passed over, even when the whole line equals the name.
int TStringList::IndexOfName(const QString& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString& line = FLines.at(i);
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && SameText(line.left(eq), name))
            return i;
    }
    return -1;
}

QString TStringList::Values(const QString& name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

// An empty value removes the first line of that name, or does nothing when there is none. Any
// other value replaces that line in place, with the name as spelled in the call, or is added at
// the end.
void TStringList::SetValues(const QString& name, const QString& value)
{
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    const QString line = name + QLatin1Char('=') + value;
    if (i >= 0)
        FLines[i] = line;
    else
        Add(line);
}

void TStringList::LoadFromFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se pudo abrir el archivo '%1': %2").arg(path, f.errorString()));
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    SetText(QString::fromUtf8(bytes));
}

void TStringList::SaveToFile(const QString& path) const
{
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves the old file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(Text().toUtf8()) < 0 || !f.commit())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo '%1': %2").arg(path, f.errorString()));
}
