/*
 * Keeps each listed user in one of four ordered sets keyed by due time and a per-user sequence
 * number, and hands out the head of the most urgent due set. place() takes a user out of its set,
 * classifies it and reinserts it with a new key. next() takes a user out and marks it in flight;
 * checked() records the result in the broadcast history and places the user again. refreshAll()
 * re-places everyone at most once a minute. Public methods take the one mutex; the private helpers
 * run under it.
 */
#include "schedule/Scheduler.h"

#include <algorithm>
#include <cmath>

namespace qingtong::schedule {

// When and how a user went live in the past, sorted for counting the starts near a moment.
struct Scheduler::Habit {
    // False until rebuildHabit() fills the fields from the history; checked() clears it when a
    // broadcast starts or ends.
    bool built = false;
    std::vector<int> dayMinutes;   // local minute of the day of each start
    std::vector<int> weekMinutes;  // local minute of the week of each start
    Millis firstStart = 0;
    Millis lastStart = 0;
    Millis lastSeenLive = 0;
};

struct Scheduler::User {
    Text id;
    Millis addedAt = 0;
    Millis lastAttempt = 0;  // the last query's end, answered or not
    Millis lastCheck = 0;    // the last answered query; 0: none yet
    bool fresh = false;      // added and not yet checked
    bool live = false;
    bool inFlight = false;
    std::optional<WatchHours> hours;
    int tier = -1;           // queue it is in; -1: none
    // Due time, then m_sequence as a tie-breaker that keeps keys unique and orders equal due times
    // by when users were added. Must not change while queued, since unqueue() erases by the exact
    // key.
    Key key{};
    Habit habit;
};

namespace {

// Starts in the circular range [from, from + length) of a sorted list of minutes modulo `period`.
int countInRange(const std::vector<int>& sorted, int from, int length, int period)
{
    // A negative start wraps: -30 in a day becomes 1410.
    from = ((from % period) + period) % period;
    const int to = from + length;
    auto count = [&](int a, int b) {
        return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), b)
                                - std::lower_bound(sorted.begin(), sorted.end(), a));
    };
    if (to <= period)
        return count(from, to);
    // Example: from 1410, length 61, period 1440 counts [1410, 1440) and [0, 31).
    return count(from, period) + count(0, to - period);
}

} // namespace

Scheduler::Scheduler(const Clock& clock, ScheduleSettings settings, BroadcastHistory history)
    : m_clock(clock), m_settings(settings), m_history(std::move(history))
{
    if (!std::isfinite(m_settings.requestsPerSecond) || m_settings.requestsPerSecond <= 0)
        m_settings.requestsPerSecond = 1.5;
    m_settings.maxCheckMinutes = std::max(0, m_settings.maxCheckMinutes);
}

Scheduler::~Scheduler() = default;

Millis Scheduler::maxCheck() const
{
    if (m_settings.maxCheckMinutes > 0)
        return m_settings.maxCheckMinutes * kMinute;
    // Example: 600 users at 1.5 per second take 400 s; 3000 users take 2000 s and are capped at 30
    // min; an empty list gives 0 and is raised to 5 s.
    const double sweep = static_cast<double>(m_users.size()) / m_settings.requestsPerSecond * 1000.0;
    return std::clamp(static_cast<Millis>(sweep), kShortestMaxCheck, kDefaultMaxCheckCap);
}

Millis Scheduler::intervalOf(CheckClass cls) const
{
    switch (cls) {
    case CheckClass::Live:
        return std::min(m_settings.liveInterval, maxCheck());
    case CheckClass::Habit:
        return std::min(m_settings.habitInterval, maxCheck());
    case CheckClass::Recent:
        return maxCheck() / 2;
    default:
        return maxCheck();
    }
}

Scheduler::User* Scheduler::find(const Text& user)
{
    const auto found = m_users.find(user);
    return found == m_users.end() ? nullptr : found->second.get();
}

