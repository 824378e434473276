#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Text.h"

namespace qingtong {

// Texts of HTTP: header lines, cookie texts, Base64, percent-encoding, and the comparison of
// the ASCII tokens HTTP is made of.

// ASCII letters compared without their case, every other byte exactly. Meant for ASCII
// tokens (header names, URL schemes) and UTF-8 text, in which no byte of a longer character
// is an ASCII letter; GBK text compares with asciiLower on both sides instead.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// HTTP header lines: the part before / after the first ":", trimmed; "" without a ":".
Text headerName(const Text& line);
Text headerValue(const Text& line);
// Position of `name` at the start of a line of a header block (after the CR LF that ends the
// status line or another line), letter case ignored; Text::npos when there is none.
std::size_t findHeaderLine(const Text& headers, const Text& name, std::size_t from = 0);
// First byte upper-cased when it is a to z.
Text capitaliseFirst(const Text& text);
// Raises the first letter of every "-" part of every header name; drops lines without ":".
Text normaliseHeaderCase(const Text& headers);

// RFC 4648 Base64, standard alphabet, "=" fill, no line breaks.
Text base64Encode(const Bytes& data);

// Every byte for which keep(byte) is false becomes "%" and two upper-case hex digits.
Text percentEncode(std::string_view bytes, bool (*keep)(unsigned char byte));
// The unreserved characters of a URL: ASCII letters, digits, "-", ".", "_" and "~".
bool isUrlUnreserved(unsigned char byte);

// Cookie texts are items "name=value" joined by "; ".
Text cookieName(const Text& item);
// Received cookies first (they win), then the sent ones not received again; items ending
// in "=deleted" are dropped; repetitions removed. Stored into `sent` and returned.
Text mergeCookieTexts(Text& sent, const Text& received);
// The items of `text` (split at `sep`) without repetitions, joined by `sep`.
Text uniqueJoin(const Text& text, const Text& sep);

} // namespace qingtong
