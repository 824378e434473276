// Simulates days of watching a long list of users in simulated time and reports how many
// seconds of each broadcast's start are missed, how many requests go out and how often the
// service blocks, for the round-robin pace (one row, then 0.5 s, a 5 s pause per sweep) and
// for the scheduler with its request budget.
//
//   bench_schedule [--users N] [--days D] [--rate R] [--seed S]
//
// The world: 10 % of the users go live on most days at a habitual local time ± 20 minutes,
// 5 % on about every other day at a random time, the rest never. Each answer takes 100 to
// 250 ms. The fake service blocks (every answer 444 for 10 minutes) when it sees more than
// 2 requests a second over any 60 s. Each run lasts twice D days: the scheduler learns its
// history in the first D days; figures are given for both halves.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/RequestBudget.h"
#include "schedule/Scheduler.h"

using namespace qingtong::schedule;

namespace {

constexpr int kOffset = 480;                      // the users' and the program's time zone
constexpr Millis kStart = 1'765'728'000'000;      // a Monday 00:00 there

enum class Kind { Habitual, Random, Never };

struct Show {
    Millis start = 0;
    Millis end = 0;
    Millis detected = -1;  // when the first answer saying "live" arrived; -1: never
};

struct Streamer {
    std::string id;
    Kind kind = Kind::Never;
    std::vector<Show> shows;

    // The broadcast going on at `t`, if any.
    Show* showAt(Millis t)
    {
        for (Show& show : shows)
            if (show.start <= t && t < show.end)
                return &show;
        return nullptr;
    }
};

std::vector<Streamer> makeWorld(int users, int days, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Streamer> world(static_cast<std::size_t>(users));
    for (int i = 0; i < users; ++i) {
        Streamer& s = world[static_cast<std::size_t>(i)];
        s.id = "u" + std::to_string(i);
        const double pick = unit(random);
        s.kind = pick < 0.10 ? Kind::Habitual : pick < 0.15 ? Kind::Random : Kind::Never;
        // Most habits are in the evening.
        const double habit = unit(random) < 0.6 ? 18 * 60 + unit(random) * 6 * 60 : unit(random) * 24 * 60;
        for (int day = 0; day < days; ++day) {
            const Millis midnight = kStart + day * kDay;  // local midnight
            Millis start = 0;
            Millis length = 0;
            if (s.kind == Kind::Habitual && unit(random) < 0.85) {
                start = midnight + static_cast<Millis>((habit + (unit(random) * 40 - 20)) * kMinute);
                length = static_cast<Millis>((60 + unit(random) * 120) * kMinute);
            } else if (s.kind == Kind::Random && unit(random) < 0.5) {
                start = midnight + static_cast<Millis>(unit(random) * kDay);
                length = static_cast<Millis>((30 + unit(random) * 150) * kMinute);
            } else {
                continue;
            }
            if (!s.shows.empty() && start < s.shows.back().end + 10 * kMinute)
                continue;  // still live from the day before
            s.shows.push_back({start, start + length});
        }
    }
    return world;
}

// The service's view of the requests: blocks an address for 10 minutes when more than 120
// requests arrive within any 60 s.
struct FakeService {
    std::deque<Millis> window;
    Millis blockedUntil = 0;
    int spells = 0;
    long long requests = 0;
    long long refused = 0;
    std::vector<long long> requestsPerDay;