void Scheduler::rebuildHabit(User& user) const
{
    Habit& habit = user.habit;
    habit = Habit();
    habit.built = true;
    for (const Broadcast& b : m_history.of(user.id)) {
        // Each start is placed by the offset recorded with it, not the current one.
        habit.dayMinutes.push_back(minuteOfDay(b.start, b.utcOffsetMinutes));
        habit.weekMinutes.push_back(minuteOfWeek(b.start, b.utcOffsetMinutes));
        if (habit.firstStart == 0)
            habit.firstStart = b.start;
        habit.lastStart = std::max(habit.lastStart, b.start);
    }
    std::sort(habit.dayMinutes.begin(), habit.dayMinutes.end());
    std::sort(habit.weekMinutes.begin(), habit.weekMinutes.end());
    habit.lastSeenLive = m_history.lastSeenLive(user.id);
}

bool Scheduler::nearHabit(User& user, Millis now, int offset) const
{
    if (!user.habit.built)
        rebuildHabit(user);
    const Habit& habit = user.habit;
    if (habit.dayMinutes.size() < 2)
        return false;
    // A start a little while ago was this window's broadcast: no need to watch for it.
    if (now - habit.lastStart < m_settings.habitLead + m_settings.habitTrail)
        return false;
    const int lead = static_cast<int>(m_settings.habitLead / kMinute);
    const int trail = static_cast<int>(m_settings.habitTrail / kMinute);
    // A start at minute s makes [s - lead, s + trail] a window: now is in it when s lies in
    // [now - trail, now + lead].
    const int length = lead + trail + 1;
    // Days the history spans, at least one; the number of matching starts needed grows with it.
    const double days = std::max<double>(1, std::ceil(static_cast<double>(now - habit.firstStart) / kDay));
    // Example: lead and trail of 30 min make a 61-minute window; over a 20-day history, where
    // kKeepFor covers it, 5 starts near this minute of the day make a habit.
    const int daily = countInRange(habit.dayMinutes, minuteOfDay(now, offset) - trail, length, 1440);
    // Most days near this time of day ...
    if (daily >= 2 && daily >= 0.25 * std::min(days, static_cast<double>(BroadcastHistory::kKeepFor / kDay)))
        return true;
    // ... or most weeks near this time of this weekday.
    const double weeks = std::ceil(days / 7);
    // Example: 20 days make 3 weeks, so 2 starts near this minute of the week suffice.
    const int weekly = countInRange(habit.weekMinutes, minuteOfWeek(now, offset) - trail, length, 7 * 1440);
    return weekly >= 2 && weekly >= 0.5 * std::min(weeks, static_cast<double>(BroadcastHistory::kKeepFor / kWeek));
}

CheckClass Scheduler::classify(User& user, Millis now, int offset) const
{
    // Watch hours overrule everything, and a new user goes first even when live.
    if (user.hours && !user.hours->contains(minuteOfDay(now, offset)))
        return CheckClass::OutsideHours;
    if (user.fresh)
        return CheckClass::New;
    if (user.live)
        return CheckClass::Live;
    if (nearHabit(user, now, offset))
        return CheckClass::Habit;
    if (!user.habit.built)
        rebuildHabit(user);
    if (user.habit.lastSeenLive != 0 && now - user.habit.lastSeenLive < m_settings.recentFor)
        return CheckClass::Recent;
    return CheckClass::Quiet;
}

void Scheduler::unqueue(User& user)
{
    if (user.tier >= 0)
        m_queues[user.tier].erase({user.key, &user});
    user.tier = -1;
}

