/*
 * Tests RequestBudget, which grants query starts at a set rate with random jitter, caps how many
 * queries run at once, lowers the rate on refusals and raises it again after quiet spells. Every
 * call passes the time explicitly: tryStart(now) asks for a start, and finished(time, Outcome) or
 * unused() gives the grant back, so the budget needs no clock of its own. A Grant carries granted,
 * retryAt (0 meaning only a query's end makes room) and an event that reports a rate change.
 */
#include "schedule/RequestBudget.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

using namespace qingtong::schedule;

namespace {

constexpr Millis kStart = 1'700'000'000'000;

// Asks for starts as fast as the budget grants them for `span`, each query answered after
// `latency`; returns the start times.
std::vector<Millis> saturate(RequestBudget& budget, Millis from, Millis span, Millis latency = 200)
{
    std::vector<Millis> starts;
    std::deque<Millis> running;  // end times
    Millis now = from;
    while (now < from + span) {
        // Ends that are due are reported before asking, so a slot freed at `now` can be used at
        // `now`.
        while (!running.empty() && running.front() <= now) {
            budget.finished(running.front(), Outcome::Answered);
            running.pop_front();
        }
        const RequestBudget::Grant grant = budget.tryStart(now);
        if (grant.granted) {
            starts.push_back(now);
            running.push_back(now + latency);
            continue;
        }
        // When refused, time jumps to retryAt or to the next query end, whichever comes first, but
        // always at least 1 ms ahead so the loop cannot stall on a retryAt in the past.
        Millis next = grant.retryAt != 0 ? grant.retryAt : now + 1;
        if (!running.empty())
            next = std::min(next, running.front());
        now = std::max(now + 1, next);
    }
    // Queries still running at the end of the span are finished so that nothing is left in flight.
    for (Millis end : running)
        budget.finished(end, Outcome::Answered);
    return starts;
}

// The most starts in any window of `window`.
std::size_t busiestWindow(const std::vector<Millis>& starts, Millis window)
{
    std::size_t most = 0;
    std::size_t first = 0;
    // A sliding window over sorted starts. For example, starts 0, 400, 900 and 1200 with a window
    // of 1000: at 1200, first moves past 0 because 1200 - 0 >= 1000, which leaves 3 starts.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        while (starts[i] - starts[first] >= window)
            ++first;
        most = std::max(most, i - first + 1);
    }
    return most;
}

TEST(RequestBudgetTest, NeverFasterThanTheRateAndNotLikeAClock)
{
    for (const double rate : {0.5, 1.5, 4.0}) {
        RequestBudget budget({.requestsPerSecond = rate});
        const std::vector<Millis> starts = saturate(budget, kStart, kHour);
        const double perSecond = static_cast<double>(starts.size()) / 3600.0;
        // Over an hour the mean rate must sit no more than 0.1% above and no more than 5% below
        // the set rate.
        EXPECT_LE(perSecond, rate * 1.001) << rate;
        EXPECT_GE(perSecond, rate * 0.95) << rate;
        // Within any window: the rate's share plus what a slow stretch saved up.
        for (const Millis window : {10 * kSecond, kMinute})
            EXPECT_LE(busiestWindow(starts, window), static_cast<std::size_t>(rate * window / 1000.0 + 2)) << rate;
        std::set<Millis> gaps;
        for (std::size_t i = 1; i < starts.size(); ++i)
            gaps.insert(starts[i] - starts[i - 1]);
        // With jitter the gaps between starts vary, so fixed ticks would show only one or two
        // distinct gaps.
        EXPECT_GT(gaps.size(), 20u) << "the gaps tick like a clock at " << rate;
    }
}

TEST(RequestBudgetTest, HoldsAtMostMaxInFlight)
{
    // At 1000 per second with a burst of 10 and tries 10 ms apart, neither rate nor burst is the
    // limit, which leaves only maxInFlight 4 to refuse starts.
    RequestBudget budget({.requestsPerSecond = 1000, .jitter = 0, .maxInFlight = 4, .burst = 10});
    Millis now = kStart;
    int granted = 0;
    for (int i = 0; i < 20; ++i, now += 10)
        granted += budget.tryStart(now).granted ? 1 : 0;
    EXPECT_EQ(granted, 4);
    const RequestBudget::Grant full = budget.tryStart(now);
    EXPECT_FALSE(full.granted);
    EXPECT_EQ(full.retryAt, 0) << "only a query's end makes room";
    // An end of any outcome, a failure included, frees a slot, and the new start brings the count
    // back to 4.
    budget.finished(now, Outcome::Failed);
    EXPECT_TRUE(budget.tryStart(now + 10).granted);
    EXPECT_EQ(budget.inFlight(), 4);
}

