#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "flv/FileRotation.h"
#include "flv/FlvFile.h"
#include "flv/FlvTags.h"
#include "flv/HeadBuilder.h"
#include "flv/ReplayDetector.h"
#include "flv/StageMeter.h"
#include "flv/TagReader.h"
#include "flv/Timeline.h"

// The repair stage of a recording: the stream's bytes go in as they arrive, whole playable
// files come out. It reads the stream tag by tag and writes each tag straight on, a frame split
// across network pieces as its data arrives, so memory holds no frame and no group (a replayed
// group is recognised once it is complete and cut from the file again), with
// - one head per file: duration, picture size, frame rate, codecs and a keyframe index,
//   rewritten in place as the file grows;
// - the decoder configurations at time 0, a repeated identical one dropped, a changed one
//   ending the file so that no file mixes two configurations;
// - a continuous timeline from 0, a jump of more than about half a second closed up to one
//   frame interval;
// - a keyframe group that repeats one already written (a replay after an upstream reconnect)
//   cut off again once it is complete;
// - a new file at the first keyframe past a time or size limit, after an end-of-stream tag,
//   and when the file in use is deleted or moved away.
// A stream that is not FLV, or that breaks so that it can not be parsed on, is written on
// unchanged from that point: no byte received is lost. The one exception is a tag cut off
// by the end of the stream, which is left out so that every file ends on a whole tag.
// Each rule lives in a class of its own (Timeline, ReplayDetector, HeadBuilder, FileRotation,
// StageMeter); the stage reads the tags, asks them, and writes the files.
namespace qingtong::flv {

// The end of one file, for the recording's log and figures.
struct FileResult {
    std::uint64_t bytes = 0;
    std::uint32_t durationMs = 0;  // media duration (0 for bytes written unchanged)
    bool repaired = true;          // false: some or all of it are the stream's bytes unchanged
};

// Where the files come from: the recording names them and makes their folders.
class FileSink {
public:
    virtual ~FileSink() = default;
    // A new, empty file open for writing; the stage owns it from then on. Stores the
    // file-system path (UTF-8). An invalid handle when no file could be made.
    virtual FileHandle openFile(FileReason reason, std::string& path) = 0;
    // The stage has closed the file at `path` (it has been removed when it held no media).
    virtual void fileClosed(const std::string& path, const FileResult& result)
    {
        (void)path;
        (void)result;
    }
};

struct StageOptions {
    bool repair = true;                           // false: bytes written unchanged, only figures kept
    std::chrono::milliseconds splitTime{0};       // 0: no limit
    std::uint64_t splitBytes = 0;                 // 0: no limit
    // The head is rewritten this often (and at the end of a keyframe group at most this often),
    // naming the media up to the last whole tag, after the data before it has reached the disk
    // (fdatasync), so that after a power cut it never names media the file does not hold.
    std::chrono::milliseconds headInterval{2000};
    bool sync = true;                             // fdatasync before each head rewrite and at close
    std::chrono::milliseconds fileCheckInterval{1000};  // how often the file's presence is checked
    std::int64_t jumpThresholdMs = 500;
    std::size_t replayHistory = 512;              // recent groups a replay may repeat
    std::int64_t replayWindowMs = 120000;         //  if they began at most this long before the newest
    std::uint64_t groupByteCap = 64ull << 20;     // a group is closed when it grows past this
    std::int64_t groupSpanCapMs = 10000;          //  or spans this much media (no keyframes)
    std::size_t indexCapacity = 2400;
    std::string logName;                          // put before every log line of the stage
    std::function<std::chrono::steady_clock::time_point()> clock;  // tests; steady clock if empty
};

// The recording's figures, readable from any thread.
struct StageFigures {
    std::int64_t mediaMs = 0;      // media time recorded so far, over all files
    bool timeline = false;         // mediaMs follows the stream (false: not FLV, or broken)
    double bitrateKbps = 0;        // received over the last few seconds
    double speedRatio = 0;         // media time per wall time over the last seconds; 0: not known yet
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    int files = 0;
    bool repairing = false;        // false: the bytes go to the file unchanged
    std::string currentPath;
};

class FlvStage : private TagReader::Handler {
public:
    explicit FlvStage(FileSink& sink, StageOptions options = {});
    ~FlvStage() override;
    FlvStage(const FlvStage&) = delete;
    FlvStage& operator=(const FlvStage&) = delete;

    // Takes the next bytes of the stream. False when a file could not be made or written:
    // the recording should stop (what was written stays).
    bool push(const void* data, std::size_t size);
    // The stream has ended: the last group is checked, the head written, the file closed.
    bool finish();

