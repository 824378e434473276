/*
 * Writes a room's live comments and events to files, and turns a comment XML into an ASS subtitle.
 * XmlDanmakuWriter keeps its file a complete XML document after every flush: add() only queues
 * elements, and flush() seeks back over the closing </i>, writes the queue followed by a new
 * closing tag, and moves the end mark past the queue. AssDanmakuWriter places each comment on a
 * row of the scrolling area, queues a Dialogue line, and appends the queue on flush.
 * readXmlComments and convertXmlToAss read the d elements of such an XML, sort them by time and
 * feed them to the ASS writer. Both writers create their files through createFile, which never
 * overwrites a file and changes the path to the name it took.
 */
#include "danmaku/DanmakuFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "codec/utfCodec.h"

namespace qingtong::danmaku {
namespace {

// The bytes are passed as char8_t so std::filesystem reads them as UTF-8 rather than in the
// system's narrow encoding.
std::filesystem::path fsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Opens a new file for writing without buffering of its own (each write goes out whole).
// An existing file is never overwritten: NAME_2.EXT, NAME_3.EXT, ... is taken instead, and
// `path` is changed to the name taken.
std::unique_ptr<std::ofstream> createFile(std::string& path)
{
    // The extension is the last dot after the last slash: "out/room.xml" gives stem "out/room" and
    // ".xml", while "rec.d/live" has none and becomes "rec.d/live_2".
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    std::error_code ec;
    // The given name is tried first, then suffixes _2 up to _9999; when all exist the result is
    // null.
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? path : stem + "_" + std::to_string(n) + extension;
        // A name whose existence can not be checked is skipped like one that exists.
        if (std::filesystem::exists(fsPath(candidate), ec) || ec)
            continue;
        auto out = std::make_unique<std::ofstream>();
        // The buffer is switched off before the file is opened and before any output, which is
        // when an unbuffered stream can be requested.
        out->rdbuf()->pubsetbuf(nullptr, 0);
        out->open(fsPath(candidate), std::ios::out | std::ios::binary | std::ios::trunc);
        // A failed open returns null at once; no further names are tried.
        if (!out->is_open())
            return nullptr;
        path = candidate;
        return out;
    }
    return nullptr;
}

// Writes `bytes` in one go and hands them to the system; false (the stream usable again) when
// that failed.
bool writeOut(std::ofstream& out, std::string_view bytes)
{
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush pushes the bytes to the system on every call; on failure the error state is
    // cleared so later writes are not ignored.
    out.flush();
    if (out)
        return true;
    out.clear();
    return false;
}

// Valid UTF-8 with every ill-formed sequence as U+FFFD.
std::string validUtf8(std::string_view text)
{
    // ASCII is valid UTF-8 already, so the round trip through UTF-16 is skipped.
    if (codec::isAscii(text))
        return std::string(text);
    return codec::utf16ToUtf8(codec::utf8ToUtf16(text));
}

std::string seconds3(double seconds)
{
    // Three decimals keep millisecond resolution in the XML timeline.
    return fmt::format("{:.3f}", seconds);
}

std::string assTime(double seconds)
{
    // Hours are not wrapped; negatives count as 0. For 3725.456 s: 372546 centiseconds give
    // 1:02:05.46.
    const long long centis = std::llround(std::max(seconds, 0.0) * 100);
    return fmt::format("{}:{:02}:{:02}.{:02}", centis / 360000, centis / 6000 % 60, centis / 100 % 60, centis % 100);
}

// Display width in pixels: full-width for CJK and other wide characters, half for ASCII.
double textWidth(std::string_view utf8, int fontSize)
{
    double width = 0;
    for (const char16_t unit : codec::utf8ToUtf16(utf8)) {
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue;   // the second half of a pair
        // Units below U+0100 count 0.55 of the font size; the high half of a pair counts a full
        // width. "ab中" at size 25 is 13.75 + 13.75 + 25 = 52.5.
        width += unit < 0x0100 ? fontSize * 0.55 : fontSize;
    }
    return width;
}

} // namespace