    // True when the request is answered, false when it gets 444.
    bool request(Millis t)
    {
        ++requests;
        const auto day = static_cast<std::size_t>((t - kStart) / kDay);
        if (day >= requestsPerDay.size())
            requestsPerDay.resize(day + 1);
        ++requestsPerDay[day];
        while (!window.empty() && window.front() <= t - kMinute)
            window.pop_front();
        window.push_back(t);
        if (t >= blockedUntil && window.size() > 120) {
            blockedUntil = t + 10 * kMinute;
            ++spells;
        }
        if (t < blockedUntil) {
            ++refused;
            return false;
        }
        return true;
    }
};

struct Latency {
    std::mt19937_64 random;
    std::uniform_int_distribution<Millis> spread{100, 250};
    Millis next() { return spread(random); }
};

// Figures of one half of a run.
struct Figures {
    std::vector<double> habitual, randomly;  // seconds missed per broadcast
    double requestsPerDay = 0;
    int spells = 0;
    double longestGapMinutes = 0;  // the longest time any user went unchecked
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Collects what happened in [from, to): missed seconds of broadcasts that began then.
Figures collect(const std::vector<Streamer>& world, const FakeService& service, const std::vector<int>& spellDays,
                const std::vector<std::vector<Millis>>& checks, Millis from, Millis to)
{
    Figures f;
    for (const Streamer& s : world) {
        for (const Show& show : s.shows) {
            if (show.start < from || show.start >= to)
                continue;
            const double missed = static_cast<double>((show.detected < 0 ? show.end : show.detected) - show.start) / 1000.0;
            (s.kind == Kind::Habitual ? f.habitual : f.randomly).push_back(missed);
        }
    }
    const auto firstDay = static_cast<std::size_t>((from - kStart) / kDay);
    const auto lastDay = static_cast<std::size_t>((to - kStart) / kDay);
    long long requests = 0;
    for (std::size_t d = firstDay; d < lastDay && d < service.requestsPerDay.size(); ++d)
        requests += service.requestsPerDay[d];
    f.requestsPerDay = static_cast<double>(requests) / static_cast<double>(lastDay - firstDay);
    for (int day : spellDays)
        if (day >= static_cast<int>(firstDay) && day < static_cast<int>(lastDay))
            ++f.spells;
    Millis longest = 0;
    for (const std::vector<Millis>& times : checks) {
        Millis last = from;
        for (Millis t : times) {
            if (t < from || t >= to)
                continue;
            longest = std::max(longest, t - last);
            last = t;
        }
        longest = std::max(longest, to - last);
    }
    f.longestGapMinutes = static_cast<double>(longest) / kMinute;
    return f;
}

struct Run {
    std::string name;
    Figures first, second;
    double rate = 0;  // requests a second over the whole run
};

// Today's monitor: one user after the other, 0.5 s after each answer, 5 s after each sweep; a
// user found live costs a room query at once.
Run roundRobin(std::vector<Streamer> world, int days, Millis rowPause, std::uint64_t seed)
{
    FakeService service;
    Latency latency{std::mt19937_64(seed)};
    std::vector<bool> knownLive(world.size());
    std::vector<std::vector<Millis>> checks(world.size());
    std::vector<int> spellDays;
    const Millis end = kStart + 2 * days * kDay;
    Millis t = kStart;
    while (t < end) {
        for (std::size_t i = 0; i < world.size() && t < end; ++i) {
            const int spellsBefore = service.spells;
            const bool answered = service.request(t);
            const Millis answerAt = t + latency.next();
            checks[i].push_back(t);
            if (answered) {
                Show* show = world[i].showAt(t);
                if (show && show->detected < 0)
                    show->detected = answerAt;
                if (show && !knownLive[i])
                    service.request(answerAt), t += latency.next();
                knownLive[i] = show != nullptr;
            }
            if (service.spells != spellsBefore)
                spellDays.push_back(static_cast<int>((t - kStart) / kDay));
            t = answerAt + rowPause;
        }
        t += 5 * kSecond;
    }
    Run run;
    run.name = "round-robin, " + std::to_string(rowPause) + " ms a row";
    run.first = collect(world, service, spellDays, checks, kStart, kStart + days * kDay);
    run.second = collect(world, service, spellDays, checks, kStart + days * kDay, end);
    run.rate = static_cast<double>(service.requests) / (2.0 * days * 86400);
    return run;
}

// The scheduler and its budget, up to 4 queries at a time; a user found live costs a room
// query, which takes its turn in the budget before the next check.
Run scheduled(std::vector<Streamer> world, int days, double rate, std::uint64_t seed)
{
    SimulatedClock clock(kStart, kOffset);
    BudgetSettings budgetSettings;
    budgetSettings.requestsPerSecond = rate;
    RequestBudget budget(budgetSettings, seed);
    ScheduleSettings settings;
    settings.requestsPerSecond = rate;
    Scheduler scheduler(clock, settings);
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < world.size(); ++i)
        ids.push_back(world[i].id), index[world[i].id] = i;
    scheduler.setUsers(ids, false);

