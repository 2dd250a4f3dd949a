// The platform's OLE string: UTF-16 characters preceded by their length in
// bytes (32 bits) and followed by a zero character; the value handed around
// is the address of the first character. A null pointer is the empty text.
#pragma once

#include <QString>

#include <cstdint>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A new string holding the zero-terminated text; null for a null text.
BSTR SysAllocString(const OLECHAR* text);
// A new string of len characters copied from text (left zero when null).
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t len);
// Releases a string of the two functions above; null is ignored.
void SysFreeString(BSTR s);
// Characters, from the length prefix; 0 for null.
uint32_t SysStringLen(BSTR s);

// The conversions the platform's string assignments do.
QString OleStrToString(BSTR s);
BSTR StringToOleStr(const QString& s);
