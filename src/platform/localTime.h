#pragma once

#include <ctime>

#include "platform/Text.h"

namespace qingtong {

// Local date with `datePicture` followed by local time with `timePicture`. Pictures:
// d dd ddd dddd, M MM MMM MMMM, y yy yyyy, h hh H HH, m mm, s ss, t tt, 'quoted text'.
// A picture shorter than 3 characters gives an empty part; force24h turns h into H and
// drops the AM/PM marker. "" when the value is not a representable local time.
Text formatLocalTime(std::time_t when, const Text& datePicture, const Text& timePicture, bool force24h);

// The calendar fields of `when` in the local time zone; false when it has none.
bool localCalendarTime(std::time_t when, std::tm& out);

} // namespace qingtong