TEST(RequestBudgetTest, RefusalsHalveOnceASpellAndQuietDoublesBack)
{
    BudgetSettings settings;
    settings.requestsPerSecond = 2;
    settings.minRequestsPerSecond = 0.25;
    settings.halvingGap = 30 * kSecond;
    settings.quietSpell = 10 * kMinute;
    settings.ceilingHold = 0;  // climbs all the way back
    RequestBudget budget(settings);
    Millis now = kStart;

    ASSERT_TRUE(budget.tryStart(now).granted);
    // The first refusal halves 2 to 1 and opens a spell (Throttled).
    EXPECT_EQ(budget.finished(now, Outcome::Refused), BudgetEvent::Throttled);
    EXPECT_TRUE(budget.throttled());
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 1);
    // Refusals of queries already under way halve nothing more.
    EXPECT_EQ(budget.finished(now + 5 * kSecond, Outcome::Refused), BudgetEvent::None);
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 1);
    // Refusals that go on halve again, down to the floor.
    EXPECT_EQ(budget.finished(now + 40 * kSecond, Outcome::Refused), BudgetEvent::Slowed);
    EXPECT_EQ(budget.finished(now + 80 * kSecond, Outcome::Refused), BudgetEvent::Slowed);
    EXPECT_EQ(budget.finished(now + 120 * kSecond, Outcome::Refused), BudgetEvent::Slowed);
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 0.25);
    // Nothing saved up goes out at once after a refusal: the next start waits a full gap.
    const RequestBudget::Grant held = budget.tryStart(now + 121 * kSecond);
    EXPECT_FALSE(held.granted);
    // At 0.25 per second a full gap is 4 s, so after the refusal at 120 s no start comes before
    // 124 s.
    EXPECT_GE(held.retryAt, now + 124 * kSecond);
    // However many halvings there were, they all belong to one spell.
    EXPECT_EQ(budget.spells(), 1);

    // Each quiet spell doubles: 0.5, 1, then 2 is the configured rate again.
    now += 120 * kSecond;
    std::vector<BudgetEvent> events;
    // One start a minute for 40 minutes. Each quietSpell of 10 minutes doubles the rate: 0.25 to
    // 0.5 (Raised), 0.5 to 1 (Raised), 1 to 2 (Restored, since 2 is the configured rate and
    // ceilingHold 0 sets no lower ceiling).
    for (Millis t = now; t <= now + 40 * kMinute; t += kMinute) {
        const BudgetEvent event = budget.tryStart(t).event;
        if (event != BudgetEvent::None)
            events.push_back(event);
        if (budget.inFlight() > 0)
            budget.finished(t, Outcome::Answered);
    }
    EXPECT_EQ(events, (std::vector<BudgetEvent>{BudgetEvent::Raised, BudgetEvent::Raised, BudgetEvent::Restored}));
    EXPECT_FALSE(budget.throttled());
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 2);

    // A new refusal is a new spell.
    ASSERT_TRUE(budget.tryStart(now + 50 * kMinute).granted);
    // The spell ended with Restored, so this refusal opens spell 2.
    EXPECT_EQ(budget.finished(now + 50 * kMinute, Outcome::Refused), BudgetEvent::Throttled);
    EXPECT_EQ(budget.spells(), 2);
}

TEST(RequestBudgetTest, ARefusedRateIsNotTriedAgainForHours)
{
    BudgetSettings settings;
    settings.requestsPerSecond = 4;
    settings.quietSpell = 10 * kMinute;
    settings.ceilingHold = 6 * kHour;
    RequestBudget budget(settings);
    auto quietUntil = [&](Millis from, Millis to) {
        for (Millis t = from; t < to; t += kMinute)
            budget.tryStart(t), budget.finished(t, Outcome::Answered);
    };
    ASSERT_TRUE(budget.tryStart(kStart).granted);
    // A refusal at 4 sets a ceiling of 3/4 × 4 = 3 for the climb back: halved to 2, then doubled
    // but held at 3.
    budget.finished(kStart, Outcome::Refused);  // refused at 4: climbs back to 3 at most
    quietUntil(kStart, kStart + kHour);
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 3);
    // Refused again at 3, after the climb: 3/4 of that is the new ceiling.
    ASSERT_TRUE(budget.tryStart(kStart + kHour).granted);
    budget.finished(kStart + kHour, Outcome::Refused);
    quietUntil(kStart + kHour, kStart + 6 * kHour);
    // Refused again at 3, the ceiling becomes 3/4 × 3 = 2.25. This still counts as the first
    // spell, since the rate never got back to 4.
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 2.25);
    EXPECT_TRUE(budget.throttled());
    EXPECT_EQ(budget.spells(), 1);
    // By nine hours in, past the six-hour ceilingHold after either refusal, quiet spells raise the
    // rate all the way to 4.
    quietUntil(kStart + 6 * kHour, kStart + 9 * kHour);
    EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 4);
    EXPECT_FALSE(budget.throttled());
}

TEST(RequestBudgetTest, AnUnusedGrantComesBack)
{
    RequestBudget budget({.requestsPerSecond = 1, .jitter = 0, .maxInFlight = 1, .burst = 1});
    ASSERT_TRUE(budget.tryStart(kStart).granted);
    // unused() takes back both the in-flight slot and the share of the rate, so with rate 1 and
    // burst 1 one more start fits at +1 ms, but a second does not.
    budget.unused();
    EXPECT_EQ(budget.inFlight(), 0);
    EXPECT_TRUE(budget.tryStart(kStart + 1).granted) << "the unused share is there again";
    EXPECT_FALSE(budget.tryStart(kStart + 2).granted);
}

TEST(RequestBudgetTest, NonsenseSettingsGiveAWorkingBudget)
{
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // A rate of zero, below zero, NaN or infinite falls back to 1.5, and jitter 5 with
        // maxInFlight 0 must still give a budget that grants starts.
        RequestBudget budget({.requestsPerSecond = rate, .jitter = 5, .maxInFlight = 0});
        EXPECT_DOUBLE_EQ(budget.requestsPerSecond(), 1.5) << rate;
        const std::vector<Millis> starts = saturate(budget, kStart, kMinute);
        EXPECT_GT(starts.size(), 60u) << rate;
        // A minute at 1.5 per second is about 90 starts; the range allows for jitter and a little
        // saved up.
        EXPECT_LE(starts.size(), 92u) << rate;
    }
}

} // namespace
