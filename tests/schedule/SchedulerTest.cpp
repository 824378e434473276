/*
 * Tests Scheduler, which picks the next user to check from a clock, its settings and a
 * BroadcastHistory it learns from. The monitor asks next() for a due user, checks it and reports
 * the result through checked(), which also records live starts in the history. Each user falls
 * into a class (Live, Habit, Recent, Quiet, OutsideHours) whose interval is stretched when the
 * request rate cannot keep up. Drive plays the monitor on a SimulatedClock, so whole hours or days
 * pass within one test.
 */
#include "schedule/Scheduler.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qingtong;
using namespace qingtong::schedule;

namespace {

// Monday 2025-12-15 00:00 in China (UTC+8).
constexpr Millis kMonday = 1'765'728'000'000;
constexpr int kChina = 480;

// Gives the ids prefix0 to prefix(count-1), u0 to u49 for example.
std::vector<Text> userIds(int count, const std::string& prefix = "u")
{
    std::vector<Text> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(prefix + std::to_string(i));
    return ids;
}

// Runs the scheduler as the monitor would at a steady pace: every `gap` the next due user is
// asked, the answer comes at once from `live`. Returns each user's check times.
struct Drive {
    // Held by reference so a test can move the clock or ask the scheduler between runs.
    SimulatedClock& clock;
    Scheduler& scheduler;
    std::function<bool(const Text&, Millis)> live;  // none: nobody is live
    std::map<Text, std::vector<Millis>> checks;