    FakeService service;
    Latency latency{std::mt19937_64(seed + 1)};
    std::vector<std::vector<Millis>> checks(world.size());
    std::vector<int> spellDays;
    struct Pending {
        Millis end;
        long long user;  // -1: a room query
        Millis sent;
        bool answered;
        bool operator>(const Pending& o) const { return end > o.end; }
    };
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> running;
    int roomQueries = 0;
    const Millis end = kStart + 2 * days * kDay;
    Millis now = kStart;
    while (now < end) {
        clock.set(now);
        while (!running.empty() && running.top().end <= now) {
            const Pending p = running.top();
            running.pop();
            clock.set(p.end);
            const Outcome outcome = p.answered ? Outcome::Answered : Outcome::Refused;
            if (p.user >= 0) {
                Streamer& s = world[static_cast<std::size_t>(p.user)];
                CheckResult result = CheckResult::Failed;
                if (p.answered) {
                    Show* show = s.showAt(p.sent);
                    if (show && show->detected < 0) {
                        show->detected = p.end;
                        ++roomQueries;
                    }
                    result = show ? CheckResult::Live : CheckResult::NotLive;
                }
                scheduler.checked(s.id, result);
            }
            budget.finished(p.end, outcome);
            clock.set(now);
        }
        Millis retryAt = 0;
        bool waiting = false;  // something is due, the budget holds it back
        for (;;) {
            if (roomQueries == 0 && scheduler.nextDue() > now)
                break;
            const RequestBudget::Grant grant = budget.tryStart(now);
            if (grant.event != BudgetEvent::None && std::getenv("SCHEDULE_TRACE"))
                std::fprintf(stderr, "%.3f h: budget event %d, rate %.3f\n", static_cast<double>(now - kStart) / kHour,
                             static_cast<int>(grant.event), budget.requestsPerSecond());
            if (!grant.granted) {
                retryAt = grant.retryAt;
                waiting = true;
                break;
            }
            long long user = -1;
            if (roomQueries > 0) {
                --roomQueries;
            } else {
                const std::optional<std::string> next = scheduler.next();
                if (!next) {
                    budget.unused();
                    break;
                }
                user = static_cast<long long>(index[*next]);
                checks[static_cast<std::size_t>(user)].push_back(now);
            }
            const int spellsBefore = service.spells;
            const bool answered = service.request(now);
            if (service.spells != spellsBefore)
                spellDays.push_back(static_cast<int>((now - kStart) / kDay));
            running.push({now + latency.next(), user, now, answered});
        }
        // The next moment anything can change: an answer, the budget's next start, a user due.
        Millis next = end;
        if (waiting && retryAt > now)
            next = retryAt;
        else if (!waiting)
            next = scheduler.nextDue();
        if (!running.empty())
            next = std::min(next, running.top().end);
        now = std::max(now + 1, next);
    }
    Run run;
    run.name = "scheduler, budget " + std::to_string(rate).substr(0, 4) + "/s";
    run.first = collect(world, service, spellDays, checks, kStart, kStart + days * kDay);
    run.second = collect(world, service, spellDays, checks, kStart + days * kDay, end);
    run.rate = static_cast<double>(service.requests) / (2.0 * days * 86400);
    return run;
}

void printRow(const std::string& name, const Figures& f)
{
    std::printf("| %-38s | %6.0f | %6.0f | %6.0f | %6.0f | %8.0f | %3d | %5.1f |\n", name.c_str(),
                percentile(f.habitual, 0.5), percentile(f.habitual, 0.95), percentile(f.randomly, 0.5),
                percentile(f.randomly, 0.95), f.requestsPerDay, f.spells, f.longestGapMinutes);
}

} // namespace

int main(int argc, char** argv)
{
    int users = 2000;
    int days = 7;
    double rate = 1.5;
    std::uint64_t seed = 23;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--users"))
            users = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--days"))
            days = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rate"))
            rate = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const std::vector<Streamer> world = makeWorld(users, 2 * days, seed);
    std::printf("%d users, %d + %d simulated days, seed %llu\n\n", users, days, days,
                static_cast<unsigned long long>(seed));
    std::printf("| %-38s | hab p50 | hab p95 | rnd p50 | rnd p95 | requests/day | blocks | longest unchecked (min) |\n", "");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");

    std::vector<Run> runs;
    runs.push_back(roundRobin(world, days, 500, seed));
    runs.push_back(scheduled(world, days, rate, seed));
    // The same number of requests a second as round-robin made.
    runs.push_back(scheduled(world, days, runs[0].rate, seed));
    // A budget set too high on purpose, against round-robin at a pace that trips the service.
    runs.push_back(scheduled(world, days, 3.0, seed));
    runs.push_back(roundRobin(world, days, 200, seed));
    for (const Run& run : runs) {
        printRow(run.name + " (days " + std::to_string(days + 1) + "-" + std::to_string(2 * days) + ")", run.second);
        printRow(run.name + " (days 1-" + std::to_string(days) + ")", run.first);
    }
    std::printf("\nround-robin made %.3f requests a second; broadcasts: %zu habitual and %zu random in days 1-%d, "
                "%zu and %zu in days %d-%d\n",
                runs[0].rate, runs[0].first.habitual.size(), runs[0].first.randomly.size(), days,
                runs[0].second.habitual.size(), runs[0].second.randomly.size(), days + 1, 2 * days);
    return 0;
}
