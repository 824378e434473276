/*
 * Character-aware string routines for GBK text: every scan advances by charLengthAt, so a byte
 * that ends a double-byte character is never taken as the start of a match, a separator or a
 * letter to change case. findText is the core search, and the find, split, replace and between
 * helpers all call it. The 1-based wrappers turn positions into byte offsets by subtracting one
 * and back by adding one.
 */
#include "platform/gbkText.h"

#include <string>
#include <string_view>

#include "codec/gbkCodec.h"

namespace qingtong {
namespace {

// "#引号" in GBK: a mark's stand-in for the double quote.
const Text kQuoteWord = "#\xD2\xFD\xBA\xC5";

unsigned char byteAt(const Text& text, std::size_t pos) { return static_cast<unsigned char>(text[pos]); }

bool isFullWidthSpaceAt(const Text& text, std::size_t pos)
{
    return pos + 1 < text.size() && byteAt(text, pos) == 0xA1 && byteAt(text, pos + 1) == 0xA1;
}

// Bytes of blanks at the start of the text.
std::size_t leadingBlankBytes(const Text& text)
{
    // Stops at the first character that is neither an ASCII space nor A1 A1, so the count is
    // always a character boundary.
    std::size_t begin = 0;
    for (;;) {
        if (begin < text.size() && text[begin] == ' ')
            ++begin;
        else if (isFullWidthSpaceAt(text, begin))
            begin += 2;
        else
            return begin;
    }
}

// Does `needle` match `hay` at character boundary `pos`, folding ASCII letters only?
// A double-byte character of the needle must match byte for byte.
bool matchesFoldedAt(const Text& hay, std::size_t pos, const Text& needle)
{
    if (hay.size() - pos < needle.size())
        return false;
    for (std::size_t j = 0; j < needle.size();) {
        // Whether a pair is double-byte is decided from the needle, and the hay must carry the
        // same two bytes, so only ASCII letters fold.
        if (isDoubleByteAt(needle, j)) {
            if (hay[pos + j] != needle[j] || hay[pos + j + 1] != needle[j + 1])
                return false;
            j += 2;
        } else {
            if (asciiLowerChar(hay[pos + j]) != asciiLowerChar(needle[j]))
                return false;
            ++j;
        }
    }
    return true;
}

} // namespace

bool isDoubleByteAt(const Text& text, std::size_t pos)
{
    // A byte at the very end, or a lead byte without a valid trail byte after it, counts as a
    // single-byte character.
    if (pos + 1 >= text.size())
        return false;
    return codec::isGbkLeadByte(byteAt(text, pos)) && codec::isGbkTrailByte(byteAt(text, pos + 1));
}

std::size_t charLengthAt(const Text& text, std::size_t pos) { return isDoubleByteAt(text, pos) ? 2 : 1; }

std::size_t findText(const Text& hay, const Text& needle, std::size_t from, bool ignoreCase)
{
    if (from > hay.size())
        return Text::npos;
    if (needle.empty())
        return from;
    if (needle.size() > hay.size() - from)
        return Text::npos;
    // Let the library find candidates quickly; walk character boundaries alongside and
    // skip any candidate that would start on a trail byte.
    char firstBytes[3] = {needle[0], needle[0], 0};
    // With ignoreCase and a single-byte first character, candidates are the lower and upper forms
    // of that byte; a double-byte first character keeps its lead byte in both slots.
    if (ignoreCase && !isDoubleByteAt(needle, 0)) {
        firstBytes[0] = asciiLowerChar(needle[0]);
        firstBytes[1] = firstBytes[0] >= 'a' && firstBytes[0] <= 'z' ? static_cast<char>(firstBytes[0] - 'a' + 'A')
                                                                     : firstBytes[0];
    }
    const std::string_view firstSet(firstBytes, 2);
    std::size_t boundary = from;
    std::size_t searchFrom = from;
    for (;;) {
        // A case-sensitive search lets std::string::find match the whole needle; the folded search
        // only finds a possible first byte and checks the rest with matchesFoldedAt.
        const std::size_t p = ignoreCase ? hay.find_first_of(firstSet, searchFrom) : hay.find(needle, searchFrom);
        // find_first_of can stop on a byte too close to the end for the whole needle to fit.
        if (p == Text::npos || hay.size() - p < needle.size())
            return Text::npos;
        // boundary only moves forward, so the hay is walked once from `from`, which must itself be
        // a character boundary.
        while (boundary < p)
            boundary += charLengthAt(hay, boundary);
        // p is a trail byte, so the search resumes at the next boundary. Example: hay B0 41 41
        // searched for "A" (0x41) finds byte 1, boundary walks from 0 to 2, and the next search
        // returns 2.
        if (boundary != p) {
            searchFrom = boundary;
            continue;
        }
        if (!ignoreCase || matchesFoldedAt(hay, p, needle))
            return p;
        searchFrom = p + 1;
    }
}

std::size_t findLastText(const Text& hay, const Text& needle, bool ignoreCase)
{
    std::size_t last = Text::npos;
    if (needle.empty())
        return last;
    // Each next search starts one character past the last hit, so hits may overlap: "aa" in "aaa"
    // ends with 1.
    for (std::size_t p = findText(hay, needle, 0, ignoreCase); p != Text::npos;
         p = findText(hay, needle, p + charLengthAt(hay, p), ignoreCase))
        last = p;
    return last;
}

bool containsText(const Text& hay, const Text& needle, bool ignoreCase)
{
    return findText(hay, needle, 0, ignoreCase) != Text::npos;
}

int findTextPos(const Text& hay, const Text& needle, int startPos, bool ignoreCase)
{
    // 1-based position to byte offset: 0 and 1 both mean byte 0, 3 means byte 2; a hit at byte 2
    // is returned as 3.
    const std::size_t from = startPos <= 1 ? 0 : static_cast<std::size_t>(startPos) - 1;
    const std::size_t p = findText(hay, needle, from, ignoreCase);
    return p == Text::npos ? 0 : static_cast<int>(p) + 1;
}

Text trimLeadingBlanks(const Text& text) { return text.substr(leadingBlankBytes(text)); }

Text trimBlanks(const Text& text)
{
    const std::size_t begin = leadingBlankBytes(text);
    std::size_t end = begin;  // end of the last character that is not a blank
    for (std::size_t i = begin; i < text.size();) {
        const std::size_t len = charLengthAt(text, i);
        // Walking whole characters keeps A1 A1 from being seen across two characters; a tab counts
        // as non-blank. Example: "a " followed by A1 A1 gives "a".
        const bool blank = text[i] == ' ' || (len == 2 && isFullWidthSpaceAt(text, i));
        i += len;
        if (!blank)
            end = i;
    }
    return text.substr(begin, end - begin);
}

std::vector<Text> splitText(const Text& text, const Text& sep)
{
    std::vector<Text> pieces;
    if (text.empty())
        return pieces;
    if (sep.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t p = findText(text, sep, pos);
        if (p == Text::npos) {
            // An empty rest is dropped, so "a/b/" gives "a" and "b" while "/a" gives "" and "a".
            if (pos < text.size())
                pieces.push_back(text.substr(pos));
            break;
        }
        pieces.push_back(text.substr(pos, p - pos));
        pos = p + sep.size();
    }
    return pieces;
}

std::vector<Text> textLines(const Text& text)
{
    std::vector<Text> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one line end; skipping the LF here keeps an empty line from appearing between
        // the two bytes.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

Text joinTexts(const std::vector<Text>& pieces, const Text& sep)
{
    Text out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            out += sep;
        out += pieces[i];
    }
    return out;
}

Text replaceAll(const Text& text, const Text& from, const Text& to, bool ignoreCase)
{
    if (from.empty())
        return text;
    Text out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t p = findText(text, from, pos, ignoreCase);
        if (p == Text::npos)
            break;
        // Matches never overlap because the search resumes after the replaced text, and the
        // inserted `to` is never searched again.
        out.append(text, pos, p - pos);
        out += to;
        pos = p + from.size();
    }
    out.append(text, pos, Text::npos);
    return out;
}

