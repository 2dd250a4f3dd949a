// 8-bit text at file and wire boundaries. The code page is Windows-1252 by
// default and can be changed with the ZENTAR_CODEPAGE environment variable or
// SetCodePage (any name iconv knows).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>

QString CodePage();
void SetCodePage(const QString& name);
// Characters the code page lacks become "?".
QByteArray ToCodePage(const QString& text);
QString FromCodePage(const QByteArray& bytes);
// Whether the code page has one byte per character (Windows-1252,
// ISO-8859-*…); then FromSingleByteCodePage turns n bytes into n UTF-16
// units at to, as FromCodePage reads them, so a text can be read piece by
// piece. For any other it returns false and writes nothing.
bool IsSingleByteCodePage();
bool FromSingleByteCodePage(const char* bytes, qsizetype n, char16_t* to);
// The text in the code page when it reads back as the same text, that is
// FromCodePage(ToCodePage(text)) == text; false otherwise (out is then
// unspecified).
bool ToCodePageExact(const QString& text, QByteArray& out);

// Many texts into the code page through one converter, for writers that
// convert field by field (ToCodePage opens a converter per call). One per
// thread; the code page is the one current when it is made.
struct TCodePageTable;

class TCodePageEncoder {
public:
    TCodePageEncoder();
    ~TCodePageEncoder();
    TCodePageEncoder(const TCodePageEncoder&) = delete;
    TCodePageEncoder& operator=(const TCodePageEncoder&) = delete;

    // True when every ASCII character is its own single byte (Windows-1252,
    // ISO-8859-*, UTF-8…), so ASCII text may be copied as it is.
    bool AsciiTransparent() const { return FAsciiTransparent; }
    // Appends the text in the code page; characters it lacks become "?".
    void Append(QByteArray& out, QStringView text);

private:
    void* FConverter;
    std::shared_ptr<const TCodePageTable> FTable; // null: every text through the converter
    bool FAsciiTransparent = false;
};
