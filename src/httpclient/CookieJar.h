#pragma once

#include <vector>

#include "platform/Text.h"

namespace qingtong {

// The cookies an HttpClient keeps as its own text: "; a=1; b=2; ". The text begins with
// "; " and, when it holds a cookie, ends with "; ", so every cookie is found as "; name=".
// Values are kept as the server sent them, attributes cut off at the first ";".
class CookieJar {
public:
    // The cookies as "a=1; b=2"; "" when there are none.
    Text text() const;
    // Replaces the whole jar by "a=1; b=2" (a leading "; " and a trailing ";" are optional).
    void setText(const Text& cookies);
    void clear() { m_jar = "; "; }

    // The value of a cookie, or "name=value" with withName; "" when it is not there.
    Text value(const Text& name, bool withName) const;
    // Adds or replaces the cookies of "a=1; b=2"; parts without "=" are passed over.
    // True when the jar changed.
    bool merge(const Text& cookies);
    // Removes the named cookies ("a; b", or "a=1; b=2" whose values do not matter).
    bool remove(const Text& names);
    // Takes the Set-Cookie lines of a response header block: new cookies are added, known
    // ones replaced, "=deleted" ones removed. With keepCookies a deletion or an empty value
    // leaves a known cookie as it is.
    void takeResponse(const Text& headers, bool keepCookies);

    // For every Set-Cookie line of a header block the text after the colon, blanks removed
    // at its start, up to and including the first ";" (supplied when the line has none).
    static std::vector<Text> setCookiePieces(const Text& headers);
    // True for a piece that asks to delete its cookie ("name=deleted;").
    static bool isDeletion(const Text& piece);
    // The parts of a cookie text split at ";", blanks removed at their start; empty parts
    // left out.
    static std::vector<Text> parts(const Text& cookies);

private:
    Text m_jar = "; ";
};

} // namespace qingtong
