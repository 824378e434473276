#include "server/StrictJson.h"

#include <string>

#include "codec/utfCodec.h"

namespace qingtong {

namespace {

// The unit of a \uXXXX escape at `pos` (the backslash), or -1 when there is none there.
int escapedUnit(std::string_view json, std::size_t pos)
{
    if (pos + 6 > json.size() || json[pos] != '\\' || json[pos + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const char c = json[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

} // namespace

bool isStrictJsonText(std::string_view json)
{
    if (json.find('\0') != std::string_view::npos)
        return false;   // a zero byte would end the text early on the way
    // Valid UTF-8 comes back from UTF-16 byte for byte; anything else comes back altered.
    if (codec::utf16ToUtf8(codec::utf8ToUtf16(json)) != json)
        return false;
    for (std::size_t pos = 0; pos < json.size(); ++pos) {
        if (json[pos] != '\\')
            continue;
        const int unit = escapedUnit(json, pos);
        if (unit < 0) {
            ++pos;   // another escape: the character after the backslash is taken with it
            continue;
        }
        if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escapedUnit(json, pos + 6);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            pos += 6;
        }
        pos += 5;
    }
    return true;
}

} // namespace qingtong
