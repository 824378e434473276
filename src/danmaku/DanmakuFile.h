#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "danmaku/PushProtocol.h"

// The files live comments are written to, beside a recording: NAME.xml in the layout player
// tools read (<i><d p="SECONDS,MODE,SIZE,COLOR,UNIX_MS,POOL,USER,ID">text</d>...</i>; gifts,
// likes, follows, entries and viewer counts as elements of their own), and optionally NAME.ass
// with the comments scrolling across the picture. Paths are file-system (UTF-8) paths.
namespace qingtong::danmaku {

// Text fit for an XML attribute or element: invalid UTF-8 becomes U+FFFD, control characters
// (line breaks too) and the non-characters U+FFFE/U+FFFF become blanks, and & < > " ' are
// escaped.
std::string xmlEscape(std::string_view text);

// Seconds on the recording's timeline: milliseconds after the origin, never below 0.
double timelineSeconds(std::int64_t unixMs, std::int64_t originUnixMs);

// Writes NAME.xml so that the file is a complete document after every flush: the closing
// "</i>" is rewritten after the new elements in one write, so a process killed between
// flushes leaves a file that parses.
class XmlDanmakuWriter {
public:
    XmlDanmakuWriter() = default;
    ~XmlDanmakuWriter();
    XmlDanmakuWriter(const XmlDanmakuWriter&) = delete;
    XmlDanmakuWriter& operator=(const XmlDanmakuWriter&) = delete;

    // Creates the file (an existing one is never overwritten: "NAME_2.xml", ... is taken
    // instead) and writes the head. `originUnixMs` is the time of the recording's first frame.
    bool open(const std::string& path, std::int64_t originUnixMs, const std::string& roomId);
    bool isOpen() const { return m_out != nullptr; }
    const std::string& path() const { return m_path; }

    void add(const DanmakuEvent& event);
    // Writes what was added since the last flush, closing the document after it.
    bool flush();
    void close();

private:
    std::unique_ptr<std::ofstream> m_out;
    std::string m_path;
    std::int64_t m_origin = 0;
    long m_end = 0;             // where "</i>" begins
    std::string m_pending;
};

struct AssOptions {
    int width = 1920;
    int height = 1080;
    int fontSize = 48;
    double scrollSeconds = 8.0;
    double areaShare = 0.8;     // the part of the picture's height comments scroll in
    std::string font = "Microsoft YaHei";
};

// Writes NAME.ass: a scrolling comment per line, each placed in the first row that is free.
// Lines are appended at every flush, so a cut file loses at most its last line.
class AssDanmakuWriter {
public:
    explicit AssDanmakuWriter(AssOptions options = {});
    ~AssDanmakuWriter();
    AssDanmakuWriter(const AssDanmakuWriter&) = delete;
    AssDanmakuWriter& operator=(const AssDanmakuWriter&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return m_out != nullptr; }
    const std::string& path() const { return m_path; }
    // A comment at `seconds`, `color` as 0xRRGGBB.
    void addComment(double seconds, std::string_view text, std::uint32_t color = 0xFFFFFF);
    bool flush();
    void close();

    // The ASS text of a comment: escapes that would start override blocks or line breaks are
    // replaced by full-width look-alikes, control characters by blanks.
    static std::string assText(std::string_view text);

private:
    AssOptions m_options;
    std::unique_ptr<std::ofstream> m_out;
    std::string m_path;
    std::string m_pending;
    std::vector<double> m_rowFreeAt;   // when each row can take the next comment
};

// A comment read back from NAME.xml.
struct XmlComment {
    double seconds = 0;
    int mode = 1;
    std::uint32_t color = 0xFFFFFF;
    std::string text;
};

// The <d> elements of a comment XML, in file order. Tolerates a document whose end is missing;
// an element that does not close is left out. False when the text holds no <i> document.
bool readXmlComments(std::string_view xml, std::vector<XmlComment>& comments);

// NAME.xml -> NAME.ass (an existing file is kept: `assPath` is changed to the name taken). False (with `error`) when the XML can not be read or the ASS written.
bool convertXmlToAss(const std::string& xmlPath, std::string& assPath, std::string& error,
                     const AssOptions& options = {});

} // namespace qingtong::danmaku
