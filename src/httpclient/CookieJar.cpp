/*
 * Keeps every cookie in one string shaped "; a=1; b=2; " and edits that string in place. A lookup
 * searches for "; name=", and a change rewrites or erases the span from there to the next "; ", so
 * the leading "; " and the trailing "; " survive every call. setCookiePieces and isDeletion read
 * the Set-Cookie lines of a response, and parts reads a caller's "a=1; b=2" text. merge, remove
 * and takeResponse then apply those pieces to the jar.
 */
#include "httpclient/CookieJar.h"

#include "platform/gbkText.h"
#include "platform/httpText.h"

namespace qingtong {

std::vector<Text> CookieJar::setCookiePieces(const Text& headers)
{
    std::vector<Text> pieces;
    const Text marker = "Set-Cookie:";
    std::size_t pos = 0;
    for (;;) {
        // Each search starts at pos, which is moved to the end of the line just handled, so the
        // same line is never taken twice.
        const std::size_t at = findHeaderLine(headers, marker, pos);
        if (at == Text::npos)
            break;
        const std::size_t start = at + marker.size();
        std::size_t lineEnd = headers.find("\r\n", start);
        if (lineEnd == Text::npos)
            lineEnd = headers.size();
        // A cookie without attributes ends at its line end and gets its ";" supplied, so a
        // piece never runs into the next line.
        const std::size_t semi = findText(headers, ";", start);
        Text piece;
        // Checking semi < lineEnd keeps a ";" from a later line out of this piece: "Set-Cookie:
        // a=1; Path=/" gives "a=1;", while "Set-Cookie: b=2" followed by another line gives
        // "b=2;".
        if (semi != Text::npos && semi < lineEnd)
            piece = headers.substr(start, semi + 1 - start);
        else
            piece = headers.substr(start, lineEnd - start) + ";";
        pieces.push_back(trimLeadingBlanks(piece));
        pos = lineEnd;
    }
    return pieces;
}

bool CookieJar::isDeletion(const Text& piece)
{
    if (piece.size() < 9)
        return false;
    // Only these three spellings count, and the piece must end exactly so: "sid=Deleted;" matches,
    // "sid=deleted1;" does not.
    const Text tail = piece.substr(piece.size() - 9);
    return tail == "=deleted;" || tail == "=DELETED;" || tail == "=Deleted;";
}

std::vector<Text> CookieJar::parts(const Text& cookies)
{
    std::vector<Text> result;
    for (const Text& raw : splitText(cookies, ";")) {
        Text part = trimLeadingBlanks(raw);
        if (!part.empty())
            result.push_back(part);
    }
    return result;
}

Text CookieJar::text() const
{
    // Four characters or fewer hold no cookie. Otherwise the leading and trailing "; " are cut: ";
    // a=1; b=2; " (12 characters) gives substr(2, 8) = "a=1; b=2".
    if (m_jar.size() <= 4)
        return {};
    return m_jar.substr(2, m_jar.size() - 4);
}

void CookieJar::setText(const Text& cookies)
{
    Text jar = cookies;
    // For example "a=1; b=2" becomes "; a=1; b=2; ", "a=1;" only gets the blank, and "" becomes ";
    // ", an empty jar.
    if (jar.compare(0, 2, "; ") != 0)
        jar = "; " + jar;
    if (jar.compare(jar.size() - 2, 2, "; ") != 0) {
        if (jar.back() != ';')
            jar += ';';
        jar += ' ';
    }
    m_jar = jar;
}

Text CookieJar::value(const Text& name, bool withName) const
{
    if (name.empty())
        return {};
    // The "; " in front keeps name "b" from matching inside "ab=". With "; a=1; b=2; " this finds
    // at 5, so valueStart is 9 and end is 10, giving "2", or "b=2" with withName.
    const std::size_t at = m_jar.find("; " + name + "=");
    if (at == Text::npos)
        return {};
    const std::size_t valueStart = at + 2 + name.size() + 1;
    const std::size_t end = m_jar.find(';', valueStart);
    if (end == Text::npos)
        return {};
    if (withName)
        return m_jar.substr(at + 2, end - at - 2);
    return m_jar.substr(valueStart, end - valueStart);
}

bool CookieJar::merge(const Text& cookies)
{
    bool changed = false;
    for (const Text& part : parts(cookies)) {
        const std::size_t eq = part.find('=');
        if (eq == Text::npos)
            continue;
        const Text key = "; " + part.substr(0, eq) + "=";
        const std::size_t at = m_jar.find(key);
        if (at == Text::npos) {
            // The part is written with "; " after it, so the jar still ends in "; ".
            m_jar += part + "; ";
            changed = true;
            continue;
        }
        const std::size_t end = m_jar.find("; ", at + key.size());
        if (end == Text::npos)
            continue;
        // Only "name=value" is replaced, between the "; " before it and the one after: "; a=1; "
        // merged with "a=5" gives at 0 and end 5, so replace(2, 3, "a=5").
        m_jar.replace(at + 2, end - at - 2, part);
        changed = true;
    }
    return changed;
}

bool CookieJar::remove(const Text& names)
{
    bool changed = false;
    for (const Text& part : parts(names)) {
        // A part without "=" is a name by itself, since find gives npos and substr then takes the
        // whole part.
        const Text key = "; " + part.substr(0, part.find('=')) + "=";
        const std::size_t at = m_jar.find(key);
        if (at == Text::npos)
            continue;
        const std::size_t end = m_jar.find("; ", at + key.size());
        if (end == Text::npos)
            continue;
        // This erases "; a=1" and leaves the following "; " in place as the separator: "; a=1;
        // b=2; " becomes "; b=2; ".
        m_jar.erase(at, end - at);
        changed = true;
    }
    return changed;
}

void CookieJar::takeResponse(const Text& headers, bool keepCookies)
{
    for (const Text& piece : setCookiePieces(headers)) {
        const std::size_t eq = piece.find('=');
        if (eq == Text::npos)
            continue;
        // The key keeps its "=", so "a=" never matches a cookie called "ab".
        const Text key = piece.substr(0, eq + 1);
        const std::size_t at = m_jar.find("; " + key);
        const bool deletion = isDeletion(piece);
        if (at == Text::npos) {
            // The piece already ends in ";", so only the blank is added to keep the trailing "; ".
            if (!deletion)
                m_jar += piece + " ";
            continue;
        }
        // With keepCookies an empty value such as "a=;" leaves the known cookie untouched.
        if (keepCookies && piece == key + ";")
            continue;
        const std::size_t end = m_jar.find("; ", at + 2 + key.size());
        if (end == Text::npos)
            continue;
        if (deletion) {
            // This erases " a=1;" and keeps the ";" before it: "; a=1; b=2; " becomes "; b=2; ".
            if (!keepCookies)
                m_jar.erase(at + 1, end - at);
            continue;
        }
        // The replaced span includes the old value's ";", so "a=1;" is swapped whole for a piece
        // such as "a=5;".
        m_jar.replace(at + 2, end + 1 - (at + 2), piece);
    }
}

} // namespace qingtong
