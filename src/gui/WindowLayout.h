#pragma once

#include <array>
#include <optional>

#include <QRect>

#include "face/RowText.h"
#include "platform/Text.h"

namespace qingtong {

// How the person left the main window: its place and size, the column widths they set and
// the column the list was sorted by. Kept in section [window] of Config.ini:
//
//   geometry=X,Y,WIDTH,HEIGHT   frame position, inner size (of the normal, not maximised window)
//   maximized=真 | 假
//   columnWidths=W0,...,W10     0 for a column whose width follows its contents
//   sortColumn=N                -1 for the table's own order
//   sortOrder=ascending | descending
//
// A missing or malformed value reads as absent; the other sections of the file are kept
// byte for byte when this one is written.
struct WindowLayout {
    std::optional<QRect> geometry;
    bool maximized = false;
    std::array<int, kVisibleCellCount> columnWidths{};
    int sortColumn = -1;
    bool sortDescending = false;

    bool operator==(const WindowLayout&) const = default;
};

WindowLayout loadWindowLayout(const Text& runDirectory);
// Writes the keys whose text differs from the file's; false when the file could not be written.
bool saveWindowLayout(const Text& runDirectory, const WindowLayout& layout);

} // namespace qingtong
