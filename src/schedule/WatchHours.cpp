/*
 * Parses, formats and tests daily watch hours given as two clock times joined by a dash, where a
 * range whose end comes before its start runs past midnight.
 */
#include "schedule/WatchHours.h"

#include <cctype>

namespace qingtong::schedule {

namespace {

// One or two decimal digits; -1 otherwise.
int smallNumber(const std::string& digits)
{
    if (digits.empty() || digits.size() > 2)
        return -1;
    int value = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "H" or "H:MM" as a minute of the day 0..1440; -1 when it is not one.
int clockMinute(const std::string& text)
{
    const std::string part = trimmedField(text);
    const std::size_t colon = part.find(':');
    const int hour = smallNumber(part.substr(0, colon));
    // Minutes need exactly two digits: 9:05 gives 545, 9:5 is rejected; no colon means whole
    // hours.
    const int minute = colon == std::string::npos ? 0 : (part.size() - colon - 1 == 2 ? smallNumber(part.substr(colon + 1)) : -1);
    // 24 is allowed only as 24:00, the end of the day, 1440.
    if (hour < 0 || hour > 24 || minute < 0 || minute > 59 || (hour == 24 && minute != 0))
        return -1;
    return hour * 60 + minute;
}

std::string clockText(int minute)
{
    std::string text = std::to_string(minute / 60);
    if (minute % 60 != 0)
        text += (minute % 60 < 10 ? ":0" : ":") + std::to_string(minute % 60);
    return text;
}

} // namespace

std::string trimmedField(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

bool WatchHours::wholeDay() const
{
    // Parsing gives this for 0-24 only; 0-0 is rejected as an empty range.
    return fromMinute == 0 && toMinute == 1440;
}

bool WatchHours::contains(int minuteOfDay) const
{
    if (fromMinute < toMinute)
        return minuteOfDay >= fromMinute && minuteOfDay < toMinute;
    // A start after the end runs past midnight: 22-6 (1320 to 360) contains 23:20 and 1:40.
    return minuteOfDay >= fromMinute || minuteOfDay < toMinute;
}

std::string WatchHours::text() const
{
    return clockText(fromMinute) + "-" + clockText(toMinute);
}

std::optional<WatchHours> parseWatchHours(const std::string& text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos)
        return std::nullopt;
    const int from = clockMinute(text.substr(0, dash));
    const int to = clockMinute(text.substr(dash + 1));
    // A start at 24:00 and an empty range are rejected.
    if (from < 0 || to < 0 || from == 1440 || from == to)
        return std::nullopt;
    // "22-0" ends at midnight: the same as "22-24".
    return WatchHours{from, to == 0 ? 1440 : to};
}

} // namespace qingtong::schedule
