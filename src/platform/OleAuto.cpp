/*
 * Builds and releases length-prefixed UTF-16 strings on malloc and free. One block holds a 4-byte
 * length, the characters and a terminator; callers get the address just past the prefix, so
 * SysFreeString must step back to the block's start before freeing.
 */
#include "platform/OleAuto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t PrefixBytes = sizeof(uint32_t);

uint32_t* Prefix(BSTR s)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - PrefixBytes);
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t len)
{
    // Leaves room for prefix and terminator, so the sizes below fit in 32 bits.
    if (len > (std::numeric_limits<uint32_t>::max() - PrefixBytes) / sizeof(OLECHAR) - 1)
        return nullptr;
    const std::size_t bytes = std::size_t(len) * sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(PrefixBytes + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const uint32_t byteLength = uint32_t(bytes);
    std::memcpy(block, &byteLength, PrefixBytes);
    BSTR s = reinterpret_cast<BSTR>(block + PrefixBytes);
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[len] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    uint32_t len = 0;
    while (text[len])
        ++len;
    return SysAllocStringLen(text, len);
}

void SysFreeString(BSTR s)
{
    if (s)
        std::free(Prefix(s));
}

uint32_t SysStringLen(BSTR s)
{
    if (!s)
        return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, Prefix(s), PrefixBytes);
    // The prefix counts bytes: "ab" stores 4 and yields 2, and embedded zeros count as characters.
    return bytes / sizeof(OLECHAR);
}

QString OleStrToString(BSTR s)
{
    const uint32_t len = SysStringLen(s);
    if (len > uint32_t(std::numeric_limits<qsizetype>::max()))
        return QString();
    return QString(reinterpret_cast<const QChar*>(s), qsizetype(len));
}

BSTR StringToOleStr(const QString& s)
{
    // utf16() is not null even for a null QString, so empty text gets an allocated string, which
    // the caller must release.
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), uint32_t(s.size()));
}