void Scheduler::place(User& user, Millis now)
{
    unqueue(user);
    // A user being checked stays out of every queue until checked() places it again.
    if (user.inFlight)
        return;
    const CheckClass cls = classify(user, now, m_clock.utcOffsetMinutes(now));
    switch (cls) {
    // Left out of every queue; refreshAll() places it again within a minute, when its hours may
    // have begun.
    case CheckClass::OutsideHours:
        return;
    case CheckClass::New:
        user.tier = 0;
        // Keyed by when it was added, so earlier additions and checkSoon() requests go first.
        user.key = {user.addedAt, user.key.second};
        break;
    case CheckClass::Live:
    case CheckClass::Habit:
        user.tier = 1;
        // lastAttempt is 0 for a user never asked, so a user added as not new is due at once.
        user.key = {user.lastAttempt + intervalOf(cls), user.key.second};
        break;
    default:
        user.tier = cls == CheckClass::Recent ? 2 : 3;
        user.key = {user.lastAttempt + intervalOf(cls), user.key.second};
        break;
    }
    m_queues[user.tier].insert({user.key, &user});
}

void Scheduler::refreshAll(Millis now)
{
    // Classes change with the time of day (watch hours, habits) and with the list's size
    // (the default maxCheck): a look at everyone once a minute.
    if (now - m_refreshedAt < kMinute && now >= m_refreshedAt)
        return;
    // Also re-places after the clock went back; setUsers() forces a pass by zeroing this.
    m_refreshedAt = now;
    for (auto& entry : m_users)
        place(*entry.second, now);
}

void Scheduler::addLocked(const Text& id, bool asNew, Millis now)
{
    // Creates an empty slot; an id already present is left as it is, so a duplicate in the list
    // adds one user.
    auto& slot = m_users[id];
    if (slot)
        return;
    slot = std::make_unique<User>();
    User& user = *slot;
    user.id = id;
    user.addedAt = now;
    user.fresh = asNew;
    user.live = m_history.liveNow(id);
    if (const auto hours = m_watchHours.find(id); hours != m_watchHours.end())
        user.hours = hours->second;
    user.key.second = m_sequence++;
    place(user, now);
}

void Scheduler::setUsers(const std::vector<Text>& users, bool asNew)
{
    std::lock_guard lock(m_mutex);
    const Millis now = m_clock.now();
    const std::set<Text> wanted(users.begin(), users.end());
    for (auto it = m_users.begin(); it != m_users.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        // Unqueued before erasing, so no queue keeps a pointer to the freed user.
        unqueue(*it->second);
        it = m_users.erase(it);
    }
    if (m_history.userCount() > 0) {
        const std::size_t before = m_history.userCount();
        m_history.keepOnly(wanted);
        m_historyVersion += before != m_history.userCount() ? 1 : 0;
    }
    for (const Text& id : users)
        addLocked(id, asNew, now);
    // Forces refreshAll() to place everyone now instead of waiting for the minute.
    m_refreshedAt = 0;
    refreshAll(now);
}

void Scheduler::addUser(const Text& user)
{
    std::lock_guard lock(m_mutex);
    addLocked(user, true, m_clock.now());
}

void Scheduler::removeUser(const Text& id)
{
    std::lock_guard lock(m_mutex);
    if (User* user = find(id)) {
        unqueue(*user);
        m_users.erase(id);
    }
    // History is forgotten even for an id not in the list.
    if (!m_history.of(id).empty()) {
        m_history.forget(id);
        ++m_historyVersion;
    }
}

void Scheduler::setWatchHours(const Text& id, std::optional<WatchHours> hours)
{
    std::lock_guard lock(m_mutex);
    // A whole day is the same as no limit, so it is not stored.
    if (hours && !hours->wholeDay())
        m_watchHours[id] = *hours;
    else
        m_watchHours.erase(id);
    if (User* user = find(id)) {
        user->hours = hours && !hours->wholeDay() ? hours : std::nullopt;
        place(*user, m_clock.now());
    }
}

