/*
 * Builds JSON text by appending to one string. appendJsonString escapes strings, and JsonOut's
 * methods write tokens while separate() places commas. m_first is a stack with one flag per open
 * object or array, telling whether it still has no element; m_afterKey stops a comma before the
 * value that follows a key. Callers must pair each begin with its end and alternate key and value
 * inside objects, because the structure is not checked.
 */
#include "notify/JsonOut.h"

#include <cmath>
#include <cstdio>

#include "platform/codePage.h"

namespace qingtong {

namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    // Lead bytes C0, C1 and F5 to FF never start valid UTF-8, and 80 to BF are continuation bytes,
    // so all of them give 0.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        n = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        n = 4;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    }
    // For these lead bytes the second byte is narrowed, which rejects overlong forms, UTF-16
    // surrogates (ED A0 to ED BF) and code points above U+10FFFF.
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90)
        || (b0 == 0xF4 && b1 > 0x8F))
        return 0;
    return n;
}

} // namespace

void appendJsonString(std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Valid multi-byte sequences are copied unchanged. Each invalid byte becomes one
        // replacement character on its own, and scanning resumes at the next byte.
        if (c >= 0x80) {
            const std::size_t n = utf8Length(s, i);
            if (n == 0) {
                out += "\xef\xbf\xbd";  // U+FFFD for a byte that is not UTF-8
                ++i;
            } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80
                       && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 are valid in JSON but end a line in older JavaScript.
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void JsonOut::separate()
{
    // The value after a key takes no comma, and the flag is cleared for the next member.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // Outside any container no comma is written; inside one, every element after the first is
    // preceded by a comma.
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out.push_back(',');
        m_first.back() = false;
    }
}

JsonOut& JsonOut::beginObject()
{
    separate();
    m_out.push_back('{');
    m_first.push_back(true);
    return *this;
}

JsonOut& JsonOut::endObject()
{
    // Closing does not call separate(), because the container was already counted as an element of
    // its parent when it began.
    m_out.push_back('}');
    if (!m_first.empty())
        m_first.pop_back();
    return *this;
}

JsonOut& JsonOut::beginArray()
{
    separate();
    m_out.push_back('[');
    m_first.push_back(true);
    return *this;
}

JsonOut& JsonOut::endArray()
{
    m_out.push_back(']');
    if (!m_first.empty())
        m_first.pop_back();
    return *this;
}

JsonOut& JsonOut::key(std::string_view name)
{
    separate();
    appendJsonString(m_out, name);
    m_out.push_back(':');
    m_afterKey = true;
    return *this;
}

JsonOut& JsonOut::value(std::string_view utf8)
{
    separate();
    appendJsonString(m_out, utf8);
    return *this;
}

JsonOut& JsonOut::gbk(const Text& text)
{
    // The GBK text is converted to UTF-8 first, and the result then goes through the same escaping
    // as any string.
    return value(std::string_view(ansiToUtf8(text)));
}

JsonOut& JsonOut::value(bool on)
{
    separate();
    m_out += on ? "true" : "false";
    return *this;
}

JsonOut& JsonOut::value(std::int64_t number)
{
    separate();
    m_out += std::to_string(number);
    return *this;
}

JsonOut& JsonOut::value(std::uint64_t number)
{
    separate();
    m_out += std::to_string(number);
    return *this;
}

JsonOut& JsonOut::value(double number)
{
    // NaN and infinities have no JSON form, so they are written as null; finite numbers get three
    // decimals, so 1.5 becomes 1.500.
    if (!std::isfinite(number))
        return null();
    separate();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", number);
    m_out += buffer;
    return *this;
}

JsonOut& JsonOut::null()
{
    separate();
    m_out += "null";
    return *this;
}

JsonOut& JsonOut::raw(std::string_view json)
{
    separate();
    // The text is appended as it is, so it must already be one complete JSON value.
    m_out.append(json);
    return *this;
}

} // namespace qingtong
