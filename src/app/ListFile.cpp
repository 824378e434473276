/*
 * Reads userList.txt into entries and rejected lines, writes entries back as text, and holds an
 * exclusive lock file while a run works on the list. listEntryKeys gives every row a key from its
 * user id. listChanges reduces a before and an after list to removed keys and written entries.
 * applyListChanges replays those onto another list, so edits made against one base can be laid
 * over a different one.
 */
#include "app/ListFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "app/Persistence.h"
#include "platform/gbkText.h"

namespace qingtong {

std::string notTextReason(const Bytes& bytes)
{
    // FF FE and FE FF are the UTF-16 byte-order marks of the two byte orders.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return "UTF-16 text (it starts with a byte-order mark)";
    if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end())
        return "binary data (it holds NUL bytes)";
    return {};
}

ListFileContent readListFile(const Text& path)
{
    ListFileContent content;
    Bytes bytes;
    // errno is cleared first, so a failure that sets none reads as 0 and is reported as "reason
    // unknown".
    errno = 0;
    if (!readWholeFile(path, bytes, content.stamp)) {
        const int error = errno;
        // A failed read of a path that does not exist is Missing, not an error; the state keeps
        // its default.
        if (!pathExists(path))
            return content;  // Missing
        content.state = ListFileContent::State::Unreadable;
        if (isDirectory(path))
            content.why = "it is a folder";
        else if (!isRegularFile(path))
            content.why = "it is not a regular file";
        else
            content.why = error != 0 ? std::strerror(error) : "reason unknown";
        return content;
    }
    content.why = notTextReason(bytes);
    if (!content.why.empty()) {
        content.state = ListFileContent::State::NotText;
        return content;
    }
    content.state = ListFileContent::State::Read;
    // An editor that saved the file as UTF-8 "with signature" put a byte-order mark first; it
    // is no part of the first user's nickname.
    Text text = toText(bytes);
    // On a text shorter than three bytes compare is nonzero, so an empty or short file is left as
    // it is.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // Empty lines are counted too, so a rejected line's number is its place in the file.
    int lineNumber = 0;
    for (Text& line : textLines(text)) {
        ++lineNumber;
        if (line.empty())
            continue;
        std::vector<Text> fields = splitText(line, "--");
        // More or fewer than two "--" separators reject the line; "a--b--c--d" splits into four
        // pieces.
        if (fields.size() != 3) {
            content.rejected.emplace_back(lineNumber, std::move(line));
            continue;
        }
        content.entries.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2])});
    }
    return content;
}

Text listEntriesText(const std::vector<ListEntry>& entries)
{
    Text text;
    for (const ListEntry& entry : entries) {
        text += listFieldText(entry.nickname);
        text += "--";
        text += listFieldText(entry.account);
        text += "--";
        text += listFieldText(entry.userId);
        text += "\r\n";
    }
    return text;
}

ListFileLock::ListFileLock(const Text& runDirectory, std::chrono::milliseconds wait)
{
    // When the lock file cannot be opened, m_held stays false and unavailable() reports it.
    m_file = FileHandle::open(nativePath(listPath(runDirectory) + ".lock"), OpenMode::LockFile);
    if (!m_file.valid())
        return;
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const LockResult result = m_file.tryLock();
        if (result == LockResult::Locked) {
            m_held = true;
            return;
        }
        // Failed stops at once; any other result retries every 10 ms until wait has passed, so a
        // wait of 0 tries exactly once.
        if (result == LockResult::Failed)
            return;
        if (std::chrono::steady_clock::now() >= giveUp)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<Text> listEntryKeys(const std::vector<ListEntry>& entries)
{
    std::vector<Text> keys;
    keys.reserve(entries.size());
    std::unordered_map<Text, int> seen;
    for (const ListEntry& entry : entries) {
        // Example: user ids A, B, A give the keys "A", "B" and "A\n2".
        const int n = ++seen[entry.userId];
        // A line break can stand in no field, so no user id can look like another's key.
        keys.push_back(n == 1 ? entry.userId : entry.userId + "\n" + numberText(n));
    }
    return keys;
}

ListChanges listChanges(const std::vector<ListEntry>& before, const std::vector<ListEntry>& after)
{
    ListChanges changes;
    const std::vector<Text> beforeKeys = listEntryKeys(before);
    const std::vector<Text> afterKeys = listEntryKeys(after);
    std::unordered_map<Text, const ListEntry*> was;
    for (std::size_t i = 0; i < before.size(); ++i)
        was.emplace(beforeKeys[i], &before[i]);
    std::unordered_set<Text> kept;
    for (std::size_t i = 0; i < after.size(); ++i) {
        kept.insert(afterKeys[i]);
        const auto old = was.find(afterKeys[i]);
        // An entry is written when its key is new or any of its fields differs; unchanged rows are
        // left out.
        if (old == was.end() || !(*old->second == after[i]))
            changes.written.emplace_back(afterKeys[i], after[i]);
    }
    for (const Text& key : beforeKeys)
        if (!kept.count(key))
            changes.removed.insert(key);
    return changes;
}

std::vector<ListEntry> applyListChanges(const ListChanges& changes, const std::vector<ListEntry>& entries)
{
    const std::vector<Text> keys = listEntryKeys(entries);
    std::vector<ListEntry> result;
    std::vector<Text> resultKeys;
    result.reserve(entries.size() + changes.written.size());
    // Keys are computed on these entries, so the second row of a user id here matches the second
    // row of that id in the lists the changes came from.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (changes.removed.count(keys[i]))
            continue;
        result.push_back(entries[i]);
        resultKeys.push_back(keys[i]);
    }
    std::unordered_map<Text, std::size_t> at;
    for (std::size_t i = 0; i < resultKeys.size(); ++i)
        at.emplace(resultKeys[i], i);
    for (const auto& [key, entry] : changes.written) {
        const auto found = at.find(key);
        if (found != at.end()) {
            // A known key is overwritten in place, keeping its position.
            result[found->second] = entry;
        } else {
            // The appended key is recorded, so a later write with the same key replaces that row
            // instead of appending again.
            at.emplace(key, result.size());
            result.push_back(entry);
        }
    }
    return result;
}

} // namespace qingtong
