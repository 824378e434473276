#include "monitor/Recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <filesystem>

#include "monitor/MonitorTexts.h"
#include "platform/byteSize.h"
#include "platform/codePage.h"
#include "platform/log.h"
#include "platform/textRoutines.h"

namespace qingtong {

namespace {

// Bytes a GBK character takes in UTF-8: ASCII 1, anything else at most 3 (every
// double-byte character of code page 936, and its single 0x80, lies in the BMP).
std::size_t utf8Estimate(const Text& text, std::size_t pos, std::size_t length)
{
    return (length == 1 && static_cast<unsigned char>(text[pos]) < 0x80) ? 1 : 3;
}

// Cuts `text` on a character boundary so that its UTF-8 form takes at most `limit` bytes.
Text shortenTo(const Text& text, std::size_t limit)
{
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = charLengthAt(text, pos);
        const std::size_t cost = utf8Estimate(text, pos, length);
        if (used + cost > limit)
            break;
        used += cost;
        pos += length;
    }
    return text.substr(0, pos);
}

// Control characters can never be part of a trail byte (those start at 0x40 and skip 0x7F),
// so they are replaced byte by byte.
void replaceControlChars(Text& text)
{
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '_';
    }
}

Text withoutSpaces(const Text& text)
{
    Text out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = charLengthAt(text, pos);
        const bool space = (length == 1 && text[pos] == ' ')
            || (length == 2 && text.compare(pos, 2, monitortext::kFullWidthSpace) == 0);
        if (!space)
            out.append(text, pos, length);
        pos += length;
    }
    return out;
}

// "_" + stamp (12) + "_" + collision number (up to 5) + ".flv"
constexpr std::size_t kFileNameReserve = 1 + 12 + 6 + 4;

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

Text cleanedNickname(const Text& nickname)
{
    Text name = nickname;
    stripInvalidFileNameChars(name);
    replaceControlChars(name);
    return name;
}

} // namespace

Text recordingNickname(const Text& nickname)
{
    Text name = shortenTo(cleanedNickname(nickname), kMaxNameBytes - kFileNameReserve);
    replaceLeadingDot(name);
    return name;
}

Text authorFolderName(const Text& nickname)
{
    Text name = shortenTo(withoutSpaces(cleanedNickname(nickname)), kMaxNameBytes - 1);
    replaceLeadingDot(name);
    return name.empty() ? Text("_") : name;
}

Text recordingFolder(const Text& runDirectory, const Text& downloadFolder, bool perAuthorFolders,
                     const Text& nickname)
{
    Text folder = downloadFolder;
    if (folder.empty())
        folder = runDirectory;
    else if (folder.front() != '/')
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

int createRecordingFile(const Text& folder, const Text& base, Text& path)
{
    const Text prefix = (folder == "/" ? "/" : folder + "/") + base;
    const Text first = prefix + ".flv";
    for (int n = 1; n <= 99999; ++n) {
        const Text candidate = n == 1 ? first : prefix + "_" + numberText(n) + ".flv";
        const int fd = ::open(ansiToUtf8(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    path = first;
    return -1;
}

Text endTextFor(net::DownloadResult result)
{
    switch (result) {
    case net::DownloadResult::Completed:
        return monitortext::kDownloadDone;
    case net::DownloadResult::Aborted:
        return monitortext::kDownloadStopped;
    case net::DownloadResult::OutOfMemory:
        return monitortext::kCannotDownload;
    case net::DownloadResult::ConnectionBroke:
        return monitortext::kResourceInvalid;
    case net::DownloadResult::Failed:
        break;
    }
    return monitortext::kDownloadFailed;
}

Text recordStream(AppContext& context, RowId row, const RecordingParams& params)
{
    const std::optional<MonitorRow> cells = context.list.rowById(row);
    if (!cells)
        return {};
    const Text address = (*cells)[CellStream];
    const Text nickname = (*cells)[CellNickname];

    // The settings are read once, when the recording starts.
    const Text downloadFolder = context.settings.downloadFolder();
    const bool perAuthor = context.settings.perAuthorFolders();

    const Text folder = recordingFolder(context.runDirectory, downloadFolder, perAuthor, nickname);
    // A download folder that is missing (typed into the settings, or removed meanwhile) is
    // created with all its levels rather than losing the broadcast; one that can not be
    // created makes the file creation below fail with its end text.
    {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(ansiToUtf8(folder)), ignored);
    }

    const std::time_t now = params.startTime != 0 ? params.startTime : std::time(nullptr);
    const Text base = recordingNickname(nickname) + "_" + recordingStamp(now);

    Text path;
    int fd = -1;
    // Why no download was tried; empty when one was.
    std::string notTried;
    if (net::isDownloadableUrl(address)) {
        fd = createRecordingFile(folder, base, path);
        if (fd < 0)
            notTried = fmt::format("the file could not be created: {}", std::strerror(errno));
    } else {
        path = folder + "/" + base + ".flv";
        notTried = "the address is not http, https or rtmp";
    }

    context.list.updateById(row, [&](MonitorRow& r) {
        r[CellFilePath] = path;
        r[CellDownloadId] = numberText(params.identity);
    });
    const std::string who = fmt::format("row {} ({}, user {})", log::text((*cells)[CellSerial]), log::text(nickname),
                                        log::text((*cells)[CellUserId]));
    log::info("recording started: {}, address {}, file {}", who, log::text(address), log::text(path));

    net::DownloadOutcome outcome;
    bool kept = false;   // the file is there, with what was received
    const auto started = std::chrono::steady_clock::now();
    if (fd >= 0) {
        kept = true;
        outcome = net::urlDownloadToDescriptor(address, fd, params.stopCheck, params.download);
        const bool closed = ::close(fd) == 0;
        if (!closed && outcome.result == net::DownloadResult::Completed) {
            outcome.result = net::DownloadResult::Failed;
            outcome.errorText = fmt::format("the file could not be closed: {}", std::strerror(errno));
        }
        // A file that never received a byte holds nothing worth keeping; a stream that failed
        // before it began leaves no empty file behind.
        if (outcome.bytesWritten == 0 && outcome.result != net::DownloadResult::Completed) {
            struct stat st {};
            const std::string native = ansiToUtf8(path);
            if (::stat(native.c_str(), &st) == 0 && st.st_size == 0 && ::unlink(native.c_str()) == 0)
                kept = false;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const Text endText = endTextFor(outcome.result);
    context.list.updateById(row, [&](MonitorRow& r) {
        r[CellDownload] = endText;
        r[CellThread].clear();
        r[CellDownloadId].clear();
    });
    const bool normal =
        outcome.result == net::DownloadResult::Completed || outcome.result == net::DownloadResult::Aborted;
    const std::string reason = notTried.empty() ? endReason(outcome) : notTried;
    if (params.summary) {
        params.summary->path = kept ? path : Text();
        params.summary->bytes = outcome.bytesWritten;
        params.summary->result = outcome.result;
        params.summary->reason = normal ? std::string() : reason;
    }
    log::write(normal ? log::Level::Info : log::Level::Warn,
               fmt::format("recording ended: {}: {} ({}), {} ({} bytes) in {}, HTTP status {}, file {}", who,
                           log::text(endText), reason,
                           log::text(formatByteSize(static_cast<std::int64_t>(outcome.bytesWritten))),
                           outcome.bytesWritten, durationText(elapsed), outcome.httpStatus, log::text(path)));
    return endText;
}

} // namespace qingtong
