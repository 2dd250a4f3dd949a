// Reading INI files by the platform's rules: sections and keys without regard
// to case, the first occurrence of a key wins, ";" lines are comments, values
// keep their text after the first "=" (trimmed).
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class TIniFile {
public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }
    QString ReadString(const QString& section, const QString& ident, const QString& def) const;
    int ReadInteger(const QString& section, const QString& ident, int def) const;
    bool ReadBool(const QString& section, const QString& ident, bool def) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& ident) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const; // key names

private:
    struct Entry { QString Key; QString Value; };
    struct Section { QString Name; QVector<Entry> Entries; };
    const Section* FindSection(const QString& name) const;
    const Entry* FindEntry(const QString& section, const QString& ident) const;

    QString FFileName;
    QVector<Section> FSections;
};
