#pragma once

// UTF-8 paths to the wide texts of the Win32 API and back (for the Win32 implementations).

#include <string>

#include "codec/utfCodec.h"

namespace qingtong::win32 {

inline std::wstring wide(const std::string& utf8)
{
    const std::u16string units = codec::utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(const std::wstring& text)
{
    return codec::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

} // namespace qingtong::win32
