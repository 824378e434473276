#include "monitor/Recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "face/RowText.h"
#include "monitor/MonitorTexts.h"
#include "monitor/StallDetector.h"
#include "platform/byteSize.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/textRoutines.h"
#include "post/FileName.h"
#include "post/SettingTexts.h"

namespace qingtong {

namespace {

// "_" + stamp (12), then what every recording's name keeps room for (collision number,
// extension, the suffix of a conversion's temporary file).
constexpr std::size_t kFileNameReserve = 1 + 12 + post::kFileNameTail;

// A leading "." would hide the recording or the author folder from file managers and "ls"
// (and "." or ".." would name another folder), so it becomes "_".
void replaceLeadingDot(Text& name)
{
    if (!name.empty() && name.front() == '.')
        name.front() = '_';
}

// Why a recording ended, in words for the log.
std::string endReason(const net::DownloadOutcome& outcome)
{
    switch (outcome.result) {
    case net::DownloadResult::Completed:
        return "the stream ended";
    case net::DownloadResult::Aborted:
        return "stopped";
    case net::DownloadResult::OutOfMemory:
        return "out of memory";
    case net::DownloadResult::ConnectionBroke:
        return outcome.errorText.empty() ? "the connection broke" : "the connection broke: " + outcome.errorText;
    case net::DownloadResult::Failed:
        break;
    }
    if (outcome.stalled)
        return "the stream sent nothing for too long";
    if (outcome.httpStatus >= 300)
        return "HTTP status " + std::to_string(outcome.httpStatus);
    return outcome.errorText.empty() ? "the download failed" : outcome.errorText;
}

std::string durationText(std::chrono::steady_clock::duration elapsed)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}


} // namespace

Text recordingNickname(const Text& nickname)
{
    Text name = post::shortenToUtf8Bytes(post::cleanedFieldText(nickname), kMaxNameBytes - kFileNameReserve);
    replaceLeadingDot(name);
    return name;
}

Text authorFolderName(const Text& nickname)
{
    Text name = post::shortenToUtf8Bytes(post::withoutSpaces(post::cleanedFieldText(nickname)), kMaxNameBytes - 1);
    replaceLeadingDot(name);
    if (name.empty())
        return "_";
    // Windows drops a folder name's trailing dots (two nicknames would share a folder), and
    // names like CON or NUL are devices there, no folder can have them.
    if (name.back() == '.')
        name.back() = '_';
    if (post::isReservedDeviceName(name))
        name.insert(0, "_");
    return name;
}

Text recordingFolder(const Text& runDirectory, const Text& downloadFolder, bool perAuthorFolders,
                     const Text& nickname)
{
    Text folder = downloadFolder;
    if (folder.empty())
        folder = runDirectory;
    else if (!isAbsolutePath(folder))
        folder = runDirectory + "/" + folder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (perAuthorFolders)
        folder += (folder == "/" ? "" : "/") + authorFolderName(nickname);
    return folder;
}

Text recordingStamp(std::time_t when)
{
    return formatLocalTime(when, "yyyyMMdd", "HHmm", true);
}

FileHandle createRecordingFile(const Text& folder, const Text& base, Text& path)
{
    const Text prefix = (folder == "/" ? "/" : folder + "/") + base;
    std::string chosen;
    FileHandle file = createNumberedFile(ansiToUtf8(prefix), ".flv", chosen);
    path = file.valid() ? textPath(chosen) : prefix + ".flv";
    return file;
}

RecordState endStateFor(net::DownloadResult result)
{
    switch (result) {
    case net::DownloadResult::Completed:
        return RecordState::Done;
    case net::DownloadResult::Aborted:
        return RecordState::Stopped;
    case net::DownloadResult::OutOfMemory:
        return RecordState::CannotDownload;
    case net::DownloadResult::ConnectionBroke:
        return RecordState::ResourceInvalid;
    case net::DownloadResult::Failed:
        break;
    }
    return RecordState::Failed;
}

namespace {

// The files of one recording: named by the usual rule in the recording's folder, which is
// made again when it has gone; each new file's path goes into the row.
class RecordingFiles : public flv::FileSink {
public:
    RecordingFiles(AppContext& context, RowId row, Text folder, std::function<Text(std::time_t, int)> baseName,
                   std::time_t start, std::string logName, const RecordingObservers& observers)
        : m_context(context), m_row(row), m_folder(std::move(folder)), m_baseName(std::move(baseName)),
          m_start(start), m_logName(std::move(logName)), m_observers(observers)
    {
    }

