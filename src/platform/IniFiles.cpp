/*
 * Parses the whole file once, in the constructor, into ordered sections with their entries; reads
 * are answered from memory, so later changes on disk go unseen. Lookups scan linearly through
 * FindSection and FindEntry, which compare names with SameText. The typed readers stack: ReadBool
 * asks ReadInteger, which asks ReadString.
 */
#include "platform/IniFiles.h"

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <QFile>
#include <QRegularExpression>

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return; // a missing file reads as empty, every key at its default
    QByteArray bytes = f.readAll();
    QString text;
    // A UTF-8 byte order mark selects UTF-8 and is cut off; without it the bytes go through
    // FromCodePage.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else
        text = FromCodePage(bytes);
    Section* current = nullptr;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& raw : lines) {
        const QString line = Trim(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = Trim(line.mid(1, line.size() - 2));
            // A repeated header reopens the earlier section, so its keys merge there. Appending
            // may move the sections in memory, which is harmless because current is set again
            // right after it.
            current = const_cast<Section*>(FindSection(name));
            if (!current) {
                FSections.append(Section{name, {}});
                current = &FSections.last();
            }
            continue;
        }
        // Keys above the first section header belong nowhere and are dropped.
        if (!current)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // A line without "=" becomes a key with a null value, which ValueExists still reports as
        // present; "a = b=c" gives key "a" and value "b=c".
        const QString key = Trim(eq < 0 ? line : line.left(eq));
        const QString value = eq < 0 ? QString() : Trim(line.mid(eq + 1));
        bool known = false;
        for (const Entry& e : current->Entries)
            if (SameText(e.Key, key)) {
                known = true;
                break;
            }
        if (!known)
            current->Entries.append(Entry{key, value});
    }
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const
{
    for (const Section& s : FSections)
        if (SameText(s.Name, name))
            return &s;
    return nullptr;
}

const TIniFile::Entry* TIniFile::FindEntry(const QString& section, const QString& ident) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const Entry& e : s->Entries)
        if (SameText(e.Key, ident))
            return &e;
    return nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    const Entry* e = FindEntry(section, ident);
    if (!e)
        return def;
    // Quotes go only here, after the parser's trimming, so spaces inside them survive. The size
    // check keeps a lone quote character as it is.
    QString v = e->Value;
    // A value in matching quotes loses them, as the platform's reader does.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int def) const
{
    const QString s = ReadString(section, ident, QString());
    int32_t v = 0;
    // Text that TryStrToInt refuses gives the default instead of an error.
    return TryStrToInt(s, v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool def) const
{
    // The default travels as 1 or 0, and any nonzero number counts as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& ident) const
{
    return FindEntry(section, ident) != nullptr;
}

QStringList TIniFile::ReadSections() const
{
    QStringList out;
    for (const Section& s : FSections)
        out << s.Name;
    return out;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->Entries)
            out << e.Key;
    return out;
}
