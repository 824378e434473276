/*
 * Records when each user's broadcasts start and end, keeps each user's list in start order, caps
 * its length, and trims it by age. started and ended are driven by monitoring, and of, liveNow and
 * lastSeenLive are read by the scheduler; an end of 0 marks the open broadcast, and only the
 * newest may be open. text writes one tab-separated line per broadcast in whole seconds, and parse
 * reads it back, counting damaged lines instead of failing. loadHistory and saveHistory wrap both
 * around the file, and a file that is not a history is copied aside before it is overwritten.
 */
#include "schedule/BroadcastHistory.h"

#include <algorithm>
#include <charconv>

#include "platform/files.h"

namespace qingtong::schedule {

namespace {

// The first line must equal this exactly, apart from a trailing CR; anything else makes parse
// report the text as foreign.
constexpr const char* kHeader = "qingtong broadcast history 1";
// A history of the largest lists stays far below this; a bigger file is not ours.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// A user id as the file can hold it: no blanks, line ends or control bytes.
bool storableUser(const Text& user)
{
    if (user.empty() || user.size() > 128)
        return false;
    // Tabs, line ends and blanks are all at or below 0x20, so a stored id can never split a line
    // or a field.
    return std::none_of(user.begin(), user.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
}

bool parseNumber(std::string_view text, long long& value)
{
    const char* end = text.data() + text.size();
    // The whole field must be consumed, so "12x", an empty field and a leading '+' are all
    // refused.
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // The `<=` keeps an empty field after a trailing tab: "u\t1\t2\t" gives four fields with an
    // empty last one, which parseNumber then rejects.
    while (pos <= line.size()) {
        const std::size_t tab = line.find('\t', pos);
        const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
        out.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// An empty list that outlives every call, so of can return a reference for an unknown user.
const std::vector<Broadcast> kNone;

} // namespace

void BroadcastHistory::started(const Text& user, Millis when, int utcOffsetMinutes)
{
    if (!storableUser(user))
        return;
    std::vector<Broadcast>& list = m_users[user];
    // A start no earlier than the open broadcast's start only continues it. A start before it,
    // after a clock was set back, is recorded as a new broadcast.
    if (!list.empty() && list.back().end == 0 && list.back().start <= when)
        return;
    list.push_back({when, 0, utcOffsetMinutes});
    // Kept in time order even when a clock was set back.
    std::sort(list.begin(), list.end(), [](const Broadcast& a, const Broadcast& b) { return a.start < b.start; });
    // The oldest entries go first once the list passes kMaxPerUser.
    if (list.size() > kMaxPerUser)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxPerUser));
}

void BroadcastHistory::ended(const Text& user, Millis when)
{
    const auto found = m_users.find(user);
    if (found == m_users.end() || found->second.empty())
        return;
    Broadcast& last = found->second.back();
    // Only an open newest broadcast is closed, and never before it began: a start of 5000 and an
    // end reported at 4000 give an end of 5000.
    if (last.end == 0)
        last.end = std::max(when, last.start);
}

const std::vector<Broadcast>& BroadcastHistory::of(const Text& user) const
{
    const auto found = m_users.find(user);
    return found == m_users.end() ? kNone : found->second;
}

bool BroadcastHistory::liveNow(const Text& user) const
{
    const std::vector<Broadcast>& list = of(user);
    return !list.empty() && list.back().end == 0;
}

Millis BroadcastHistory::lastSeenLive(const Text& user) const
{
    const std::vector<Broadcast>& list = of(user);
    if (list.empty())
        return 0;
    return list.back().end != 0 ? list.back().end : list.back().start;
}

void BroadcastHistory::forget(const Text& user)
{
    m_users.erase(user);
}

void BroadcastHistory::keepOnly(const std::set<Text>& users)
{
    std::erase_if(m_users, [&](const auto& entry) { return !users.contains(entry.first); });
}

void BroadcastHistory::prune(Millis now)
{
    // An open broadcast is judged by its start. Users left with no broadcasts are removed, so
    // userCount counts only users with history.
    const Millis horizon = now - kKeepFor;
    for (auto& [user, list] : m_users)
        std::erase_if(list, [&](const Broadcast& b) { return (b.end != 0 ? b.end : b.start) < horizon; });
    std::erase_if(m_users, [](const auto& entry) { return entry.second.empty(); });
}

std::size_t BroadcastHistory::broadcastCount() const
{
    std::size_t count = 0;
    for (const auto& entry : m_users)
        count += entry.second.size();
    return count;
}

std::string BroadcastHistory::text() const
{
    std::string out = kHeader;
    out += "\n# user id, start, end (seconds since 1970 UTC; 0: not seen to end), UTC offset in minutes\n";
    for (const auto& [user, list] : m_users) {
        for (const Broadcast& b : list) {
            out += user;
            // Milliseconds are truncated to seconds, so a start of 1700000000999 ms is written as
            // 1700000000 and read back as 1700000000000.
            out += '\t' + std::to_string(b.start / 1000) + '\t' + std::to_string(b.end / 1000) + '\t'
                   + std::to_string(b.utcOffsetMinutes) + '\n';
        }
    }
    return out;
}

BroadcastHistory::Parsed BroadcastHistory::parse(const std::string& text)
{
    Parsed parsed;
    std::string_view rest(text);
    const std::size_t firstEnd = rest.find('\n');
    std::string_view header = rest.substr(0, firstEnd);
    // A CR is stripped so that files with CRLF line ends still parse.
    if (!header.empty() && header.back() == '\r')
        header.remove_suffix(1);
    if (header != kHeader) {
        parsed.foreign = true;
        return parsed;
    }
    rest = firstEnd == std::string_view::npos ? std::string_view() : rest.substr(firstEnd + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string_view> parts = fields(line);
        long long start = 0, stop = 0, offset = 0;
        // Seconds within the years 1970..2200, offsets within a day: anything else is damage.
        constexpr long long kLatest = 7'258'118'400LL;
        if (parts.size() != 4 || !storableUser(Text(parts[0])) || !parseNumber(parts[1], start)
            || !parseNumber(parts[2], stop) || !parseNumber(parts[3], offset) || start <= 0 || start > kLatest
            || stop < 0 || stop > kLatest || (stop != 0 && stop < start) || offset < -1440 || offset > 1440) {
            ++parsed.badLines;
            continue;
        }
        std::vector<Broadcast>& list = parsed.history.m_users[Text(parts[0])];
        // The line is converted back to milliseconds.
        list.push_back({start * 1000, stop * 1000, static_cast<int>(offset)});
    }
    for (auto& [user, list] : parsed.history.m_users) {
        // Lines may come in any order, so each list is sorted before the open entries are closed
        // and the list is capped.
        std::sort(list.begin(), list.end(), [](const Broadcast& a, const Broadcast& b) { return a.start < b.start; });
        // Only the newest may be open: an earlier open one ended unseen.
        for (std::size_t i = 0; i + 1 < list.size(); ++i)
            if (list[i].end == 0)
                list[i].end = list[i].start;
        if (list.size() > kMaxPerUser)
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxPerUser));
    }
    return parsed;
}