    void run(Millis span, Millis gap)
    {
        const Millis end = clock.now() + span;
        while (clock.now() < end) {
            // next() can return nothing when no user is due; the clock moves by `gap` either way,
            // so there is at most one check per step, and it is answered at once, so no user stays
            // in flight across steps.
            if (std::optional<Text> user = scheduler.next()) {
                checks[*user].push_back(clock.now());
                scheduler.checked(*user, live && live(*user, clock.now()) ? CheckResult::Live : CheckResult::NotLive);
            }
            clock.advance(gap);
        }
    }
    // Returns -1 for a user never checked; the wait from `from` to the first check counts as a
    // gap, but the time after the last check does not.
    Millis longestGap(const Text& user, Millis from) const
    {
        const auto found = checks.find(user);
        if (found == checks.end())
            return -1;
        Millis last = from, longest = 0;
        for (Millis t : found->second)
            longest = std::max(longest, t - last), last = t;
        return longest;
    }
};

TEST(SchedulerTest, DefaultMaxCheckIsARoundRobinSweepAtTheBudget)
{
    struct Case {
        int users;
        double rate;
        int maxCheckMinutes;
        Millis expected;
    };
    // Without a setting, maxCheck is users divided by rate, in seconds: 2000 / 1.5 = 1333.33 s is
    // 1'333'333 ms and 2000 / 3 gives 666'666. Four users would give 2.67 s, so the 5 s floor
    // applies, and 5000 users would give 3333 s, so the 30-minute cap applies.
    const Case cases[] = {
        {2000, 1.5, 0, 1'333'333},
        {50, 1.5, 0, 33'333},              // a short list: checked as often as the budget allows
        {4, 1.5, 0, 5 * kSecond},          // never below five seconds
        {5000, 1.5, 0, 30 * kMinute},      // never above half an hour
        {2000, 3.0, 0, 666'666},
        {2000, 1.5, 10, 10 * kMinute},     // set by hand
    };
    for (const Case& c : cases) {
        SimulatedClock clock(kMonday, kChina);
        Scheduler scheduler(clock, {.requestsPerSecond = c.rate, .maxCheckMinutes = c.maxCheckMinutes});
        scheduler.setUsers(userIds(c.users), false);
        EXPECT_EQ(scheduler.maxCheck(), c.expected) << c.users << " users at " << c.rate;
    }
}

TEST(SchedulerTest, NewUsersFirstAndNoUserTwiceInFlight)
{
    SimulatedClock clock(kMonday, kChina);
    Scheduler scheduler(clock);
    scheduler.setUsers(userIds(50), false);
    // After an hour all 50 users are overdue, yet a user added now is still handed out first.
    clock.advance(kHour);  // everyone is overdue
    scheduler.addUser("added");
    EXPECT_EQ(scheduler.next(), "added");
    std::set<Text> handed{"added"};
    for (int i = 0; i < 50; ++i) {
        const std::optional<Text> user = scheduler.next();
        ASSERT_TRUE(user);
        EXPECT_TRUE(handed.insert(*user).second) << *user << " handed out while in flight";
    }
    // All 51 users were handed out and none reported, so a user in flight is never handed out a
    // second time.
    EXPECT_EQ(scheduler.next(), std::nullopt) << "everyone is in flight";
    scheduler.checked("u7", CheckResult::NotLive);
    EXPECT_EQ(scheduler.next(), std::nullopt) << "u7 was just checked";
    // u7's next check lies a full interval ahead of its last one.
    EXPECT_GT(scheduler.nextDue(), clock.now());
    // A result for a user the scheduler does not hold is dropped without writing any history.
    scheduler.checked("gone", CheckResult::Live);  // a user removed meanwhile: nothing happens
    EXPECT_TRUE(scheduler.history().of("gone").empty());
    // A user whose recording ended is asked about again at once, however recently checked.
    scheduler.checkSoon("u7");
    EXPECT_EQ(scheduler.next(), "u7");
}

TEST(SchedulerTest, EveryUserWithinMaxCheckAndLiveUsersOften)
{
    SimulatedClock clock(kMonday, kChina);
    // 300 users at 1 per second take a 300 s sweep, well inside the 10-minute maxCheck.
    const ScheduleSettings settings{.requestsPerSecond = 1.0, .maxCheckMinutes = 10};
    Scheduler scheduler(clock, settings);
    scheduler.setUsers(userIds(300), false);
    Drive drive{clock, scheduler, {}, {}};
    drive.live = [](const Text& user, Millis) { return user == "u5"; };
    const Millis start = clock.now();
    drive.run(2 * kHour, kSecond);
    EXPECT_EQ(scheduler.classOf("u5"), CheckClass::Live);
    // From 15 minutes on, u5, once found live, is checked at least every liveInterval, with one
    // step of slack.
    EXPECT_LE(drive.longestGap("u5", start + 15 * kMinute), settings.liveInterval + kSecond);
    for (const Text& user : userIds(300))
        EXPECT_LE(drive.longestGap(user, start), 10 * kMinute + kSecond) << user;
    EXPECT_LE(scheduler.oldestCheckAge(), 10 * kMinute);
    // Checked as live once it was: the history has its broadcast going on.
    EXPECT_TRUE(scheduler.history().liveNow("u5"));
}

TEST(SchedulerTest, TooFewRequestsStretchRecentAndQuietUsersAlike)
{
    SimulatedClock clock(kMonday, kChina);
    BroadcastHistory history;
    for (const Text& user : userIds(100, "recent")) {
        history.started(user, kMonday - kDay, kChina);
        history.ended(user, kMonday - kDay + kHour);
    }
    // Half of the users have a broadcast from a day ago and half have none.
    Scheduler scheduler(clock, {.maxCheckMinutes = 10}, history);
    std::vector<Text> users = userIds(100, "recent");
    for (const Text& user : userIds(100, "quiet"))
        users.push_back(user);
    scheduler.setUsers(users, false);
    // One check every 4 s is half of what the intervals (5 and 10 minutes) ask for.
    Drive drive{clock, scheduler, {}, {}};
    // Stretching both intervals by 2 gives 10 and 20 minutes, which asks for 100/10 + 100/20 = 15
    // checks a minute, exactly one every 4 s. Quiet users then go beyond maxCheckMinutes.
    drive.run(kHour, 4 * kSecond);
    // Gaps that begin in the first 20 minutes are left out, so the start-up sweep does not count.
    const Millis from = kMonday + 20 * kMinute;
    auto meanGap = [&](const std::string& prefix) {
        double sum = 0;
        int count = 0;
        for (const Text& user : userIds(100, prefix)) {
            const std::vector<Millis>& times = drive.checks[user];
            for (std::size_t i = 1; i < times.size(); ++i)
                if (times[i - 1] >= from)
                    sum += static_cast<double>(times[i] - times[i - 1]), ++count;
        }
        return count ? sum / count : 0.0;
    };
    const double recent = meanGap("recent");
    const double quiet = meanGap("quiet");
    EXPECT_NEAR(recent, 10.0 * kMinute, 1.5 * kMinute);
    // A ratio near 2 shows that both classes were stretched by the same factor.
    EXPECT_NEAR(quiet / recent, 2.0, 0.3) << "recent every " << recent / 1000 << " s, quiet every " << quiet / 1000 << " s";
}

TEST(SchedulerTest, UsersOutsideTheirHoursCostNothing)
{
    SimulatedClock clock(kMonday, kChina);
    Scheduler scheduler(clock, {.requestsPerSecond = 1.0, .maxCheckMinutes = 5});
    // 19:00 to 02:00 local time, running past midnight.
    scheduler.setWatchHours("u1", WatchHours{19 * 60, 2 * 60});  // read before the list
    scheduler.setUsers(userIds(20), false);
    // With an empty WatchHours, u2 stays Quiet and is checked all day.
    scheduler.setWatchHours("u2", WatchHours{});  // the whole day: as if none were set
    Drive drive{clock, scheduler, {}, {}};
    drive.run(kDay, 5 * kSecond);
    std::map<int, int> byHour;
    for (Millis t : drive.checks["u1"])
        ++byHour[minuteOfDay(t, kChina) / 60];
    for (const auto& [hour, count] : byHour)
        EXPECT_TRUE(hour >= 19 || hour < 2) << count << " checks at " << hour << ":00";
    // 19:00 to 02:00 covers exactly seven clock hours, 19 to 23 plus 0 and 1, so every one of them
    // saw a check.
    EXPECT_GE(byHour.size(), 7u);
    EXPECT_EQ(scheduler.classOf("u2"), CheckClass::Quiet);
    EXPECT_GT(drive.checks["u2"].size(), 200u);

    // At 12:00 the user outside its hours is not behind, however long ago its last check.
    clock.set(kMonday + kDay + 12 * kHour);
    scheduler.setWatchHours("u3", WatchHours{0, 60});
    drive.run(10 * kMinute, 5 * kSecond);
    EXPECT_EQ(scheduler.classOf("u1"), CheckClass::OutsideHours);
    // oldestCheckAge leaves out users outside their hours, whose last checks are hours old.
    EXPECT_LE(scheduler.oldestCheckAge(), 6 * kMinute);
}

TEST(SchedulerTest, LearnsHabitsFromTheHistory)
{
    SimulatedClock clock(kMonday, kChina);
    BroadcastHistory history;
    // "daily" went live at about 20:00 on each of the last five days, "weekly" at 15:00 on the
    // last three Mondays, "once" one day at 20:00.
    for (int day = 1; day <= 5; ++day) {
        // The start moves by day % 3, giving 20:00, 20:05 or 20:10.
        history.started("daily", kMonday - day * kDay + 20 * kHour + (day % 3) * 5 * kMinute, kChina);
        history.ended("daily", kMonday - day * kDay + 22 * kHour);
    }
    for (int week = 1; week <= 3; ++week) {
        history.started("weekly", kMonday - week * kWeek + 15 * kHour, kChina);
        history.ended("weekly", kMonday - week * kWeek + 17 * kHour);
    }
    history.started("once", kMonday - 3 * kDay + 20 * kHour, kChina);
    history.ended("once", kMonday - 3 * kDay + 21 * kHour);
    Scheduler scheduler(clock, {}, history);
    scheduler.setUsers({"daily", "weekly", "once", "never"}, false);

    struct Case {
        Millis at;  // since Monday 00:00
        CheckClass daily, weekly, once;
    };
    // From these cases: daily is a Habit around 20:00 (19:40 and 20:30) but not at 12:00 or 21:30;
    // weekly is a Habit only on Monday before 15:00, not on Tuesday; a single broadcast makes no
    // habit; a user with no history stays Quiet.
    const Case cases[] = {
        {12 * kHour, CheckClass::Recent, CheckClass::Recent, CheckClass::Recent},
        {19 * kHour + 40 * kMinute, CheckClass::Habit, CheckClass::Recent, CheckClass::Recent},
        {20 * kHour + 30 * kMinute, CheckClass::Habit, CheckClass::Recent, CheckClass::Recent},
        {21 * kHour + 30 * kMinute, CheckClass::Recent, CheckClass::Recent, CheckClass::Recent},
        {14 * kHour + 45 * kMinute, CheckClass::Recent, CheckClass::Habit, CheckClass::Recent},
        {kDay + 14 * kHour + 45 * kMinute, CheckClass::Recent, CheckClass::Recent, CheckClass::Recent},  // Tuesday
    };
    for (const Case& c : cases) {
        clock.set(kMonday + c.at);
        EXPECT_EQ(scheduler.classOf("daily"), c.daily) << c.at / kMinute;
        EXPECT_EQ(scheduler.classOf("weekly"), c.weekly) << c.at / kMinute;
        EXPECT_EQ(scheduler.classOf("once"), c.once) << c.at / kMinute;
        EXPECT_EQ(scheduler.classOf("never"), CheckClass::Quiet);
    }

    // Around 20:00 the habitual user is asked every ~40 s; once it went live, it no longer
    // waits for its start.
    clock.set(kMonday + 19 * kHour + 30 * kMinute);
    Drive drive{clock, scheduler, {}, {}};
    // daily goes live at 20:10.
    drive.live = [](const Text& user, Millis t) { return user == "daily" && t >= kMonday + 20 * kHour + 10 * kMinute; };
    drive.run(50 * kMinute, kSecond);
    const std::vector<Millis>& daily = drive.checks["daily"];
    const auto firstLive = std::find_if(daily.begin(), daily.end(), [](Millis t) { return t >= kMonday + 20 * kHour + 10 * kMinute; });
    ASSERT_NE(firstLive, daily.end());
    // Within a Habit the interval is about 40 s, so with 1 s steps the live start is seen within
    // 41 s.
    EXPECT_LE(*firstLive - (kMonday + 20 * kHour + 10 * kMinute), 41 * kSecond);
    EXPECT_EQ(scheduler.classOf("daily"), CheckClass::Live);
    EXPECT_TRUE(scheduler.history().liveNow("daily"));

    // historyVersion rises with every change to the history, and the live start just recorded
    // makes it above 0.
    const std::uint64_t version = scheduler.historyVersion();
    EXPECT_GT(version, 0u);
    scheduler.removeUser("never");
    // Removing a user without broadcasts leaves the version as it was; removing one with
    // broadcasts drops them and raises it.
    EXPECT_EQ(scheduler.historyVersion(), version) << "nothing of its history to forget";
    scheduler.removeUser("daily");
    EXPECT_TRUE(scheduler.history().of("daily").empty());
    EXPECT_GT(scheduler.historyVersion(), version);
}

} // namespace
