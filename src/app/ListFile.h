#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/FileHandle.h"
#include "platform/Text.h"
#include "platform/files.h"

namespace qingtong {

// One user as a line of userList.txt holds it: nickname "--" account "--" user id.
struct ListEntry {
    Text nickname;
    Text account;
    Text userId;
    bool operator==(const ListEntry&) const = default;
};

// What makes the bytes of a file something other than GBK text (UTF-16, binary with NUL
// bytes), in words for a message; "" when nothing does.
std::string notTextReason(const Bytes& bytes);

// userList.txt as it was found on disk.
struct ListFileContent {
    enum class State {
        Missing,     // no file
        Read,        // read as a list
        Unreadable,  // there, but could not be read (a folder, no permission, an I/O error)
        NotText,     // read, but not GBK text (UTF-16, binary with NUL bytes)
    };
    State state = State::Missing;
    std::string why;                             // Unreadable and NotText: what is wrong
    std::vector<ListEntry> entries;              // Read: the lines that are users, in order
    std::vector<std::pair<int, Text>> rejected;  // Read: the other non-empty lines (number, text)
    FileStamp stamp;                             // of the very file that was read
};

// Reads and splits the file. CR LF, LF and a lone CR end lines; a line is a user when it
// splits at "--" into exactly three pieces, which are taken as they are; empty lines are
// passed over.
ListFileContent readListFile(const Text& path);

// The file's content for the entries: fields as listFieldText stores them, CR LF lines.
Text listEntriesText(const std::vector<ListEntry>& entries);

// An exclusive lock on the list of one run directory: flock on "userList.txt.lock" beside it,
// taken by every run of the program for the time it reads, merges and replaces the list. The
// kernel lets go of it when its holder ends, however it ends (kill -9 included), so a lock
// is never left behind.
class ListFileLock {
public:
    // Waits at most `wait` for another holder to let go.
    ListFileLock(const Text& runDirectory, std::chrono::milliseconds wait);
    ListFileLock(const ListFileLock&) = delete;
    ListFileLock& operator=(const ListFileLock&) = delete;

    bool held() const { return m_held; }
    // The lock file could not be made or opened (a read-only or missing folder): whatever
    // would be written there fails anyway, and says why itself.
    bool unavailable() const { return !m_file.valid(); }

private:
    FileHandle m_file;  // closing it lets go of the lock
    bool m_held = false;
};

// What one table changed against the entries it was last in step with: the
// users it no longer has and the users it added or whose fields it changed. A user is known
// by its user id (and, for the rare user id listed twice, which of its rows it is).
struct ListChanges {
    std::unordered_set<Text> removed;                 // keys
    std::vector<std::pair<Text, ListEntry>> written;  // key and entry, in the table's order
    bool empty() const { return removed.empty() && written.empty(); }
};
ListChanges listChanges(const std::vector<ListEntry>& before, const std::vector<ListEntry>& after);
// The entries with the changes applied: removed users taken out, changed users rewritten in
// place, new users appended in order.
std::vector<ListEntry> applyListChanges(const ListChanges& changes, const std::vector<ListEntry>& entries);
// The key of each entry, in order: its user id, followed by a line break and 2, 3, ... for
// further rows of the same user id.
std::vector<Text> listEntryKeys(const std::vector<ListEntry>& entries);

// What the program knows of userList.txt: the entries it was last in step with (loaded,
// saved, or taken in from another run's save), the stamp of that file, and what the start-up
// load found wrong. Guarded by `mutex`; used by the persistence routines.
struct ListFileState {
    std::mutex mutex;
    bool synced = false;            // base is known (a start-up load has run)
    std::vector<ListEntry> base;
    FileStamp stamp;
    bool saveFailing = false;       // the last save failed: a later one must try again
    std::string loadProblem;        // the file could not be read as a list at start: why
    int rejectedLines = 0;          // lines of the file that are not users, at start
};

} // namespace qingtong
