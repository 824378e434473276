#include "app/Persistence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/AppContext.h"
#include "app/RecordSettings.h"
#include "platform/IniFile.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/textRoutines.h"

namespace qingtong {

namespace {

// The system's words for the failure whose errno was just taken.
std::string systemReason(int error)
{
    return error != 0 ? std::strerror(error) : "reason unknown";
}

// Why a file that exists could not be read: a folder opens without an error but is no file.
std::string readFailure(const Text& path, int error)
{
    return error == 0 && isDirectory(path) ? "it is a folder" : systemReason(error);
}

} // namespace

Text configPath(const Text& runDirectory) { return runDirectory + "/" + kConfigFileName; }

Text listPath(const Text& runDirectory) { return runDirectory + "/" + kListFileName; }

Text defaultDownloadFolder(const Text& runDirectory) { return runDirectory + "/" + kDownloadFolderName; }

bool saveSettings(const Text& runDirectory, const Text& downloadFolder, bool perAuthorFolders)
{
    IniFile ini(configPath(runDirectory));
    errno = 0;
    bool saved = ini.setValue(kSettingsSection, "save", downloadFolder);
    saved = ini.setValue(kSettingsSection, "folder", perAuthorFolders ? kTrueText : kFalseText) && saved;
    if (!saved)
        log::warn("settings not saved: {} could not be written: {}", log::text(ini.path()), systemReason(errno));
    return saved;
}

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

void startupLoad(AppContext& context)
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
    }
    const Text save = ini.value(kSettingsSection, "save");
    if (save.empty()) {
        const Text folder = defaultDownloadFolder(context.runDirectory);
        if (!isDirectory(folder)) {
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

    // Lines end with CR LF; a file saved by a Unix editor (LF only) loads the same way.
    const Text listFile = listPath(context.runDirectory);
    Bytes bytes;
    errno = 0;
    if (!readWholeFile(listFile, bytes) && pathExists(listFile)) {
        log::warn("{} could not be read ({}); it will be kept as it is and the list starts empty",
                  log::text(listFile), readFailure(listFile, errno));
        context.setListUnreadable(true);
    }
    const Text content = toText(bytes);
    int lineNumber = 0;
    for (Text& line : splitText(content, "\n")) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<Text> fields = splitText(line, "--");
        if (fields.size() != 3) {
            if (!line.empty())
                log::warn("{} line {} left out: not three fields joined by \"--\": {}", log::text(listFile),
                          lineNumber, log::text(line));
            continue;
        }
        const RowId id = context.list.appendRow();
        const Text serial = std::to_string(context.list.indexOf(id) + 1);
        context.list.updateById(id, [&](MonitorRow& row) {
            row[CellSerial] = serial;
            row[CellNickname] = fields[0];
            row[CellAccount] = fields[1];
            row[CellUserId] = fields[2];
        });
    }
    log::info("loaded {} users from {}; recordings go to {}{}", context.list.rowCount(), log::text(listFile),
              log::text(context.settings.downloadFolder()),
              context.settings.perAuthorFolders() ? ", a folder per author" : "");

    context.setStatus(utf8ToAnsi("当前状态 -> 就绪。"));
}

Text listFileText(const MonitorList& list)
{
    Text content;
    for (const MonitorRow& row : list.snapshot()) {
        content += listFieldText(row[CellNickname]);
        content += "--";
        content += listFieldText(row[CellAccount]);
        content += "--";
        content += listFieldText(row[CellUserId]);
        content += "\r\n";
    }
    return content;
}

void saveMonitorList(AppContext& context)
{
    // One save at a time, so the file always ends up with the latest table, never with an
    // older snapshot that finished writing later.
    context.waitUntilLoaded();
    static std::mutex saveMutex;
    std::lock_guard<std::mutex> lock(saveMutex);
    const Text listFile = listPath(context.runDirectory);
    if (context.listUnreadable()) {
        // The list on disk never reached the table: keep it under a name of its own rather
        // than overwrite users we could not read. Without that, nothing is written.
        Text aside;
        for (int n = 1; n < 1000; ++n) {
            const Text candidate = listFile + ".unreadable" + (n == 1 ? Text() : numberText(n));
            if (!pathExists(candidate)) {
                aside = candidate;
                break;
            }
        }
        errno = 0;
        if (aside.empty() || std::rename(ansiToUtf8(listFile).c_str(), ansiToUtf8(aside).c_str()) != 0) {
            log::warn("list not saved: the unreadable {} could not be moved aside ({})", log::text(listFile),
                      aside.empty() ? std::string("no free name") : systemReason(errno));
            return;
        }
        log::warn("the unreadable {} is kept as {}", log::text(listFile), log::text(aside));
        context.setListUnreadable(false);
    }
    errno = 0;
    if (!writeTextFile(listFile, listFileText(context.list)))
        log::warn("list not saved: {} could not be written: {}", log::text(listFile), systemReason(errno));
}

} // namespace qingtong