std::optional<Text> Scheduler::next()
{
    std::lock_guard lock(m_mutex);
    const Millis now = m_clock.now();
    refreshAll(now);
    auto due = [&](int tier) { return !m_queues[tier].empty() && m_queues[tier].begin()->first.first <= now; };
    int tier = due(0) ? 0 : due(1) ? 1 : -1;
    if (tier < 0 && (due(2) || due(3))) {
        // How overdue the head of a queue is for its interval; a queue's users share one.
        auto overdue = [&](int t) {
            const Millis interval = intervalOf(t == 2 ? CheckClass::Recent : CheckClass::Quiet);
            // (now - due + interval) / interval is the time since the head's last attempt over its
            // interval. Example: recent interval 5 min, quiet 10 min; a recent head asked 7 min
            // ago scores 1.4, a quiet one 13 min ago 1.3, so the recent one goes; ties go to
            // recent.
            return static_cast<double>(now - m_queues[t].begin()->first.first + interval) / static_cast<double>(interval);
        };
        tier = !due(3) || (due(2) && overdue(2) >= overdue(3)) ? 2 : 3;
    }
    if (tier < 0)
        return std::nullopt;
    User& user = *m_queues[tier].begin()->second;
    unqueue(user);
    user.inFlight = true;
    return user.id;
}

Millis Scheduler::nextDue()
{
    std::lock_guard lock(m_mutex);
    const Millis now = m_clock.now();
    refreshAll(now);
    // Users outside their hours (and habits) come due at minute boundaries at the latest.
    Millis due = m_refreshedAt + kMinute;
    for (const auto& queue : m_queues)
        if (!queue.empty())
            due = std::min(due, queue.begin()->first.first);
    // Never earlier than now, also for an overdue head.
    return std::max(due, now);
}

void Scheduler::checked(const Text& id, CheckResult result)
{
    std::lock_guard lock(m_mutex);
    const Millis now = m_clock.now();
    User* user = find(id);
    // A user removed while in flight is ignored.
    if (!user)
        return;
    user->inFlight = false;
    // A failed check only moves lastAttempt: a new user stays new and is due again at once, others
    // wait their interval.
    user->lastAttempt = now;
    if (result != CheckResult::Failed) {
        user->fresh = false;
        user->lastCheck = now;
        const bool live = result == CheckResult::Live;
        // A change between live and not live goes into the history with the current offset; the
        // habit is rebuilt at its next use.
        if (live && !user->live)
            m_history.started(id, now, m_clock.utcOffsetMinutes(now));
        else if (!live && user->live)
            m_history.ended(id, now);
        if (live != user->live) {
            user->habit.built = false;
            ++m_historyVersion;
        }
        user->live = live;
    }
    place(*user, now);
}

void Scheduler::checkSoon(const Text& id)
{
    std::lock_guard lock(m_mutex);
    User* user = find(id);
    if (!user || user->inFlight)
        return;
    const Millis now = m_clock.now();
    // Uses the New queue keyed by now, so it goes after new users already waiting; the next
    // answered check clears the flag.
    user->fresh = true;
    user->addedAt = now;
    place(*user, now);
}

Millis Scheduler::oldestCheckAge()
{
    std::lock_guard lock(m_mutex);
    const Millis now = m_clock.now();
    const int minute = minuteOfDay(now, m_clock.utcOffsetMinutes(now));
    Millis oldest = 0;
    for (const auto& entry : m_users) {
        const User& user = *entry.second;
        if (user.hours && !user.hours->contains(minute))
            continue;
        // A user never answered counts from when it was added.
        const Millis since = user.lastCheck != 0 ? user.lastCheck : user.addedAt;
        oldest = std::max(oldest, now - since);
    }
    return oldest;
}

CheckClass Scheduler::classOf(const Text& id)
{
    std::lock_guard lock(m_mutex);
    User* user = find(id);
    if (!user)
        return CheckClass::OutsideHours;
    const Millis now = m_clock.now();
    return classify(*user, now, m_clock.utcOffsetMinutes(now));
}

BroadcastHistory Scheduler::history() const
{
    std::lock_guard lock(m_mutex);
    // Returned by value, so the caller gets a copy taken under the lock.
    return m_history;
}

std::uint64_t Scheduler::historyVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_historyVersion;
}

std::size_t Scheduler::userCount() const
{
    std::lock_guard lock(m_mutex);
    return m_users.size();
}

} // namespace qingtong::schedule