    StageFigures figures() const;
    bool failed() const { return m_failed; }
    // Why a file could not be written (the system's error), once failed(); {} when unknown.
    std::error_code error() const { return m_error; }
    bool fellBack() const { return m_fellBack; }
    // Bytes the tag being read still lacks before its data is whole (0 between tags).
    std::size_t tagDataMissing() const { return m_reader.tagDataMissing(); }
    std::uint64_t droppedReplayGroups() const { return m_droppedGroups; }
    std::uint64_t closedJumps() const { return m_timeline.jumps(); }

private:
    // The keyframe group being written: where it began, so that a replay can be cut again.
    struct Group {
        bool open = false;
        bool keyStart = false;
        std::uint64_t startPos = 0;
        std::uint32_t keyTs = 0;
        std::uint64_t keyPos = 0;
        std::int64_t firstStage = 0;
        Timeline::Position timelineBefore;
        FileMedia mediaBefore;
    };
    // A frame written as its data arrives.
    struct Body {
        bool open = false;
        bool frame = false;            // its data counts for the replay check
        std::uint32_t size = 0;
        std::uint64_t start = 0;       // where its tag begins in the file
        FileMedia mediaBefore;
    };

    // Every byte until the first file opens, for a fallback that must write them as they came.
    void keepPrelude(const std::uint8_t* bytes, std::size_t size);
    // At the end of a piece: what was gathered is written, the head kept current.
    void settle(std::chrono::steady_clock::time_point time);
    void onTag(const Tag& tag) override;
    bool onTagStart(const Tag& head) override;
    void onTagData(const std::uint8_t* data, std::size_t size) override;
    void onTagEnd() override;
    void onTagCut() override;
    void handleScript(const Tag& tag);
    void handleConfig(Track track, const Tag& tag, const MediaInfo& info);
    // A coded frame: whole, or (streamed) its start, the rest following through onTagData.
    void handleFrame(Track track, const Tag& tag, const MediaInfo& info, bool streamed);
    void handleEndOfSequence(const Tag& tag);
    // Before a keyframe: the group before it is complete, and a limit may end the file.
    void atKeyframe(std::int64_t in);
    // A frame that can not be decoded yet (no keyframe in the file) is left out, up to a point.
    bool skipBeforeKeyframe(Track track, bool keyframe, std::int64_t in);

    bool openFile();
    void closeFile(bool gone = false);
    void endFile(FileReason next);
    void beginGroup(bool keyframe, std::int64_t in, std::int64_t stage);
    void commitGroup();
    void writeHead(bool final);
    HeadStats wholeStats() const;
    std::uint32_t fileTime(std::int64_t stage) const;
    std::uint32_t writeTag(std::uint8_t type, std::int64_t stage, const Tag& tag);
    std::uint32_t writeTagStart(std::uint8_t type, std::int64_t stage, const Tag& head);
    void fallBack(const std::uint8_t* rest, std::size_t size);
    void writeRaw(const std::uint8_t* data, std::size_t size, bool lasting);
    void checkFile(std::chrono::steady_clock::time_point now);
    void publish(std::chrono::steady_clock::time_point now, bool force);
    std::chrono::steady_clock::time_point now() const;
    void fail(const std::string& why, std::error_code error = {});
    void failWriting(const std::string& what);
    // The file has reached the disk up to here: the end of the last whole tag, for a salvage.
    void noteDurable();

    FileSink& m_sink;
    StageOptions m_options;
    TagReader m_reader;
    Timeline m_timeline;
    ReplayDetector m_replay;
    HeadBuilder m_head;
    FileRotation m_rotation;
    StageMeter m_meter;
    bool m_repair;
    bool m_fellBack = false;
    bool m_failed = false;
    std::error_code m_error;
    bool m_finished = false;

    std::unique_ptr<FlvFile> m_file;
    FileReason m_nextReason = FileReason::First;
    bool m_everOpened = false;
    FileMedia m_media;
    FileMedia m_committed;
    std::uint64_t m_headEnd = 0;   // where the media the head names ends
    struct Durable {
        FileMedia media;
        std::uint64_t end = 0;
    } m_durable;                   // the last whole tag known to be written
    bool m_headDue = true;
    std::chrono::steady_clock::time_point m_lastHead{};

    std::string m_prelude;         // every byte until the first file opens, for a fallback
    bool m_preludeKept = true;

    Group m_group;
    Body m_body;
    std::uint64_t m_droppedGroups = 0;
    std::uint64_t m_skippedFrames = 0;
    std::uint64_t m_skippedRun = 0;

    std::uint64_t m_bytesIn = 0;
    std::uint64_t m_bytesOutClosed = 0;  // bytes of files already closed
    int m_files = 0;

    mutable std::mutex m_figuresMutex;
    StageFigures m_figures;
};

} // namespace qingtong::flv
