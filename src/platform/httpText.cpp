/*
 * Text helpers for HTTP messages: header lines split at their first colon, header blocks are
 * searched and re-cased line by line, bytes become base64 or percent escapes, and cookie strings
 * are merged by name. Searches go through findText, so they keep GBK character boundaries.
 */
#include "platform/httpText.h"

#include <algorithm>
#include <vector>

#include "platform/gbkText.h"

namespace qingtong {

namespace {

bool endsWith(const Text& text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLowerChar(a[i]) != asciiLowerChar(b[i]))
            return false;
    return true;
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

Text headerName(const Text& line)
{
    // Splits at the first colon, so "Host: a:8080" gives the name "Host" and the value "a:8080"; a
    // line without a colon gives "" for both.
    const std::size_t p = findText(line, ":");
    return p == Text::npos ? Text() : trimBlanks(line.substr(0, p));
}

Text headerValue(const Text& line)
{
    const std::size_t p = findText(line, ":");
    return p == Text::npos ? Text() : trimBlanks(line.substr(p + 1));
}

std::size_t findHeaderLine(const Text& headers, const Text& name, std::size_t from)
{
    // A CR LF must precede the name, so the block's first line is found only when the block starts
    // with CR LF; the case-insensitive match also hits a longer name with the same start.
    const std::size_t hit = findText(headers, "\r\n" + name, from, true);
    return hit == Text::npos ? hit : hit + 2;
}

Text capitaliseFirst(const Text& text)
{
    Text out = text;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

Text normaliseHeaderCase(const Text& headers)
{
    Text result;
    // Lines without a colon are dropped; only the first letter of each dash-separated part is
    // raised, so "content-TYPE: x" becomes "Content-TYPE: x" and the value is untouched.
    for (const Text& line : splitText(headers, "\r\n")) {
        const std::size_t colon = findText(line, ":");
        if (colon == Text::npos)
            continue;
        const Text name = line.substr(0, colon);
        Text newName;
        if (findText(name, "-") == Text::npos) {
            newName = capitaliseFirst(name);
        } else {
            std::vector<Text> parts = splitText(name, "-");
            for (Text& part : parts)
                part = capitaliseFirst(part);
            newName = joinTexts(parts, "-");
        }
        result += newName;
        result.append(line, colon, Text::npos);
        result += "\r\n";
    }
    if (!result.empty())
        result.resize(result.size() - 2);
    return result;
}

Text base64Encode(const Bytes& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Text out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = data.size() - i;
    // One leftover byte gives two characters and "==", two leftover bytes give three and "=".
    if (rest) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(data[i + 1]) << 8;
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(rest == 2 ? alphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Text percentEncode(std::string_view bytes, bool (*keep)(unsigned char byte))
{
    static const char kHex[] = "0123456789ABCDEF";
    Text out;
    // Worst case every byte becomes three characters; escapes use upper-case hex, so a space
    // becomes "%20".
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool isUrlUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

Text cookieName(const Text& item)
{
    const std::size_t p = findText(item, "=");
    return trimBlanks(p == Text::npos ? item : item.substr(0, p));
}

Text mergeCookieTexts(Text& sent, const Text& received)
{
    auto prepare = [](const Text& cookies) {
        Text t = trimBlanks(cookies);
        // A trailing ";" gets a space so the split on "; " does not leave "b=2;" as the last
        // piece.
        if (endsWith(t, ";"))
            t += ' ';
        return t;
    };
    const std::vector<Text> old = splitText(prepare(sent), "; ");
    std::vector<Text> list = splitText(prepare(received), "; ");
    std::vector<Text> names;
    names.reserve(list.size() + old.size());
    // Received cookies come first; an old cookie is kept only when no received one has its name.
    // Example: sent "a=1; b=2" and received "b=3; c=deleted" give "b=3; a=1".
    for (const Text& item : list)
        names.push_back(cookieName(item));
    for (const Text& item : old) {
        Text name = cookieName(item);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            list.push_back(item);
            names.push_back(std::move(name));
        }
    }
    Text result;
    for (const Text& item : list) {
        // A received "=deleted" item drops the cookie, since the old one with that name was
        // already left out.
        if (endsWith(item, "=deleted"))
            continue;
        result += item;
        result += "; ";
    }
    if (!result.empty())
        result.resize(result.size() - 2);
    // Exact duplicate items, which remain when received holds the same item twice, are removed
    // before the result is stored back in `sent`.
    result = uniqueJoin(result, "; ");
    sent = result;
    return result;
}

Text uniqueJoin(const Text& text, const Text& sep)
{
    std::vector<Text> kept;
    // Keeps the first of equal items, in order; the comparison is exact and case-sensitive.
    for (Text& item : splitText(text, sep))
        if (std::find(kept.begin(), kept.end(), item) == kept.end())
            kept.push_back(std::move(item));
    return joinTexts(kept, sep);
}

} // namespace qingtong
