#include "app/Persistence.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/AppContext.h"
#include "app/RecordSettings.h"
#include "platform/IniFile.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/textRoutines.h"

namespace qingtong {

namespace {

// The system's words for the failure whose errno was just taken.
std::string systemReason(int error)
{
    return error != 0 ? std::strerror(error) : "reason unknown";
}

std::string systemReason(const std::error_code& error)
{
    return error ? error.message() : "reason unknown";
}

// Why a file that exists could not be read: a folder is no file (POSIX opens it without an
// error, Windows refuses it as "access denied").
std::string readFailure(const Text& path, int error)
{
    return isDirectory(path) ? "it is a folder" : systemReason(error);
}

} // namespace

Text configPath(const Text& runDirectory) { return runDirectory + "/" + kConfigFileName; }

Text listPath(const Text& runDirectory) { return runDirectory + "/" + kListFileName; }

Text defaultDownloadFolder(const Text& runDirectory) { return runDirectory + "/" + kDownloadFolderName; }

Text listFieldText(const Text& field)
{
    Text out;
    out.reserve(field.size());
    for (const char c : field) {
        if (c == '\r' || c == '\n')
            out.push_back(' ');
        else if (c == '-' && !out.empty() && out.back() == '-')
            continue;  // "-" is never a trail byte, so this can not cut a character
        else
            out.push_back(c);
    }
    if (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

namespace {

// How long a save waits for another run of the program to finish its own save.
constexpr std::chrono::seconds kLockWait{10};

// The prefix of the temporary files a save writes before it renames one into place.
Text tempPrefix() { return Text(kListFileName) + ".tmp."; }

// Removes the temporary copies of userList.txt that a save killed half-way left behind. Only
// under the list's lock: a copy that another run is writing right now is never taken.
void removeUnfinishedSaves(const Text& runDirectory)
{
    const ListFileLock lock(runDirectory, std::chrono::milliseconds(200));
    if (!lock.held())
        return;
    std::error_code ec;
    std::filesystem::directory_iterator it(pathFromUtf8(nativePath(runDirectory)), ec);
    int removed = 0;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = utf8FromPath(it->path().filename());
        if (name.rfind(tempPrefix(), 0) != 0 || !it->is_regular_file(ec))
            continue;
        std::error_code notRemoved;
        if (std::filesystem::remove(it->path(), notRemoved))
            ++removed;
    }
    if (removed > 0)
        log::info("removed {} unfinished copies of {} left by a save that was cut off", removed, kListFileName);
}

// The table's users as the file would hold them.
// A row's user as the file holds it: the table's UTF-8 is GBK in the file.
ListEntry entryOf(const MonitorRecord& row)
{
    return {listFieldText(utf8ToAnsi(row.nickname)), listFieldText(utf8ToAnsi(row.account)),
            listFieldText(utf8ToAnsi(row.userId))};
}

std::vector<ListEntry> entriesOf(const std::vector<std::pair<RowId, MonitorRecord>>& rows)
{
    std::vector<ListEntry> entries;
    entries.reserve(rows.size());
    for (const auto& [id, row] : rows)
        entries.push_back(entryOf(row));
    return entries;
}

bool sameUser(const MonitorRecord& row, const ListEntry& entry)
{
    const ListEntry mine = entryOf(row);
    return mine.nickname == entry.nickname && mine.account == entry.account && mine.userId == entry.userId;
}

// The row of a user that the file lists.
MonitorRecord recordOf(const ListEntry& entry)
{
    MonitorRecord row;
    row.nickname = ansiToUtf8(entry.nickname);
    row.account = ansiToUtf8(entry.account);
    row.userId = ansiToUtf8(entry.userId);
    return row;
}

// Brings into the table what another run of the program changed in the file: `before` is what
// this program last had in step with the file, `after` the file now. A row this program has
// changed itself meanwhile keeps its own change; every step is checked against the row as it
// is at that moment, so a row written by another thread just now is never undone.
void takeInChanges(MonitorList& list, const std::vector<ListEntry>& before, const std::vector<ListEntry>& after)
{
    const ListChanges theirs = listChanges(before, after);
    if (theirs.empty())
        return;
    const std::vector<Text> beforeKeys = listEntryKeys(before);
    std::unordered_map<Text, const ListEntry*> was;
    for (std::size_t i = 0; i < before.size(); ++i)
        was.emplace(beforeKeys[i], &before[i]);
    const auto rows = list.snapshotWithIds();
    const std::vector<Text> rowKeys = listEntryKeys(entriesOf(rows));
    std::unordered_map<Text, RowId> rowOf;
    for (std::size_t i = 0; i < rows.size(); ++i)
        rowOf.emplace(rowKeys[i], rows[i].first);

    int added = 0, removed = 0, changed = 0;
    for (const Text& key : theirs.removed) {
        const auto row = rowOf.find(key);
        const ListEntry& old = *was.at(key);
        if (row != rowOf.end()
            && list.deleteRowById(row->second, [&](const MonitorRecord& cells) { return sameUser(cells, old); }))
            ++removed;
    }
    for (const auto& [key, entry] : theirs.written) {
        const auto row = rowOf.find(key);
        const auto old = was.find(key);
        if (row == rowOf.end()) {
            if (old != was.end())
                continue;  // removed here meanwhile: that removal is this program's to write
            list.appendRow(recordOf(entry));
            ++added;
        } else if (old != was.end()) {
            const ListEntry& before = *old->second;
            const auto& written = entry;   // a structured binding is not captured by every compiler
            if (list.updateById(row->second, [&](MonitorRecord& cells) {
                    if (!sameUser(cells, before))
                        return;  // changed here too: this program's change stands
                    const MonitorRecord theirs = recordOf(written);
                    cells.nickname = theirs.nickname;
                    cells.account = theirs.account;
                    cells.userId = theirs.userId;
                }))
                ++changed;
        }
    }
    log::info("{} changed by another run of the program: {} users taken in, {} updated, {} removed",
              kListFileName, added, changed, removed);
}

// Moves a file that could not be read out of the way, to a name of its own, so that what it
// holds is never written over.
bool moveAside(const Text& file, std::string& why)
{
    Text aside;
    for (int n = 1; n < 1000; ++n) {
        const Text candidate = file + ".unreadable" + (n == 1 ? Text() : numberText(n));
        if (!pathExists(candidate)) {
            aside = candidate;
            break;
        }
    }
    std::error_code error;
    if (aside.empty() || !replaceFile(nativePath(file), nativePath(aside), error)) {
        why = fmt::format("the unreadable {} could not be moved aside ({})", log::text(file),
                          aside.empty() ? std::string("no free name") : systemReason(error));
        return false;
    }
    log::warn("the unreadable {} is kept as {}", log::text(file), log::text(aside));
    return true;
}

// Appends the lines that are not users to userList.txt.rejected, so rewriting the list
// loses none of them.
bool keepRejected(const Text& listFile, const std::vector<std::pair<int, Text>>& rejected, std::string& why)
{
    const Text rejectedFile = listFile + ".rejected";
    Text text;
    for (const auto& [number, line] : rejected)
        text += line + "\r\n";
    FileHandle file = FileHandle::open(nativePath(rejectedFile), OpenMode::Append);
    const bool written = file.valid() && file.write(text.data(), text.size()) && file.syncAll() && file.close();
    if (!written) {
        why = fmt::format("the lines that are not users could not be kept in {}: {}", log::text(rejectedFile),
                          systemReason(file.error()));
        return false;
    }
    log::warn("{} lines of {} that are not users are kept in {}", rejected.size(), log::text(listFile),
              log::text(rejectedFile));
    return true;
}

// Takes in the file's changes and writes this program's own; state.mutex held.
bool mergeAndSave(AppContext& context, ListFileState& state, std::string& why)
{
    const Text listFile = listPath(context.runDirectory);
    const ListFileLock lock(context.runDirectory, kLockWait);
    if (!lock.held() && !lock.unavailable()) {
        why = "another run of the program held the list for " + std::to_string(kLockWait.count()) + " s";
        return false;
    }
    const ListFileContent disk = readListFile(listFile);
    const bool diskRead = disk.state == ListFileContent::State::Read;
    // A file that can not be read says nothing of what others changed: the table stands.
    const std::vector<ListEntry>& diskEntries = diskRead ? disk.entries : state.base;

    const std::vector<ListEntry> mine = entriesOf(context.list.snapshotWithIds());
    const std::vector<ListEntry> result = applyListChanges(listChanges(state.base, mine), diskEntries);

    takeInChanges(context.list, state.base, diskEntries);
    if (diskRead) {
        state.base = disk.entries;
        state.stamp = disk.stamp;
    }

    // A file that exists and holds these users already is left as it is, with any lines it
    // has that are not users; a missing one is written, so that the users are on disk.
    const bool needed = disk.state == ListFileContent::State::Missing || result != diskEntries;
    if (!needed)
        return true;
    if ((disk.state == ListFileContent::State::Unreadable || disk.state == ListFileContent::State::NotText)
        && !moveAside(listFile, why))
        return false;
    if (diskRead && !disk.rejected.empty() && !keepRejected(listFile, disk.rejected, why))
        return false;
    errno = 0;
    if (!writeTextFile(listFile, listEntriesText(result))) {
        why = fmt::format("{} could not be written: {}", log::text(listFile), systemReason(errno));
        return false;
    }
    state.base = result;
    state.stamp = fileStamp(listFile);
    return true;
}

} // namespace

bool saveSettings(const Text& runDirectory, const Text& downloadFolder, bool perAuthorFolders)
{
    IniFile ini(configPath(runDirectory));
    // A file that is no GBK text would get GBK lines written into it: keep it aside instead.
    Bytes bytes;
    std::string why;
    if (readWholeFile(ini.path(), bytes) && !notTextReason(bytes).empty() && !moveAside(ini.path(), why)) {
        log::warn("settings not saved: {}", why);
        return false;
    }
    errno = 0;
    bool saved = ini.setValue(kSettingsSection, "save", downloadFolder);
    saved = ini.setValue(kSettingsSection, "folder", perAuthorFolders ? kTrueText : kFalseText) && saved;
    if (!saved)
        log::warn("settings not saved: {} could not be written: {}", log::text(ini.path()), systemReason(errno));
    return saved;
}

void startupLoad(AppContext& context, bool readOnly)
{
    context.beginLoad();
    struct LoadEnd {
        AppContext& context;
        ~LoadEnd() { context.endLoad(); }
    } loadEnd{context};

    context.setStatus(utf8ToAnsi("当前状态 -> 初始化.."));

    IniFile ini(configPath(context.runDirectory));
    {
        // Every value of a file that can not be read falls back to its default.
        Bytes probe;
        errno = 0;
        if (pathExists(ini.path()) && !readWholeFile(ini.path(), probe))
            log::warn("{} could not be read ({}); the settings are the defaults", log::text(ini.path()),
                      readFailure(ini.path(), errno));
        else if (const std::string why = notTextReason(probe); !why.empty())
            log::warn("{} is not GBK text but {}; settings whose values are not text keep their defaults",
                      log::text(ini.path()), why);
    }
    const Text save = ini.value(kSettingsSection, "save");
    if (save.empty()) {
        const Text folder = defaultDownloadFolder(context.runDirectory);
        if (!readOnly && !isDirectory(folder)) {
            Text path = folder;
            errno = 0;
            if (createDirectoryPath(path, context.runDirectory) < 0)
                log::warn("download folder {} could not be created: {}", log::text(folder), systemReason(errno));
        }
        context.settings.setDownloadFolder(folder);
    } else {
        context.settings.setDownloadFolder(save);
    }
    context.settings.setPerAuthorFolders(ini.value(kSettingsSection, "folder") == kTrueText);
    loadNotifySettings(context);
    context.settings.setRecord(loadRecordSettings(context.runDirectory));
    context.settings.setPost(loadPostSettings(context.runDirectory));

    if (!readOnly)
        removeUnfinishedSaves(context.runDirectory);

    const Text listFile = listPath(context.runDirectory);
    const ListFileContent disk = readListFile(listFile);
    ListLoadReport report;
    switch (disk.state) {
    case ListFileContent::State::Missing:
    case ListFileContent::State::Read:
        break;
    case ListFileContent::State::Unreadable:
        report.problem = "it could not be read (" + disk.why + ")";
        log::warn("{} could not be read ({}); it will be kept as it is and the list starts empty",
                  log::text(listFile), disk.why);
        break;
    case ListFileContent::State::NotText:
        report.problem = "it is not a list in GBK text but " + disk.why;
        log::warn("{} is not a list in GBK text but {}; it will be kept as it is and the list starts empty",
                  log::text(listFile), disk.why);
        break;
    }
    for (const auto& [number, line] : disk.rejected)
        log::warn("{} line {} left out: not three fields joined by \"--\": {}", log::text(listFile), number,
                  log::text(line));
    report.rejectedLines = static_cast<int>(disk.rejected.size());

    // Each row goes in with its cells in one step and nothing is looked up, so the load takes
    // time in proportion to the length of the list.
    for (const ListEntry& entry : disk.entries)
        context.list.appendRow(recordOf(entry));
    {
        std::lock_guard<std::mutex> lock(context.listFile.mutex);
        context.listFile.synced = true;
        context.listFile.base = disk.entries;
        context.listFile.stamp = disk.stamp;
        context.listFile.loadProblem = report.problem;
        context.listFile.rejectedLines = report.rejectedLines;
    }
    log::info("loaded {} users from {}; recordings go to {}{}", context.list.rowCount(), log::text(listFile),
              log::text(context.settings.downloadFolder()),
              context.settings.perAuthorFolders() ? ", a folder per author" : "");

    context.setStatus(utf8ToAnsi("当前状态 -> 就绪。"));
}

Text listFileText(const MonitorList& list)
{
    return listEntriesText(entriesOf(list.snapshotWithIds()));
}

bool saveMonitorList(AppContext& context, std::string* why)
{
    // One save at a time, so the file always ends up with the latest table, never with an
    // older snapshot that finished writing later.
    context.waitUntilLoaded();
    ListFileState& state = context.listFile;
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string reason;
    const bool saved = mergeAndSave(context, state, reason);
    if (!saved) {
        // Said once for a run of failures: the monitor tries again at every sweep.
        if (state.saveFailing)
            log::debug("list still not saved: {}", reason);
        else
            log::warn("list not saved: {}; the users stay in the table and the next save writes them", reason);
    } else if (state.saveFailing) {
        log::info("{} saved again", kListFileName);
    }
    state.saveFailing = !saved;
    if (why)
        *why = reason;
    return saved;
}

void refreshMonitorList(AppContext& context)
{
    ListFileState& state = context.listFile;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.synced)
            return;
        if (!state.saveFailing) {
            const Text listFile = listPath(context.runDirectory);
            if (fileStamp(listFile) == state.stamp)
                return;
            // Saves replace the file by a rename, so this reads one whole version of it.
            const ListFileContent disk = readListFile(listFile);
            if (disk.state == ListFileContent::State::Read) {
                takeInChanges(context.list, state.base, disk.entries);
                state.base = disk.entries;
            }
            state.stamp = disk.stamp;
            return;
        }
    }
    saveMonitorList(context);
}

ListLoadReport listLoadReport(AppContext& context)
{
    std::lock_guard<std::mutex> lock(context.listFile.mutex);
    return {context.listFile.loadProblem, context.listFile.rejectedLines};
}

} // namespace qingtong
