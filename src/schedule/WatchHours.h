#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qingtong::schedule {

// The local hours of the day in which a user is watched, as typed: "19-2" is 19:00 until
// 02:00 the next morning, "8:30-17" is 08:30 until 17:00, "0-24" the whole day. Outside them
// the user costs no requests at all.
struct WatchHours {
    int fromMinute = 0;    // first minute of the day inside, 0..1439
    int toMinute = 1440;   // first minute after, 1..1440; may be <= fromMinute across midnight

    bool operator==(const WatchHours&) const = default;
    bool wholeDay() const;
    bool contains(int minuteOfDay) const;
    // The written form parseWatchHours reads back: "19-2", "8:30-17", "0-24".
    std::string text() const;
};

// A typed field without the blanks and tabs around it.
std::string trimmedField(std::string_view text);

// Reads "H-H" or "H:MM-H:MM" (hours 0..24, minutes 0..59, 24 only as 24:00, blanks around
// the parts allowed). nullopt for anything else, and for an empty span ("5-5").
std::optional<WatchHours> parseWatchHours(const std::string& text);

} // namespace qingtong::schedule