std::string xmlEscape(std::string_view text)
{
    // Made valid first so the byte checks below only meet well-formed UTF-8.
    const std::string valid = validUtf8(text);
    std::string out;
    out.reserve(valid.size() + 16);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        // C0 controls, tab and newline included, and DEL become spaces, keeping each value on one
        // line.
        if (c < 0x20 || c == 0x7F) {
            out.push_back(' ');
        } else if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
            out.push_back(' ');   // U+FFFE, U+FFFF: not characters XML allows
            i += 2;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

double timelineSeconds(std::int64_t unixMs, std::int64_t originUnixMs)
{
    // Events stamped before the origin are placed at 0 rather than at a negative time.
    return unixMs <= originUnixMs ? 0.0 : static_cast<double>(unixMs - originUnixMs) / 1000.0;
}

// ---- XML ----

XmlDanmakuWriter::~XmlDanmakuWriter()
{
    close();
}

bool XmlDanmakuWriter::open(const std::string& path, std::int64_t originUnixMs, const std::string& roomId)
{
    // A file already open is flushed and closed first, so one writer can be reopened on a new
    // path.
    close();
    m_path = path;
    // m_path may come back with a _N suffix; path() reports the name actually used.
    m_out = createFile(m_path);
    if (!m_out)
        return false;
    m_origin = originUnixMs;
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<i>\n<chatserver>chat.douyin.com</chatserver>\n"
                             "<chatid>" + xmlEscape(roomId) + "</chatid>\n<mission>0</mission>\n<maxlimit>0</maxlimit>\n"
                             "<state>0</state>\n<real_name>0</real_name>\n<source>k-v</source>\n"
                             "<recordinfo start_unix_ms=\"" + std::to_string(originUnixMs) + "\" room_id=\"" +
                             xmlEscape(roomId) + "\"/>\n";
    // m_end is the offset where the closing </i> starts; each flush writes over it.
    m_end = static_cast<long>(head.size());
    // The closing tag is written at once, so the file is well-formed even if nothing is ever
    // added.
    if (!writeOut(*m_out, head + "</i>\n")) {
        // Without a stream, add() drops events and flush() returns false.
        m_out.reset();
        return false;
    }
    return true;
}

void XmlDanmakuWriter::add(const DanmakuEvent& e)
{
    // Events added while no file is open are dropped.
    if (!m_out)
        return;
    const std::string ts = seconds3(timelineSeconds(e.unixMs, m_origin));
    const std::string who = " user=\"" + xmlEscape(e.userName) + "\" uid=\"" + std::to_string(e.userId) + "\"";
    switch (e.kind) {
    // Chat rows keep the common d element with its comma-separated p attribute; the other kinds
    // use elements of their own with the same ts and unix_ms values.
    case DanmakuEvent::Kind::Chat:
        // SECONDS,MODE(1: scrolling),SIZE,COLOR,UNIX_MS,POOL,USER,ID
        m_pending += "<d p=\"" + ts + ",1,25,16777215," + std::to_string(e.unixMs) + ",0," + std::to_string(e.userId) +
                     "," + std::to_string(e.msgId) + "\"" + " user=\"" + xmlEscape(e.userName) + "\">" +
                     xmlEscape(e.text) + "</d>\n";
        break;
    case DanmakuEvent::Kind::Gift:
        m_pending += "<gift ts=\"" + ts + "\"" + who + " giftname=\"" + xmlEscape(e.giftName) + "\" giftid=\"" +
                     std::to_string(e.giftId) + "\" giftcount=\"" + std::to_string(e.count) + "\" price=\"" +
                     std::to_string(e.diamonds) + "\" unix_ms=\"" + std::to_string(e.unixMs) + "\"/>\n";
        break;
    case DanmakuEvent::Kind::Like:
        m_pending += "<like ts=\"" + ts + "\"" + who + " count=\"" + std::to_string(e.count) + "\" total=\"" +
                     std::to_string(e.total) + "\" unix_ms=\"" + std::to_string(e.unixMs) + "\"/>\n";
        break;
    case DanmakuEvent::Kind::Follow:
        m_pending += "<follow ts=\"" + ts + "\"" + who + " unix_ms=\"" + std::to_string(e.unixMs) + "\"/>\n";
        break;
    case DanmakuEvent::Kind::Member:
        m_pending += "<member ts=\"" + ts + "\"" + who + " unix_ms=\"" + std::to_string(e.unixMs) + "\"/>\n";
        break;
    case DanmakuEvent::Kind::Viewers:
        m_pending += "<stat ts=\"" + ts + "\" viewers=\"" + std::to_string(e.count) + "\" total_viewers=\"" +
                     std::to_string(e.total) + "\" text=\"" + xmlEscape(e.text) + "\" unix_ms=\"" +
                     std::to_string(e.unixMs) + "\"/>\n";
        break;
    case DanmakuEvent::Kind::End:
        m_pending += "<end ts=\"" + ts + "\" unix_ms=\"" + std::to_string(e.unixMs) + "\"/>\n";
        break;
    }
}

bool XmlDanmakuWriter::flush()
{
    if (!m_out)
        return false;
    if (m_pending.empty())
        return true;
    // Writing starts over the old closing tag, which is rewritten after the new elements.
    m_out->seekp(m_end);
    // On failure m_pending and m_end stay as they were, so the next flush writes the same bytes
    // again at the same place.
    if (!writeOut(*m_out, m_pending + "</i>\n"))
        return false;
    // Only the queue's length is added, so the new </i> sits at m_end and is overwritten by the
    // next flush.
    m_end += static_cast<long>(m_pending.size());
    m_pending.clear();
    return true;
}

void XmlDanmakuWriter::close()
{
    if (!m_out)
        return;
    // Whether this last flush succeeds is not reported to the caller.
    flush();
    m_out.reset();
}

// ---- ASS ----

AssDanmakuWriter::AssDanmakuWriter(AssOptions options) : m_options(std::move(options))
{
    const int rowHeight = m_options.fontSize + 4;
    // Rows of font size plus 4 pixels fill the top share of the height: height 1080, share 0.5 and
    // size 25 give 540 / 29 = 18 rows, never fewer than 1.
    const int rows = std::max(1, static_cast<int>(m_options.height * m_options.areaShare) / rowHeight);
    // A free time far in the past makes every row free for the first comments.
    m_rowFreeAt.assign(static_cast<std::size_t>(rows), -1e9);
}

AssDanmakuWriter::~AssDanmakuWriter()
{
    close();
}

bool AssDanmakuWriter::open(const std::string& path)
{
    close();
    m_path = path;
    m_out = createFile(m_path);
    if (!m_out)
        return false;
    const std::string head = fmt::format(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: {}\nPlayResY: {}\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
        "Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Danmaku,{},{},&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,7,0,0,0,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
        m_options.width, m_options.height, m_options.font, m_options.fontSize);
    if (!writeOut(*m_out, head)) {
        m_out.reset();
        return false;
    }
    return true;
}

std::string AssDanmakuWriter::assText(std::string_view text)
{
    const std::string valid = validUtf8(text);
    std::string out;
    for (const char c : valid) {
        // Controls become spaces; braces and backslash become their full-width forms so a
        // comment's text can not open an override block in the line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out.push_back(' ');
        else if (c == '{')
            out += "\xEF\xBD\x9B";   // ｛
        else if (c == '}')
            out += "\xEF\xBD\x9D";   // ｝
        else if (c == '\\')
            out += "\xEF\xBC\xBC";   // ＼
        else
            out.push_back(c);
    }
    return out;
}

void AssDanmakuWriter::addComment(double seconds, std::string_view text, std::uint32_t color)
{
    if (!m_out)
        return;
    const std::string shown = assText(text);
    const double width = textWidth(shown, m_options.fontSize);
    // Pixels per second for the comment to travel from the right edge until it has fully left the
    // left edge within scrollSeconds.
    const double speed = (m_options.width + width) / m_options.scrollSeconds;
    // The first row whose last comment has fully come in (with a gap); else the one freed first.
    std::size_t row = 0;
    // With rows freed at 5, 3 and 7 s and a comment at 2 s, none is free, so row 1 (freed
    // earliest, at 3 s) is taken.
    for (std::size_t i = 0; i < m_rowFreeAt.size(); ++i) {
        if (m_rowFreeAt[i] <= seconds) {
            row = i;
            break;
        }
        if (m_rowFreeAt[i] < m_rowFreeAt[row])
            row = i;
    }
    // The row frees once the comment's tail plus a gap of one font size has come in from the right
    // edge; the ASS lines must be added in time order for this to hold.
    m_rowFreeAt[row] = seconds + (width + m_options.fontSize) / speed;
    const int y = static_cast<int>(row) * (m_options.fontSize + 4);
    // ASS colours are blue, green, red: 0xFF0000 becomes \c&H0000FF&. White is left out since the
    // style is white already.
    const std::string colour =
        color == 0xFFFFFF ? std::string()
                          : fmt::format("\\c&H{:02X}{:02X}{:02X}&", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    // The doubled braces print literal braces; the move runs from x = width to minus the text's
    // width on the row's y, over scrollSeconds.
    m_pending += fmt::format("Dialogue: 0,{},{},Danmaku,,0,0,0,,{{\\move({},{},{},{}){}}}{}\n", assTime(seconds),
                             assTime(seconds + m_options.scrollSeconds), m_options.width, y,
                             -static_cast<int>(std::ceil(width)), y, colour, shown);
}

bool AssDanmakuWriter::flush()
{
    if (!m_out)
        return false;
    if (m_pending.empty())
        return true;
    const bool ok = writeOut(*m_out, m_pending);
    m_pending.clear();
    return ok;
}

void AssDanmakuWriter::close()
{
    if (!m_out)
        return;
    flush();
    m_out.reset();
}

// ---- Reading ----

namespace {

std::string unescapeXml(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t semi = text.find(';', i);
        // An ampersand with no semicolon within 10 characters is kept as it stands.
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out.push_back('&');
        else if (name == "lt")
            out.push_back('<');
        else if (name == "gt")
            out.push_back('>');
        else if (name == "quot")
            out.push_back('"');
        else if (name == "apos")
            out.push_back('\'');
        else if (name.size() > 1 && name[0] == '#') {
            // A numeric reference must be all digits in its base and name a code point from 1 to
            // 0x10FFFF outside the surrogate range; anything else keeps the ampersand literally.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (digits.empty() || *end != '\0' || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                out.push_back('&');
                continue;
            }
            std::u16string units;
            // Code points above U+FFFF are split into a pair: U+1F600 gives D83D DE00.
            if (code >= 0x10000) {
                units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
                units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            } else {
                units.push_back(static_cast<char16_t>(code));
            }
            out += codec::utf16ToUtf8(units);
        } else {
            out.push_back('&');
            continue;
        }
        // Skips to the semicolon; the loop's increment then moves past it.
        i = semi;
    }
    return out;
}

// The value of attribute `name` in an element's opening tag; false when it has none.
bool attribute(std::string_view tag, std::string_view name, std::string& value)
{
    std::size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        // The name must follow whitespace so that, for example, "p" does not match inside another
        // attribute's name.
        const bool startsWord = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
        std::size_t eq = at + name.size();
        while (eq < tag.size() && tag[eq] == ' ')
            ++eq;
        if (startsWord && eq < tag.size() && tag[eq] == '=') {
            std::size_t quote = eq + 1;
            while (quote < tag.size() && tag[quote] == ' ')
                ++quote;
            // An unquoted value or a quote left open is not accepted: the search goes on, or false
            // is returned.
            if (quote < tag.size() && (tag[quote] == '"' || tag[quote] == '\'')) {
                const std::size_t close = tag.find(tag[quote], quote + 1);
                if (close == std::string_view::npos)
                    return false;
                value = unescapeXml(tag.substr(quote + 1, close - quote - 1));
                return true;
            }
        }
        at += name.size();
    }
    return false;
}

} // namespace

