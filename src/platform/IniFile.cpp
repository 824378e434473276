#include "platform/IniFile.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/gbkText.h"

namespace qingtong {

const Text kTrueText = "\xD5\xE6";   // 真
const Text kFalseText = "\xBC\xD9";  // 假

namespace {

// Read-modify-write of INI files is serialised within the process.
std::mutex& writeMutex()
{
    static std::mutex mutex;
    return mutex;
}

Text trimIniBlanks(const Text& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

bool sameName(const Text& a, const Text& b) { return asciiLower(a) == asciiLower(b); }

// One line of the file: its bytes without the line end, and the line end itself.
struct Line {
    Text text;
    Text ending;  // "\r\n", "\n", "\r" or "" (a last line without one)
};

// CR LF, LF and a lone CR (an old Mac editor's line end) each end a line.
std::vector<Line> splitLines(const Text& content)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", pos);  // never a trail byte
        if (end == Text::npos) {
            lines.push_back({content.substr(pos), {}});
            break;
        }
        const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
        const std::size_t endLength = crlf ? 2 : 1;
        lines.push_back({content.substr(pos, end - pos), content.substr(end, endLength)});
        pos = end + endLength;
    }
    return lines;
}

// Section name of a "[name]" line, or nothing. A file saved as UTF-8 "with signature" starts
// with the byte-order mark, which is no part of its first line.
bool sectionOf(const Text& line, Text& name)
{
    static const Text kUtf8Mark = "\xEF\xBB\xBF";
    const Text t = trimIniBlanks(line.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0 ? line.substr(kUtf8Mark.size()) : line);
    if (t.size() < 2 || t[0] != '[')
        return false;
    const std::size_t close = t.find(']');
    if (close == Text::npos)
        return false;
    name = trimIniBlanks(t.substr(1, close - 1));
    return true;
}

// Key of a "key=value" line (not a comment), or nothing.
bool keyOf(const Text& line, Text& key, Text& rest)
{
    const Text t = trimIniBlanks(line);
    if (t.empty() || t[0] == ';')
        return false;
    const std::size_t eq = findText(line, "=");
    if (eq == Text::npos)
        return false;
    key = trimIniBlanks(line.substr(0, eq));
    rest = line.substr(eq + 1);
    return true;
}

Text cutValue(const Text& raw)
{
    Text v = trimIniBlanks(raw);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    if (v.size() > IniFile::kMaxValueLength) {
        std::size_t end = 0;
        while (end < v.size() && end + charLengthAt(v, end) <= IniFile::kMaxValueLength)
            end += charLengthAt(v, end);
        v.resize(end);
    }
    return v;
}

} // namespace

IniFile::IniFile(Text path) : m_path(std::move(path)) {}

Text IniFile::value(const Text& section, const Text& key, const Text& fallback) const
{
    const Text content = readTextFile(m_path);
    bool inSection = false;
    for (const Line& line : splitLines(content)) {
        Text name;
        if (sectionOf(line.text, name)) {
            if (inSection)
                break;  // only the first section of that name counts
            inSection = sameName(name, section);
            continue;
        }
        Text lineKey, rest;
        if (inSection && keyOf(line.text, lineKey, rest) && sameName(lineKey, key)) {
            // A NUL byte stands in no setting (no path, no address can hold one): such a
            // value is damage, and the setting keeps its default.
            if (rest.find('\0') != Text::npos)
                return fallback;
            return cutValue(rest);
        }
    }
    return fallback;
}

bool IniFile::setValue(const Text& section, const Text& key, const Text& value)
{
    Text clean = value;
    for (char& c : clean)
        if (c == '\r' || c == '\n')
            c = ' ';
    const Text entry = key + "=" + clean;

    std::lock_guard<std::mutex> lock(writeMutex());
    const Text content = readTextFile(m_path);
    std::vector<Line> lines = splitLines(content);
    const Text newline = !lines.empty() && !lines[0].ending.empty() ? lines[0].ending : Text("\r\n");

    int sectionLine = -1;  // the first section of that name
    int lastEntry = -1;    // last non-blank line inside it
    int keyLine = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        Text name;
        if (sectionOf(lines[i].text, name)) {
            if (sectionLine >= 0)
                break;
            if (sameName(name, section))
                sectionLine = lastEntry = i;
            continue;
        }
        if (sectionLine < 0)
            continue;
        if (!trimIniBlanks(lines[i].text).empty())
            lastEntry = i;
        Text lineKey, rest;
        if (keyOf(lines[i].text, lineKey, rest) && sameName(lineKey, key)) {
            keyLine = i;
            break;
        }
    }

    if (keyLine >= 0) {
        lines[keyLine].text = entry;
    } else if (sectionLine >= 0) {
        if (lines[lastEntry].ending.empty())
            lines[lastEntry].ending = newline;
        lines.insert(lines.begin() + lastEntry + 1, Line{entry, newline});
    } else {
        if (!lines.empty() && lines.back().ending.empty())
            lines.back().ending = newline;
        lines.push_back({"[" + section + "]", newline});
        lines.push_back({entry, newline});
    }

    Text out;
    out.reserve(content.size() + entry.size() + section.size() + 8);
    for (const Line& line : lines) {
        out += line.text;
        out += line.ending;
    }
    return writeTextFile(m_path, out);
}

} // namespace qingtong
