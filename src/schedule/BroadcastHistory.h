#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "schedule/Clock.h"

namespace qingtong::schedule {

// One broadcast of a user as monitoring saw it.
struct Broadcast {
    Millis start = 0;
    Millis end = 0;           // 0 while it goes on (or when the program ended before it did)
    int utcOffsetMinutes = 0; // local time where it was seen, for its hour and weekday
    bool operator==(const Broadcast&) const = default;
};

// The start and end times of each user's broadcasts, which the scheduler learns habits from.
// Bounded: per user the newest kMaxPerUser broadcasts of the last kKeepFor. Not thread-safe;
// its owner guards it.
class BroadcastHistory {
public:
    static constexpr std::size_t kMaxPerUser = 40;
    static constexpr Millis kKeepFor = 8 * kWeek;

    // A broadcast began (a start within an open one is the same broadcast going on).
    void started(const Text& user, Millis when, int utcOffsetMinutes);
    // The user's open broadcast, if any, ended.
    void ended(const Text& user, Millis when);
    // Oldest first; empty for an unknown user.
    const std::vector<Broadcast>& of(const Text& user) const;
    bool liveNow(const Text& user) const;  // the newest broadcast is open
    // The last moment the user was seen live (an open broadcast's start counts); 0 if never.
    Millis lastSeenLive(const Text& user) const;

    void forget(const Text& user);
    void keepOnly(const std::set<Text>& users);
    // Drops broadcasts that ended (or began, when open) before now - kKeepFor.
    void prune(Millis now);
    std::size_t userCount() const { return m_users.size(); }
    std::size_t broadcastCount() const;

    // The file's text, and back. Parsing never fails: lines it can not use are counted in
    // `badLines`, a text that is not a history at all (no header) gives an empty history and
    // `foreign` true.
    std::string text() const;
    struct Parsed;
    static Parsed parse(const std::string& text);

    bool operator==(const BroadcastHistory&) const = default;

private:
    std::map<Text, std::vector<Broadcast>> m_users;
};

struct BroadcastHistory::Parsed {
    BroadcastHistory history;
    bool foreign = false;
    int badLines = 0;
};

// The history file beside userList.txt.
inline constexpr const char* kHistoryFileName = "broadcastHistory.txt";
Text historyPath(const Text& runDirectory);

// What loading the file found.
struct HistoryLoad {
    enum class State { Missing, Read, Unreadable, Foreign };
    State state = State::Missing;
    int badLines = 0;
    std::string why;  // Unreadable, Foreign: in words for the log
};
// Reads the file into `history` (emptied first), pruned to `now`. Never fails on its content.
HistoryLoad loadHistory(const Text& path, BroadcastHistory& history, Millis now);
// Replaces the file atomically. A file there that is not a history (another program's, or
// damaged beyond a line) is first kept as path + ".unreadable", so nothing of it is lost.
bool saveHistory(const Text& path, const BroadcastHistory& history);

} // namespace qingtong::schedule
