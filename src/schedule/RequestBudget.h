#pragma once

#include <cstdint>
#include <mutex>
#include <random>

#include "schedule/Clock.h"

namespace qingtong::schedule {

struct BudgetSettings {
    double requestsPerSecond = 1.5;  // the pace all queries to one host share
    double jitter = 0.3;             // each gap is 1/rate times 1 ± this, so requests do not tick
    int maxInFlight = 4;             // queries under way at once
    double burst = 2;                // requests that a slow stretch may save up for later
    double minRequestsPerSecond = 1.0 / 30;  // halving stops here, so the end of a block is seen
    Millis halvingGap = 30 * kSecond;        // refusals closer than this halve only once
    Millis quietSpell = 10 * kMinute;        // without refusals this long, the rate doubles back
    // After refusals the rate climbs back only to 3/4 of the rate that was refused, and only
    // this long without refusals lifts that ceiling again, so a rate set too high does not
    // trip the service over and over.
    Millis ceilingHold = 24 * kHour;
};

// What one call changed in the budget, for the log, the status line and the webhook.
enum class BudgetEvent {
    None,
    Throttled,  // the first refusal of a spell: the rate is halved
    Slowed,     // refusals go on: halved again
    Raised,     // a quiet spell: doubled, still below the configured rate
    Restored,   // back at the configured rate: the spell is over
};

// How a query ended, as far as the budget cares.
enum class Outcome {
    Answered,  // the service answered (whatever it said about the user)
    Refused,   // the service said "you are asking too much"
    Failed,    // no answer for another reason (network): says nothing about the pace
};

// The request budget of one service host: a token bucket at the current rate with jittered
// gaps between starts and a limit on queries in flight, so the host never sees more than
// rate * T + burst requests in any T. Refusals halve the rate; quiet spells double it back.
// Pure: the caller passes the time, waits itself and reports each query's end. Thread-safe.
class RequestBudget {
public:
    explicit RequestBudget(BudgetSettings settings = {}, std::uint64_t seed = 0x9e3779b97f4a7c15ULL);

    struct Grant {
        bool granted = false;
        // Not granted: the earliest moment worth asking again; 0 when only the end of a query
        // under way can make room.
        Millis retryAt = 0;
        BudgetEvent event = BudgetEvent::None;  // a quiet spell ended in a raise meanwhile
    };
    // Takes a start now when the budget allows it; every granted start must be followed by
    // one finished().
    Grant tryStart(Millis now);
    BudgetEvent finished(Millis now, Outcome outcome);
    // A granted start that was not used after all (nothing was due): its share comes back.
    void unused();

    // The budget's rate is below the configured one because the service refused queries.
    bool throttled() const;
    double requestsPerSecond() const;   // the rate now
    double configuredRate() const;
    int inFlight() const;
    int spells() const;                 // throttled spells begun since construction
    // Changes the configured rate (settings window); a throttled budget stays below it.
    void setConfiguredRate(double requestsPerSecond);

private:
    BudgetEvent recover(Millis now);
    void refill(Millis now);
    double ceiling(Millis now) const;

    mutable std::mutex m_mutex;
    BudgetSettings m_settings;
    std::mt19937_64 m_random;
    double m_rate;
    double m_tokens;
    Millis m_refilledAt = 0;
    Millis m_nextStart = 0;
    Millis m_nextStartBefore = 0;  // before the last grant, for unused()
    int m_inFlight = 0;
    bool m_throttled = false;
    int m_spells = 0;
    Millis m_lastRefusal = 0;
    Millis m_lastHalving = 0;
    Millis m_lastChange = 0;
    double m_refusedRate = 0;  // the last rate that was refused after a quiet spell
    bool m_raisedSinceRefusal = false;
};

} // namespace qingtong::schedule
