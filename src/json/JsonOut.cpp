/*
 * Builds compact JSON text in a string through chained calls. Every key, value and container start
 * first calls separate(). separate() writes a comma unless the item directly follows a key or is
 * the first in the innermost open container. m_first holds one such flag per open container and is
 * pushed by begin calls and popped by end calls; m_afterKey is set by key(). Strings go through
 * appendJsonString, which escapes them and sends non-ASCII text through UTF-16 conversion first.
 */
#include "json/JsonOut.h"

#include <cmath>
#include <cstdio>

#include "codec/utfCodec.h"
#include "codec/gbkCodec.h"

namespace qingtong {

void appendJsonString(std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    // Ill-formed UTF-8 becomes U+FFFD on the way through UTF-16.
    std::string cleaned;
    // Pure ASCII text skips the conversion.
    if (!codec::isAscii(s)) {
        cleaned = codec::utf16ToUtf8(codec::utf8ToUtf16(s));
        s = cleaned;
    }
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // E2 80 A8 and E2 80 A9 are the UTF-8 bytes of U+2028 and U+2029; masking the low bit
        // matches both.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80
            && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // U+2028 and U+2029 are valid in JSON but end a line in older JavaScript.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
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
    }
    out.push_back('"');
}

void JsonOut::separate()
{
    // A value after a key follows the colon directly.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // Outside any container no comma is written.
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
    // separate() is not called here; the parent's flag was already cleared when this container
    // began.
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
    // The converted temporary lives until the call returns, and value() appends its bytes before
    // that.
    return value(std::string_view(codec::gbkToUtf8(text)));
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
    // null() calls separate() itself, so the null takes this value's place.
    if (!std::isfinite(number))
        return null();
    separate();
    char buffer[32];
    // Three fixed decimals: 2.5 is written as "2.500" and 0.0001 as "0.000".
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
    // The text is appended as it stands and counts as one value for comma placement.
    m_out.append(json);
    return *this;
}

} // namespace qingtong
