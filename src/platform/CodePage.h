// 8-bit text at file and wire boundaries. The code page is Windows-1252 by
// default and can be changed with the ZENTAR_CODEPAGE environment variable or
// SetCodePage (any name iconv knows).
#pragma once

#include <QByteArray>
#include <QString>

QString CodePage();
void SetCodePage(const QString& name);
// Characters the code page lacks become "?".
QByteArray ToCodePage(const QString& text);
QString FromCodePage(const QByteArray& bytes);
