#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "schedule/BroadcastHistory.h"
#include "schedule/Clock.h"
#include "schedule/WatchHours.h"

namespace qingtong::schedule {

struct ScheduleSettings {
    double requestsPerSecond = 1.5;  // the budget's configured rate: sets the default below
    // Every user is checked at least this often as far as the budget allows; 0: the time a
    // round-robin sweep of the list at the budget takes, at most kDefaultMaxCheckCap (and
    // at least kShortestMaxCheck). No class is checked less often than that.
    int maxCheckMinutes = 0;
    Millis liveInterval = 3 * kMinute;     // a live user: its end and a new room are noticed
    Millis habitInterval = 40 * kSecond;   // near the time of day (or week) it usually goes live
    Millis habitLead = 30 * kMinute;       // how long before a habitual start that begins
    Millis habitTrail = 30 * kMinute;      // and how long after
    Millis recentFor = 2 * kWeek;          // seen live within this: checked twice as often
};

inline constexpr Millis kDefaultMaxCheckCap = 30 * kMinute;
// The default maxCheck of a short list is never below this.
inline constexpr Millis kShortestMaxCheck = 5 * kSecond;

// What a check of one user found.
enum class CheckResult {
    Live,
    NotLive,
    Failed,   // no usable answer: the user is asked again at its next turn
};

// Why a user is asked when it is: the first of these that applies.
enum class CheckClass {
    OutsideHours,  // never asked
    New,           // added and never checked: before everyone else
    Live,          // live now
    Habit,         // near a time it usually goes live
    Recent,        // seen live in the last recentFor
    Quiet,         // the rest: every maxCheck
};

// Picks the next user to ask the service about. Newly added users come first; then users
// live now and users near a habitual start, each when its short interval is up; then the
// rest, the most overdue for its interval first, those seen live lately twice as often as
// those not (when the budget can not keep up, both intervals stretch by the same factor). Users
// outside their watch hours are never picked. Learns habits from the broadcast history,
// which it keeps up to date from the checks. Thread-safe; time comes from the clock.
class Scheduler {
public:
    Scheduler(const Clock& clock, ScheduleSettings settings = {}, BroadcastHistory history = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Makes the scheduler's users those of the list: users it lacks are added (as new when
    // `asNew`, else as overdue in their class, which suits a start-up: live and habitual users
    // go before the rest), users the list lacks are dropped with their history.
    void setUsers(const std::vector<Text>& users, bool asNew);
    // A user added to the list now: checked before everyone else.
    void addUser(const Text& user);
    void removeUser(const Text& user);
    // Kept for the user id also while it is not (or no longer) in the list, so settings read
    // before the list apply once the user comes.
    void setWatchHours(const Text& user, std::optional<WatchHours> hours);

    // The user to ask now, or nullopt when no user is due. The user is then "in flight" and
    // not handed out again until checked() is told of its result.
    std::optional<Text> next();
    // When the next user becomes due (now when one is); for a caller that waits.
    Millis nextDue();
    void checked(const Text& user, CheckResult result);
    // Asks about the user before everyone else but new users, once: its recording ended,
    // and a broadcast that goes on in a new room is to be found at once.
    void checkSoon(const Text& user);

    // How long ago the least recently checked user inside its watch hours was checked (for a
    // new user: added); 0 without such users.
    Millis oldestCheckAge();
    CheckClass classOf(const Text& user);
    Millis maxCheck() const;
    BroadcastHistory history() const;
    // Grows with every change of the history, so a caller saves it only when it changed.
    std::uint64_t historyVersion() const;
    std::size_t userCount() const;

private:
    struct User;
    struct Habit;
    using Key = std::pair<Millis, std::uint64_t>;

    void refreshAll(Millis now);
    void place(User& user, Millis now);
    void unqueue(User& user);
    CheckClass classify(User& user, Millis now, int offset) const;
    bool nearHabit(User& user, Millis now, int offset) const;
    void rebuildHabit(User& user) const;
    Millis intervalOf(CheckClass cls) const;
    User* find(const Text& user);
    void addLocked(const Text& user, bool asNew, Millis now);

    const Clock& m_clock;
    ScheduleSettings m_settings;
    mutable std::mutex m_mutex;
    BroadcastHistory m_history;
    std::unordered_map<Text, std::unique_ptr<User>> m_users;
    std::unordered_map<Text, WatchHours> m_watchHours;
    // Queued users by due time: new (and checkSoon), short interval (live, habit), recent,
    // quiet. The first two go first; between the last two the more overdue for its interval
    // goes first, so when the budget can not keep every interval both stretch alike.
    static constexpr int kQueues = 4;
    std::set<std::pair<Key, User*>> m_queues[kQueues];
    std::uint64_t m_sequence = 0;
    std::uint64_t m_historyVersion = 0;
    Millis m_refreshedAt = 0;
};

} // namespace qingtong::schedule
