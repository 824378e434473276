#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "app/AppContext.h"
#include "flv/FlvStage.h"
#include "monitor/RecordingObserver.h"
#include "monitor/RecordingProgress.h"
#include "platform/Text.h"
#include "platform/net/UrlDownload.h"
#include "post/FileName.h"

namespace qingtong {

// Longest file or folder name the file system takes, in bytes of its (UTF-8) encoding.
constexpr std::size_t kMaxNameBytes = post::kMaxNameBytes;

// The nickname as it may appear in a recording's file name: the nine characters that no
// file name may hold removed, control characters and a leading "." replaced by "_" (no
// hidden recordings), and shortened on a character boundary so that the whole name (with
// stamp, collision suffix, extension and a conversion's ".part") stays within kMaxNameBytes.
Text recordingNickname(const Text& nickname);

// The author folder for a nickname: the cleaned nickname without ASCII and full-width
// spaces, a leading "." replaced by "_" (so it is never hidden, "." or ".."), a trailing "."
// too, a name Windows keeps for a device (CON, NUL, COM1, ...) after a "_"; "_" when empty.
Text authorFolderName(const Text& nickname);

// Folder that receives a recording: downloadFolder (relative to runDirectory unless it
// is absolute), plus the author folder when perAuthorFolders is on. No trailing separator.
Text recordingFolder(const Text& runDirectory, const Text& downloadFolder, bool perAuthorFolders,
                     const Text& nickname);

// Twelve digits yyyyMMddHHmm of the local time `when`.
Text recordingStamp(std::time_t when);

// Creates a new, empty recording file folder/base.flv exclusively; when that name is taken it
// tries base_2.flv, base_3.flv, ... so no recording ever overwrites another. Returns the open
// descriptor (-1 on failure) and stores the chosen path (GBK) in `path` (on failure, the
// first path that was tried).
FileHandle createRecordingFile(const Text& folder, const Text& base, Text& path);

// How a recording stands after its download ended with `result`.
RecordState endStateFor(net::DownloadResult result);

// What a recording left behind, for the notifications.
struct RecordingSummary {
    Text path;                         // the file (GBK); empty when none could be made
    std::uint64_t bytes = 0;           // bytes written into it
    net::DownloadResult result = net::DownloadResult::Failed;
    std::string reason;                // why it did not complete, as the log says it; "" when it
                                       // completed or was stopped
    double mediaSeconds = 0;           // length of the recorded media when known, else 0
};

struct RecordingParams {
    std::uint32_t identity = 0;       // download identity, the row's downloadId while it runs
    net::ProgressCheck stopCheck;     // false: stop (RecordState::Stopped)
    // How often the row's size and figures are brought up to date while data arrives.
    std::chrono::milliseconds reportInterval{2000};
    // stallTimeout also bounds how long the media time may stand still while data arrives.
    net::DownloadOptions download;
    std::time_t startTime = 0;         // 0: now (the first file's stamp; later files take theirs)
    // The repair stage's options; repair and the split limits come from the settings.
    flv::StageOptions stage;
    std::shared_ptr<RecordingProgress> progress;  // may be null
    RecordingSummary* summary = nullptr;  // filled in at the end when given
    // Told of each file as it is opened and closed; recordingEnded is left to the caller,
    // which knows the row's final state.
    RecordingObservers observers;
};

// Records the stream of row `row` (its stream address, named after its nickname) into .flv
// files, through the repair stage when the settings say so. A file is made when the first
// data arrives (an answer that carries no stream leaves none); further files (split limits, a
// changed picture, a file deleted meanwhile) get names by the same rule. Writes the row's
// filePath and downloadId at the start, filePath again for each new file, its size and
// figures every reportInterval, and at the end its recording state, with recordingId and
// downloadId cleared; a row deleted meanwhile is never written. Returns how the recording
// ended (RecordState::None when the row was gone at the start). Runs on the calling thread
// until the download has ended. Data that keeps arriving while the media time stands still
// for the stall time ends the recording like a silent stream does.
RecordState recordStream(AppContext& context, RowId row, const RecordingParams& params);

} // namespace qingtong