Text historyPath(const Text& runDirectory)
{
    return runDirectory + "/" + kHistoryFileName;
}

HistoryLoad loadHistory(const Text& path, BroadcastHistory& history, Millis now)
{
    // The history is emptied first, so every failure below leaves it empty.
    history = BroadcastHistory();
    HistoryLoad load;
    if (!pathExists(path))
        return load;
    const std::int64_t size = fileSize(path);
    // A negative size is taken to mean the path is not a regular file.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
        load.state = size < 0 ? HistoryLoad::State::Unreadable : HistoryLoad::State::Foreign;
        load.why = size < 0 ? "it is not a regular file" : "it is larger than any history";
        return load;
    }
    Bytes bytes;
    if (!readWholeFile(path, bytes)) {
        load.state = HistoryLoad::State::Unreadable;
        load.why = "it could not be read";
        return load;
    }
    BroadcastHistory::Parsed parsed = BroadcastHistory::parse(toText(bytes));
    if (parsed.foreign) {
        load.state = HistoryLoad::State::Foreign;
        load.why = "it does not start as a broadcast history";
        return load;
    }
    load.state = HistoryLoad::State::Read;
    load.badLines = parsed.badLines;
    history = std::move(parsed.history);
    // Entries older than kKeepFor are dropped on load as well, so a long pause between runs does
    // not bring back stale broadcasts.
    history.prune(now);
    return load;
}

bool saveHistory(const Text& path, const BroadcastHistory& history)
{
    Bytes old;
    // A non-empty file that is oversized or lacks the header is copied to ".unreadable" first, and
    // if that copy fails the file is left as it is and false is returned. A history with only some
    // damaged lines is overwritten without a copy.
    if (isRegularFile(path) && readWholeFile(path, old) && !old.empty()
        && (old.size() > kMaxFileBytes || BroadcastHistory::parse(toText(old)).foreign)
        && !writeWholeFile(path + ".unreadable", old))
        return false;
    return writeTextFile(path, history.text());
}

} // namespace qingtong::schedule