bool readXmlComments(std::string_view xml, std::vector<XmlComment>& comments)
{
    comments.clear();
    // Without an i root element the text is not taken as comment XML; an i with no d elements
    // still succeeds with an empty list.
    std::size_t at = xml.find("<i>");
    if (at == std::string_view::npos)
        at = xml.find("<i ");
    if (at == std::string_view::npos)
        return false;
    while ((at = xml.find("<d", at)) != std::string_view::npos) {
        if (at + 2 >= xml.size())
            break;
        const char after = xml[at + 2];
        // Tags that only begin with "<d", such as longer element names, are skipped.
        if (after != ' ' && after != '>' && after != '\t' && after != '\n') {
            at += 2;
            continue;
        }
        const std::size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string_view::npos)
            break;
        // The text runs to the next closing d tag; a d element left open ends the scan.
        const std::size_t close = xml.find("</d>", tagEnd);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = xml.substr(at, tagEnd - at);
        std::string p;
        XmlComment comment;
        if (attribute(tag, "p", p)) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = p.find(',', start);
                // The p attribute is split at every comma, keeping empty fields, so field indexes
                // keep their meaning.
                parts.push_back(p.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // Negative and NaN times end as 0 through the max, and infinite ones through the check
            // below.
            comment.seconds = std::max(0.0, std::strtod(parts[0].c_str(), nullptr));
            if (!std::isfinite(comment.seconds))
                comment.seconds = 0;
            if (parts.size() > 1)
                comment.mode = std::atoi(parts[1].c_str());
            if (parts.size() > 3)
                comment.color = static_cast<std::uint32_t>(std::strtoul(parts[3].c_str(), nullptr, 10) & 0xFFFFFF);
        }
        comment.text = unescapeXml(xml.substr(tagEnd + 1, close - tagEnd - 1));
        comments.push_back(std::move(comment));
        // Scanning resumes after "</d>", the 4 characters of the closing tag.
        at = close + 4;
    }
    return true;
}

bool convertXmlToAss(const std::string& xmlPath, std::string& assPath, std::string& error,
                     const AssOptions& options)
{
    std::ifstream in(fsPath(xmlPath), std::ios::binary);
    if (!in) {
        error = "can not be read";
        return false;
    }
    // The whole file is read at once as bytes.
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<XmlComment> comments;
    if (!readXmlComments(xml, comments)) {
        error = "is no comment XML (no <i> element)";
        return false;
    }
    // Stable, so comments at the same time keep their file order; the ASS row layout needs times
    // in ascending order.
    std::stable_sort(comments.begin(), comments.end(),
                     [](const XmlComment& a, const XmlComment& b) { return a.seconds < b.seconds; });
    AssDanmakuWriter writer(options);
    if (!writer.open(assPath)) {
        error = "the subtitle file could not be created";
        return false;
    }
    for (const XmlComment& comment : comments)
        writer.addComment(comment.seconds, comment.text, comment.color);
    if (!writer.flush()) {
        error = "the subtitle file could not be written";
        return false;
    }
    // The subtitle may have been given a _N suffix; the caller gets the name used.
    assPath = writer.path();
    writer.close();
    return true;
}

} // namespace qingtong::danmaku
