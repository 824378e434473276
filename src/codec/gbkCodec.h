#pragma once

#include <string>
#include <string_view>

// Code page 936 (GBK) as Windows has it: ASCII, 0x80 for the euro sign, and double-byte
// characters of a lead byte 0x81..0xFE and a trail byte 0x40..0xFE (not 0x7F).
//
// Reading GBK, what is no character becomes U+FFFD: a byte that can not start one, a lead
// byte without a trail byte after it, and a lead and trail byte pair that the code page
// leaves unassigned (one U+FFFD for the pair, as the pair is one character everywhere else
// a GBK text is cut). A U+FFFD keeps the damage visible in UTF-16 and UTF-8, where a "?"
// would pass for a real question mark; written back to GBK it is a "?" like any character
// the code page lacks. Thread-safe; the tables are built on first use.
//
// The mapping is our own table (see data/gbk-to-unicode.txt), the same on every system. The
// user-defined pairs (AAA1..AFFE, F8A1..FEFE, A140..A7A0) are no characters here, although
// Windows' own code page 936 maps them into the private use area: such bytes in a file are
// damage, not text, and a list must read the same on Linux and Windows.
namespace qingtong::codec {

constexpr bool isGbkLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
constexpr bool isGbkTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

std::u16string gbkToUtf16(std::string_view gbk);
// Characters GBK lacks (and unpaired surrogates) become "?", one for each character.
std::string utf16ToGbk(std::u16string_view utf16);

// The same through UTF-8. Pure ASCII comes back unchanged without any table lookup.
std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);

} // namespace qingtong::codec