Text asciiLower(const Text& text)
{
    Text out = text;
    // Steps by character so a trail byte in 0x41..0x5A is not changed as if it were a capital
    // letter.
    for (std::size_t i = 0; i < out.size(); i += charLengthAt(out, i))
        out[i] = asciiLowerChar(out[i]);
    return out;
}

Text asciiUpper(const Text& text)
{
    Text out = text;
    for (std::size_t i = 0; i < out.size(); i += charLengthAt(out, i))
        if (out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return out;
}

Text textLeftOf(const Text& text, const Text& sep, bool includeSeparator, bool wholeIfMissing, bool ignoreCase)
{
    if (sep.empty())
        return text;
    const std::size_t p = findText(text, sep, 0, ignoreCase);
    if (p != Text::npos && p > 0)
        return includeSeparator ? text.substr(0, p + sep.size()) : text.substr(0, p);
    return wholeIfMissing ? text : Text();
}

Text textRightOfLast(const Text& text, const Text& sep, bool includeSeparator, bool wholeIfMissing, bool ignoreCase)
{
    if (text.empty() || sep.empty())
        return text;
    // Uses findLastText, so with overlapping hits the later one wins: after the last "aa" in "aaa"
    // is "".
    const std::size_t p = findLastText(text, sep, ignoreCase);
    if (p != Text::npos)
        return includeSeparator ? text.substr(p) : text.substr(p + sep.size());
    return wholeIfMissing ? text : Text();
}

Text textBetweenMarks(const Text& text, const Text& left, const Text& right, int start, bool caseSensitive)
{
    // kQuoteWord in either mark becomes a double quote before any search; caseSensitive is
    // inverted below because findText takes ignoreCase.
    const Text leftMark = replaceAll(left, kQuoteWord, "\"");
    const Text rightMark = replaceAll(right, kQuoteWord, "\"");
    const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
    const std::size_t l = findText(text, leftMark, from, !caseSensitive);
    if (l == Text::npos)
        return {};
    const std::size_t p = l + leftMark.size();
    const std::size_t r = findText(text, rightMark, p, !caseSensitive);
    if (r == Text::npos)
        return {};
    return text.substr(p, r - p);
}

Text textBetween(const Text& text, const Text& start, const Text& end, int startPos, bool ignoreCase,
                 bool includeMarks, bool wholeIfMissing)
{
    const std::size_t from = startPos <= 1 ? 0 : static_cast<std::size_t>(startPos) - 1;
    const std::size_t s = findText(text, start, from, ignoreCase);
    if (s != Text::npos) {
        const std::size_t p = s + start.size();
        const std::size_t e = findText(text, end, p, ignoreCase);
        // includeMarks keeps both marks, from the start of `start` to the end of `end`.
        if (e != Text::npos)
            return includeMarks ? text.substr(s, e + end.size() - s) : text.substr(p, e - p);
    }
    return wholeIfMissing ? text : Text();
}

void stripInvalidFileNameChars(Text& text)
{
    static constexpr std::string_view invalid = "/\\:*?<>|\"";
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Double-byte characters are copied whole, so a trail byte 0x5C or 0x7C, which equals a
        // backslash or a bar, is never removed.
        if (isDoubleByteAt(text, i)) {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (invalid.find(text[i]) == std::string_view::npos)
            out.push_back(text[i]);
        ++i;
    }
    text = std::move(out);
}

Text numberText(long long value) { return std::to_string(value); }

} // namespace qingtong
