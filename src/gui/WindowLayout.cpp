/*
 * Reads and writes the main window's layout in the window section of the config file: geometry,
 * maximized flag, column widths, sort column and sort order. Loading parses comma-separated
 * integers strictly and drops any value out of range, so that field keeps its WindowLayout
 * default. Saving writes only the keys whose stored text differs.
 */
#include "gui/WindowLayout.h"

#include <charconv>
#include <vector>

#include "app/Persistence.h"
#include "platform/IniFile.h"
#include "platform/gbkText.h"

namespace qingtong {

namespace {

const Text kSection = "window";
constexpr int kMaxExtent = 100000;  // pixels; anything larger is not a window

// The whole text must be one integer: "12" passes, while "12px", " 12" and "" fail, since ptr must
// reach the end.
bool parseInt(const Text& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// "a,b,c" into exactly `count` integers.
bool parseInts(const Text& text, std::size_t count, std::vector<int>& values)
{
    values.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        int value = 0;
        // An empty piece from a doubled or trailing comma fails the whole parse, so "1,,2" is
        // rejected.
        if (!parseInt(text.substr(start, comma == Text::npos ? Text::npos : comma - start), value))
            return false;
        values.push_back(value);
        if (comma == Text::npos)
            break;
        start = comma + 1;
    }
    // The count must match exactly: three or five numbers where four are wanted both fail.
    return values.size() == count;
}

Text joinInts(const int* values, std::size_t count)
{
    Text text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += numberText(values[i]);
    }
    return text;
}

} // namespace

WindowLayout loadWindowLayout(const Text& runDirectory)
{
    WindowLayout layout;
    const IniFile ini(configPath(runDirectory));
    std::vector<int> values;
    // Width and height must be positive, x and y may be negative, and all must stay within
    // kMaxExtent. "-10,20,800,600" is kept; "0,0,0,600" leaves geometry unset.
    if (parseInts(ini.value(kSection, "geometry"), 4, values) && values[2] > 0 && values[3] > 0
        && values[2] < kMaxExtent && values[3] < kMaxExtent && values[0] > -kMaxExtent && values[0] < kMaxExtent
        && values[1] > -kMaxExtent && values[1] < kMaxExtent)
        layout.geometry = QRect(values[0], values[1], values[2], values[3]);
    // Any other text, a missing key included, reads as not maximized.
    layout.maximized = ini.value(kSection, "maximized") == kTrueText;
    // A list saved before the comment count was a column gives the widths of the others.
    const Text widths = ini.value(kSection, "columnWidths");
    // A list of CellComments numbers fills only the widths before that column; the rest keep their
    // defaults. Each width out of range is stored as 0 and not skipped.
    if (parseInts(widths, layout.columnWidths.size(), values) || parseInts(widths, CellComments, values)) {
        for (std::size_t c = 0; c < values.size(); ++c)
            layout.columnWidths[c] = values[c] > 0 && values[c] < kMaxExtent ? values[c] : 0;
    }
    int column = -1;
    // A sort column that does not parse, or lies outside 0 to kVisibleCellCount - 1, leaves the
    // default.
    if (parseInt(ini.value(kSection, "sortColumn"), column) && column >= 0 && column < kVisibleCellCount)
        layout.sortColumn = column;
    // Only "descending" sorts downward; anything else, a missing key included, sorts upward.
    layout.sortDescending = ini.value(kSection, "sortOrder") == "descending";
    return layout;
}

bool saveWindowLayout(const Text& runDirectory, const WindowLayout& layout)
{
    IniFile ini(configPath(runDirectory));
    std::vector<std::pair<const char*, Text>> values;
    // Without a geometry the key is not written, so the file keeps whatever it had.
    if (layout.geometry) {
        const QRect& g = *layout.geometry;
        const int numbers[] = {g.x(), g.y(), g.width(), g.height()};
        values.emplace_back("geometry", joinInts(numbers, 4));
    }
    values.emplace_back("maximized", layout.maximized ? kTrueText : kFalseText);
    values.emplace_back("columnWidths", joinInts(layout.columnWidths.data(), layout.columnWidths.size()));
    values.emplace_back("sortColumn", numberText(layout.sortColumn));
    values.emplace_back("sortOrder", layout.sortDescending ? "descending" : "ascending");
    // setValue comes before && saved, so one failed write still lets the later keys be written
    // while the result stays false.
    bool saved = true;
    // The "\n" default makes a missing key compare unequal to the value, so that key gets written.
    for (const auto& [key, value] : values) {
        // Each write rewrites the file; a start and close that change nothing leave it alone.
        if (ini.value(kSection, key, "\n") != value)
            saved = ini.setValue(kSection, key, value) && saved;
    }
    return saved;
}

} // namespace qingtong