    FileHandle openFile(flv::FileReason reason, std::string& path) override
    {
        const std::time_t when = reason == flv::FileReason::First ? m_start : std::time(nullptr);
        const Text base = m_baseName(when, ++m_part);
        // The name may hold folders of its own (a template with "/").
        std::error_code ignored;
        std::filesystem::create_directories(pathFromUtf8(ansiToUtf8(parentFolder(m_folder + "/" + base))), ignored);
        Text chosen;
        FileHandle file = createRecordingFile(m_folder, base, chosen);
        if (!file.valid()) {
            log::warn("{}no file can be made in {}: {}", m_logName, log::text(m_folder), file.error().message());
            return file;
        }
        path = ansiToUtf8(chosen);
        m_context.list.updateById(m_row, [&](MonitorRecord& r) { r.filePath = path; });
        {
            std::lock_guard lock(m_mutex);
            m_current = chosen;
        }
        for (const auto& observer : m_observers)
            observer->fileOpened(path, reason);
        return file;
    }

    void fileClosed(const std::string& path, const flv::FileResult& result) override
    {
        for (const auto& observer : m_observers)
            observer->fileClosed(path, result);
    }

    // The file being written now (GBK); "" before the first. Any thread.
    Text current() const
    {
        std::lock_guard lock(m_mutex);
        return m_current;
    }

private:
    AppContext& m_context;
    RowId m_row;
    Text m_folder;
    std::function<Text(std::time_t, int)> m_baseName;
    int m_part = 0;
    std::time_t m_start;
    std::string m_logName;
    const RecordingObservers& m_observers;
    mutable std::mutex m_mutex;
    Text m_current;
};

// Brings the row's size and figures up to date every `interval`, from the recording's own
// thread: the row shows a growing file however long the sweep takes to come back to it.
class RowReporter {
public:
    RowReporter(AppContext& context, RowId row, std::chrono::milliseconds interval)
        : m_context(context), m_row(row), m_interval(interval), m_last(std::chrono::steady_clock::now())
    {
    }

    void maybeReport(const RecordingFiles& files, const flv::FlvStage& stage)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < m_interval)
            return;
        m_last = now;
        const Text path = files.current();
        const std::int64_t size = path.empty() ? 0 : fileSize(path);
        const MediaFigures figures = mediaFigures(stage.figures());
        m_context.list.updateById(m_row, [&](MonitorRecord& r) {
            if (!r.isRecording())
                return;
            if (!path.empty()) {
                r.size = SizeState::Measured;
                r.bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
            }
            r.figures = figures;
        });
    }

private:
    AppContext& m_context;
    RowId m_row;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_last;
};

// The path the first file is going to take: the first free name by the usual rule.
Text intendedPath(const Text& folder, const Text& base)
{
    const Text prefix = (folder == "/" ? "/" : folder + "/") + base;
    for (int n = 1; n <= 99999; ++n) {
        const Text candidate = n == 1 ? prefix + ".flv" : prefix + "_" + numberText(n) + ".flv";
        if (!pathExists(candidate))
            return candidate;
    }
    return prefix + ".flv";
}

} // namespace

