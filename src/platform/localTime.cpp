/*
 * Turns a time into text: the local date expanded from a date picture, then the local time from a
 * time picture, joined with nothing between them. formatLocalTime gets the calendar fields from
 * localCalendarTime and runs expandPicture once per picture, each time with only that kind's
 * letters. expandPicture walks the picture from left to right: double-byte characters and quoted
 * text are copied, other characters outside the letter set are copied, and each run of one picture
 * letter becomes a field whose form depends on the run's length.
 */
#include "platform/localTime.h"

#include <string>
#include <string_view>

#include "platform/gbkText.h"

namespace qingtong {

namespace {

const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// Decimal text left-filled with zeros up to `width`; a longer number is kept whole, so padded(7,
// 2) is "07" and padded(2024, 2) is "2024".
Text padded(int value, std::size_t width)
{
    Text digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Expands a date or time picture. `letters` are the picture letters of this kind; every
// other character is copied, and text in single quotes is copied without its quotes
// ('' stands for one quote).
Text expandPicture(const Text& picture, std::string_view letters, const std::tm& tm, bool force24h)
{
    Text out;
    for (std::size_t i = 0; i < picture.size();) {
        // A double-byte character is copied as its two bytes, so neither byte is taken for a
        // picture letter or a quote.
        if (isDoubleByteAt(picture, i)) {
            out.append(picture, i, 2);
            i += 2;
            continue;
        }
        const char c = picture[i];
        // Inside quotes "''" gives one quote, so 'it''s' gives it's; a quote that is never closed
        // copies everything up to the end of the picture.
        if (c == '\'') {
            ++i;
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        out.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out.push_back(picture[i++]);
            }
            continue;
        }
        if (letters.find(c) == std::string_view::npos) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The run length picks the form: with tm_year 124 (year 2024), "y" and "yy" give "24" and
        // "yyy" or longer gives "2024"; for year 2005, "y" gives "5" and "yy" gives "05". For d
        // and M, four or more letters give the full name.
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        i += run;
        // Only letters of this kind reach here, so an "m" in a date picture is copied, not read as
        // minutes.
        switch (c) {
        case 'd':
            out += run == 1 ? std::to_string(tm.tm_mday)
                 : run == 2 ? padded(tm.tm_mday, 2)
                 : run == 3 ? kDayShort[tm.tm_wday]
                            : kDayLong[tm.tm_wday];
            break;
        case 'M':
            out += run == 1 ? std::to_string(tm.tm_mon + 1)
                 : run == 2 ? padded(tm.tm_mon + 1, 2)
                 : run == 3 ? kMonthShort[tm.tm_mon]
                            : kMonthLong[tm.tm_mon];
            break;
        case 'y': {
            const int year = tm.tm_year + 1900;
            out += run == 1 ? std::to_string(year % 100) : run == 2 ? padded(year % 100, 2) : padded(year, 4);
            break;
        }
        case 'g':
            out += "A.D.";
            break;
        case 'h':
        case 'H': {
            int hour = tm.tm_hour;
            // 12-hour form: tm_hour 0 becomes 12 and 13 becomes 1; "H", or "h" under force24h,
            // keeps 0 to 23.
            if (c == 'h' && !force24h) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += run == 1 ? std::to_string(hour) : padded(hour, 2);
            break;
        }
        case 'm':
            out += run == 1 ? std::to_string(tm.tm_min) : padded(tm.tm_min, 2);
            break;
        case 's':
            out += run == 1 ? std::to_string(tm.tm_sec) : padded(tm.tm_sec, 2);
            break;
        case 't':
            // Under force24h the marker is dropped whatever its length; otherwise "t" gives
            // "A"/"P" and "tt" or longer gives "AM"/"PM".
            if (!force24h)
                out += run == 1 ? (tm.tm_hour < 12 ? "A" : "P") : (tm.tm_hour < 12 ? "AM" : "PM");
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace

// A picture of fewer than 3 characters is skipped entirely, so "dd" alone gives an empty date
// part.
Text formatLocalTime(std::time_t when, const Text& datePicture, const Text& timePicture, bool force24h)
{
    std::tm tm{};
    if (!localCalendarTime(when, tm))
        return {};
    Text out;
    if (datePicture.size() >= 3)
        out += expandPicture(datePicture, "dMyg", tm, force24h);
    if (timePicture.size() >= 3)
        out += expandPicture(timePicture, "hHmst", tm, force24h);
    return out;
}

} // namespace qingtong
