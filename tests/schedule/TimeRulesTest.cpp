/*
 * Tests the time rules the scheduler uses. minuteOfWeek and minuteOfDay turn milliseconds since
 * 1970 plus an offset in minutes into local minutes counted from Monday 00:00 or from midnight.
 * SystemClock reads its offset from the C library's time zone, once for each instant asked about.
 * WatchHours parses, prints and tests "from-to" spans that may pass midnight, and oldestCheckText
 * writes an age in whole minutes.
 */
#include "schedule/Clock.h"
#include "schedule/ScheduleTexts.h"
#include "schedule/WatchHours.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

using namespace qingtong::schedule;

namespace {

TEST(MinuteOfWeekTest, CountsFromMondayInLocalTime)
{
    struct Case {
        Millis when;
        int offset;
        int minute;
    };
    // Day 0 is a Thursday, so it starts at minute 3 × 1440. Negative times round down rather than
    // toward zero, which is why -1 ms already falls in the minute before.
    const Case cases[] = {
        {0, 0, 3 * 1440},                                // 1970-01-01 was a Thursday
        {0, 480, 3 * 1440 + 480},                        // 08:00 in China
        {-kMinute, 0, 3 * 1440 - 1},                     // before 1970
        {-1, 0, 3 * 1440 - 1},                           // a millisecond before is the minute before
        {4 * kDay - 60 * kMinute, 60, 0},                // Monday 00:00 at UTC+1
        {4 * kDay - 60 * kMinute, 0, 7 * 1440 - 60},     // ... which is Sunday 23:00 in UTC
        {1'765'620'000'000, 480, 5 * 1440 + 18 * 60},    // 2025-12-13 10:00 UTC: Saturday 18:00 in China
    };
    for (const Case& c : cases)
        EXPECT_EQ(minuteOfWeek(c.when, c.offset), c.minute) << c.when << " " << c.offset;
    // The minute of the day is the minute of the week modulo 1440: 5 × 1440 + 18 × 60 leaves 18 ×
    // 60.
    EXPECT_EQ(minuteOfDay(1'765'620'000'000, 480), 18 * 60);
}

#ifndef _WIN32
// The local offset comes from the C library's time zone; POSIX zone strings need no zone files.
TEST(SystemClockTest, OffsetFollowsTheTimeZoneAcrossDays)
{
    // TZ is saved here and put back at the end so that later tests see the zone they started with.
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    struct Case {
        const char* zone;
        Millis when;
        int offset;
    };
    // POSIX zone strings give the offset west of UTC, so "CST-8" means +480, EST5EDT gives -300 in
    // winter and -240 in summer, and "-13:45" means +13 × 60 + 45 = 825.
    const Case cases[] = {
        {"UTC0", 1'765'620'000'000, 0},
        {"CST-8", 1'765'620'000'000, 480},                      // 18:00 the same day
        {"CST-8", 1'767'196'800'000 + kHour, 480},              // 2025-12-31 17:00 UTC: next year locally
        {"EST5EDT,M3.2.0,M11.1.0", 1'767'225'600'000, -300},    // 2026-01-01 00:00 UTC: the year before locally
        {"EST5EDT,M3.2.0,M11.1.0", 1'783'000'000'000, -240},    // July: summer time
        {"<+1345>-13:45", 1'765'620'000'000, 825},
    };
    SystemClock clock;
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // tzset() after each change makes the same clock object follow the new zone.
        EXPECT_EQ(clock.utcOffsetMinutes(c.when), c.offset) << c.zone << " " << c.when;
    }
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // now() is milliseconds since 1970 and must lie within 2 s of time().
    EXPECT_NEAR(static_cast<double>(clock.now()) / 1000, static_cast<double>(std::time(nullptr)), 2);
}
#endif

TEST(WatchHoursTest, ParsesSpansAndRefusesTheRest)
{
    struct Case {
        const char* text;
        std::optional<WatchHours> hours;
    };
    // From these cases: an end of 0 or 24 means 1440, and "0-24" is the whole day, equal to
    // WatchHours{}; minutes need two digits below 60; an hour above 24, a start at 24, equal ends,
    // or anything but exactly one dash with a number on each side is refused.
    const Case cases[] = {
        {"19-2", WatchHours{19 * 60, 2 * 60}},
        {" 8:30 - 17 ", WatchHours{8 * 60 + 30, 17 * 60}},
        {"0-24", WatchHours{}},
        {"22-0", WatchHours{22 * 60, 1440}},
        {"22-24", WatchHours{22 * 60, 1440}},
        {"0:05-0:10", WatchHours{5, 10}},
        {"5-5", std::nullopt},
        {"24-5", std::nullopt},
        {"25-2", std::nullopt},
        {"19:60-2", std::nullopt},
        {"19:5-2", std::nullopt},
        {"24:30-2", std::nullopt},
        {"19", std::nullopt},
        {"19-2-3", std::nullopt},
        {"-2", std::nullopt},
        {"a-b", std::nullopt},
        {"", std::nullopt},
        {"123-2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseWatchHours(c.text), c.hours) << c.text;
        if (c.hours) {
            // Whatever text() writes must parse back to the same value.
            EXPECT_EQ(parseWatchHours(c.hours->text()), c.hours) << c.text << " written as " << c.hours->text();
        }
    }
    EXPECT_EQ(WatchHours({19 * 60, 2 * 60}).text(), "19-2");
    // Minutes are written with two digits and left out when they are zero.
    EXPECT_EQ(WatchHours({8 * 60 + 5, 17 * 60}).text(), "8:05-17");
}

TEST(WatchHoursTest, ContainsAcrossMidnight)
{
    const WatchHours evening{19 * 60, 2 * 60};
    const WatchHours office{9 * 60, 17 * 60};
    struct Case {
        int minute;
        bool evening;
        bool office;
    };
    // contains() is half-open, taking `from` but not `to`, so 120 is outside the evening and 17 ×
    // 60 outside office hours; a span whose end comes before its start wraps past midnight.
    const Case cases[] = {
        {0, true, false},        {119, true, false},      {120, false, false}, {9 * 60 - 1, false, false},
        {9 * 60, false, true},   {17 * 60 - 1, false, true}, {17 * 60, false, false},
        {19 * 60 - 1, false, false}, {19 * 60, true, false}, {1439, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evening.contains(c.minute), c.evening) << c.minute;
        EXPECT_EQ(office.contains(c.minute), c.office) << c.minute;
    }
    for (int minute : {0, 720, 1439})
        EXPECT_TRUE(WatchHours{}.contains(minute));
}

TEST(ScheduleTextsTest, OldestCheckInWholeMinutes)
{
    const std::string prefix = "\xd7\xee\xbe\xc3\xce\xb4\xbc\xec\xb2\xe9\xa3\xba";  // 最久未检查：
    const std::string minutes = " \xb7\xd6\xd6\xd3";                                 // 分钟
    // The age is cut down to whole minutes (3 min 59 s gives 3), a negative age gives 0, and hours
    // are not split out (2 h gives 120).
    EXPECT_EQ(oldestCheckText(3 * kMinute + 59 * kSecond), prefix + "3" + minutes);
    EXPECT_EQ(oldestCheckText(59 * kSecond), prefix + "0" + minutes);
    EXPECT_EQ(oldestCheckText(-5), prefix + "0" + minutes);
    EXPECT_EQ(oldestCheckText(2 * kHour), prefix + "120" + minutes);
}

} // namespace
