// String lists as the platform has them.
#pragma once

#include <QString>
#include <QStringList>

class TStringList {
public:
    TStringList() = default;

    int Add(const QString& s);               // index of the new line
    void Insert(int index, const QString& s);
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(FLines.size()); }
    int IndexOf(const QString& s) const;     // ASCII case-insensitive, −1 when absent
    const QString& operator[](int index) const { return FLines.at(index); }
    QString& operator[](int index) { return FLines[index]; }
    const QString& Strings(int index) const { return FLines.at(index); }
    void SetStrings(int index, const QString& s) { FLines[index] = s; }
    void AddStrings(const TStringList& other);
    void Assign(const TStringList& other) { FLines = other.FLines; }

    // Every line followed by CR LF.
    QString Text() const;
    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const QString& text);

    QChar Delimiter() const { return FDelimiter; }
    void SetDelimiter(QChar c) { FDelimiter = c; }
    QChar QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(QChar c) { FQuoteChar = c; }
    bool StrictDelimiter() const { return FStrictDelimiter; }
    void SetStrictDelimiter(bool b) { FStrictDelimiter = b; }
    // Lines joined by the delimiter; a line holding blanks, quotes or the
    // delimiter is quoted (doubled quotes inside).
    QString DelimitedText() const;
    // Splits at the delimiter and, unless StrictDelimiter, at blanks and
    // control characters too; quoted pieces keep their delimiters.
    void SetDelimitedText(const QString& text);

    // NAME=VALUE lines.
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;
    QString Values(const QString& name) const;
    void SetValues(const QString& name, const QString& value);
    int IndexOfName(const QString& name) const;

    const QStringList& List() const { return FLines; }
    QStringList& List() { return FLines; }

    // File I/O: UTF-8 (a byte-order mark is skipped when reading).
    void LoadFromFile(const QString& path);
    void SaveToFile(const QString& path) const;

private:
    QStringList FLines;
    QChar FDelimiter = ',';
    QChar FQuoteChar = '"';
    bool FStrictDelimiter = false;
};