RecordState recordStream(AppContext& context, RowId row, const RecordingParams& params)
{
    const std::optional<MonitorRecord> user = context.list.recordById(row);
    const int index = context.list.indexOf(row);
    if (!user || index < 0)
        return RecordState::None;
    const Text address = utf8ToAnsi(user->stream);
    const Text nickname = utf8ToAnsi(user->nickname);

    // The settings are read once, when the recording starts; the user's own come first.
    const Text downloadFolder = context.settings.downloadFolder();
    const bool perAuthor = context.settings.perAuthorFolders();
    const UserSettings own = post::userSettingsOf(context.runDirectory, utf8ToAnsi(user->userId));
    const RecordSettings record = post::recordSettingsFor(context.settings.record(), own);
    const PostSettings after = post::postSettingsFor(context.settings.post(), own);

    const Text folder = recordingFolder(context.runDirectory, downloadFolder, perAuthor, nickname);
    // A download folder that is missing (typed into the settings, or removed meanwhile) is
    // created with all its levels rather than losing the broadcast; one that can not be
    // created fails the recording before the stream is asked for.
    std::error_code folderError;
    std::filesystem::create_directories(pathFromUtf8(ansiToUtf8(folder)), folderError);

    const std::time_t now = params.startTime != 0 ? params.startTime : std::time(nullptr);
    const Text name = recordingNickname(nickname);
    // Without a template of the user's, names are made as they always were.
    std::optional<post::FileNameTemplate> pattern;
    if (!after.fileName.empty()) {
        std::string error;
        pattern.emplace();
        if (!pattern->parse(after.fileName, error)) {
            log::warn("the file-name template {} can not be used ({}): the usual names are made",
                      log::text(after.fileName), error);
            pattern.reset();
        }
    }
    post::FileNameFields fields;
    fields.nickname = nickname;
    fields.account = utf8ToAnsi(user->account);
    fields.userId = utf8ToAnsi(user->userId);
    fields.room = utf8ToAnsi(user->room);
    const auto baseName = [pattern, fields, name](std::time_t when, int part) {
        if (!pattern)
            return name + "_" + recordingStamp(when);
        post::FileNameFields these = fields;
        these.start = when;
        these.part = part;
        return pattern->render(these);
    };
    // The path the first file is going to take; the file itself is made when data arrives.
    const Text path = intendedPath(folder, baseName(now, 1));

    // Why no download was tried; empty when one was.
    std::string notTried;
    if (!net::isDownloadableUrl(address))
        notTried = "the address is not http, https or rtmp";
    else if (!isDirectory(folder))
        notTried = "the file could not be created: " + folderError.message();

    context.list.updateById(row, [&](MonitorRecord& r) {
        r.filePath = ansiToUtf8(path);
        r.downloadId = params.identity;
    });
    const std::string who = fmt::format("row {} ({}, user {})", index + 1, user->nickname, user->userId);
    log::info("recording started: {}, address {}, file {}", who, log::text(address), log::text(path));

    net::DownloadOutcome outcome;
    std::optional<flv::StageFigures> figures;
    std::error_code writeError;  // why the stage could not write, when it could not
    const auto started = std::chrono::steady_clock::now();
    if (notTried.empty()) {
        const std::string logName = "[" + log::text(nickname) + "] ";
        try {
            RecordingFiles files(context, row, folder, baseName, now, logName, params.observers);
            flv::StageOptions options = params.stage;
            options.repair = record.repair;
            options.splitTime = std::chrono::minutes(record.splitMinutes);
            options.splitBytes = static_cast<std::uint64_t>(record.splitMegabytes) << 20;
            options.logName = logName;
            flv::FlvStage stage(files, options);
            // Detached (keeping the last figures) before the stage goes, however this ends.
            struct Attachment {
                RecordingProgress* progress;
                ~Attachment()
                {
                    if (progress)
                        progress->detach();
                }
            } attachment{params.progress.get()};
            if (params.progress)
                params.progress->attach(&stage);

            StallRules rules;
            rules.stuckLimit = params.download.stallTimeout;
            StallDetector stall(rules);
            const net::ProgressCheck check = [&](std::uint64_t bytes) {
                if (params.stopCheck && !params.stopCheck(bytes))
                    return false;
                return stall.check(stage.figures());
            };
            RowReporter reporter(context, row, params.reportInterval);
            const net::ProgressCheck checkAndReport = [&](std::uint64_t bytes) {
                reporter.maybeReport(files, stage);
                return check(bytes);
            };
            const net::BodySink toStage = [&](const char* data, std::size_t size) { return stage.push(data, size); };
            outcome = net::urlDownloadToSink(address, toStage, checkAndReport, params.download);
            if (stall.stalled()) {
                outcome.result = net::DownloadResult::Failed;
                outcome.errorText = stall.reason();
            }
            if (!stage.finish() && outcome.result == net::DownloadResult::Completed) {
                outcome.result = net::DownloadResult::Failed;
                outcome.errorText = "the recording's file could not be written";
            }
            if (stage.failed()) {
                // The download broke off because the file could not be written: that, not the
                // transfer library's "failed writing received data", is why it ended.
                writeError = stage.error();
                if (outcome.result != net::DownloadResult::Aborted)
                    outcome.result = net::DownloadResult::Failed;
                outcome.errorText = "the recording's file could not be written"
                    + (writeError ? ": " + writeError.message() : std::string());
            }
            figures = stage.figures();
        } catch (const std::bad_alloc&) {
            outcome.result = net::DownloadResult::OutOfMemory;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const RecordState end = isDiskFull(writeError) ? RecordState::DiskFull : endStateFor(outcome.result);
    Text lastPath = path;
    context.list.updateById(row, [&](MonitorRecord& r) {
        lastPath = utf8ToAnsi(r.filePath);
        r.recording = end;
        r.recordingId = 0;
        r.downloadId = 0;
        r.figures.reset();
    });
    const bool normal =
        outcome.result == net::DownloadResult::Completed || outcome.result == net::DownloadResult::Aborted;
    const std::string reason = !notTried.empty()           ? notTried
                               : end == RecordState::DiskFull ? "磁盘已满 (" + writeError.message() + ")"
                                                              : endReason(outcome);
    if (params.summary) {
        const bool madeFile = figures && figures->files > 0;
        params.summary->path = madeFile ? lastPath : Text();
        params.summary->bytes = outcome.bytesWritten;
        params.summary->result = outcome.result;
        params.summary->reason = normal ? std::string() : reason;
        params.summary->mediaSeconds = madeFile && figures->timeline ? figures->mediaMs / 1000.0 : 0;
    }
    std::string media;
    if (figures && figures->files > 0)
        media = fmt::format(", {} s of media in {} file{}", figures->mediaMs / 1000, figures->files,
                            figures->files == 1 ? "" : "s");
    log::write(normal ? log::Level::Info : log::Level::Warn,
               fmt::format("recording ended: {}: {} ({}), {} ({} bytes) in {}, HTTP status {}, file {}{}", who,
                           recordStateText(end), reason,
                           log::text(formatByteSize(static_cast<std::int64_t>(outcome.bytesWritten))),
                           outcome.bytesWritten, durationText(elapsed), outcome.httpStatus, log::text(lastPath),
                           media));
    return end;
}

} // namespace qingtong
