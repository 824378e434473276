#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Conversions between UTF-8 and UTF-16. Nothing is ever dropped: what can not be converted
// becomes U+FFFD, so the length of the input bounds the work and the output.
namespace qingtong::codec {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// UTF-8 to UTF-16. An ill-formed sequence gives one U+FFFD for its longest valid start (or
// for the single bad byte); overlong forms, encoded surrogates and values past U+10FFFF are
// ill-formed. Zero bytes are converted like any other. The second form reuses out's storage.
std::u16string utf8ToUtf16(std::string_view utf8);
void utf8ToUtf16(std::string_view utf8, std::u16string& out);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// True when no byte has its high bit set.
bool isAscii(std::string_view bytes);
bool isAscii(std::u16string_view units);

} // namespace qingtong::codec
