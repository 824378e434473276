#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "flv/FlvFile.h"
#include "flv/FlvTags.h"
#include "flv/TagReader.h"

struct XXH3_state_s;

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
namespace qingtong::flv {

// Why the stage asks for a new file.
enum class FileReason {
    First,          // the recording's first file
    SplitTime,      // the time limit was reached
    SplitSize,      // the size limit was reached
    ConfigChanged,  // the decoder configuration changed (a new resolution or codec)
    EndOfStream,    // the stream sent its end-of-stream tag and then went on
    FileGone,       // the file in use was deleted or moved away
};
const char* fileReasonText(FileReason reason);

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
    // The head is rewritten at the end of a keyframe group at most this often, after the data
    // before it has reached the disk (fdatasync), so that after a power cut it never names
    // media the file does not hold.
    std::chrono::milliseconds headInterval{2000};
    bool sync = true;                             // fdatasync before each head rewrite and at close
    std::chrono::milliseconds fileCheckInterval{1000};  // how often the file's presence is checked
    std::int64_t jumpThresholdMs = 500;
    std::size_t replayHistory = 8;                // recent groups a replay may repeat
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
    bool fellBack() const { return m_fellBack; }
    std::uint64_t droppedReplayGroups() const { return m_droppedGroups; }
    std::uint64_t closedJumps() const { return m_jumps; }

private:
    enum Track { kVideo = 0, kAudio = 1 };

    struct Timeline {
        bool started = false;
        std::int64_t offset = 0;
        bool seen[2] = {false, false};
        std::int64_t lastIn[2] = {0, 0};
        std::int64_t lastOut[2] = {0, 0};
        std::int64_t lastOutAny = 0;
    };
    // What a file holds of the media; kept at every commit, restored by a cut.
    struct FileMedia {
        bool originSet = false;
        std::int64_t origin = 0;      // stage time of the file's first media tag
        bool sawKeyframe = false;
        std::uint64_t mediaTags = 0;
        std::uint32_t lastTs = 0;
        std::uint64_t videoBytes = 0;
        std::uint64_t audioBytes = 0;
    };
    struct Group {
        bool open = false;
        bool keyStart = false;
        std::uint64_t startPos = 0;
        std::uint32_t keyTs = 0;
        std::uint64_t keyPos = 0;
        std::int64_t firstIn = 0;
        std::int64_t firstStage = 0;
        std::uint64_t bytes = 0;
        Timeline timelineBefore;
        FileMedia mediaBefore;
    };
    struct Played {
        std::uint64_t hash = 0;
        std::uint64_t bytes = 0;
        std::int64_t firstIn = 0;     // the stream's own time of the group's first tag
        std::uint64_t sequence = 0;
    };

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

    std::int64_t place(Track track, std::int64_t in);
    std::int64_t interval(Track track) const;
    bool openFile();
    void closeFile(bool gone = false);
    void endFile(FileReason next);
    void beginGroup(bool keyframe, std::int64_t in, std::int64_t stage);
    void commitGroup();
    bool isReplay(std::uint64_t hash);
    void writeHead(bool final);
    HeadStats headStats() const;
    HeadInfo headInfo() const;
    std::uint32_t fileTime(std::int64_t stage) const;
    std::uint32_t writeTag(std::uint8_t type, std::int64_t stage, const Tag& tag);
    std::uint32_t writeTagStart(std::uint8_t type, std::int64_t stage, const Tag& head);
    void fallBack(const std::uint8_t* rest, std::size_t size);
    void writeRaw(const std::uint8_t* data, std::size_t size, bool lasting);
    void checkFile(std::chrono::steady_clock::time_point now);
    void publish(std::chrono::steady_clock::time_point now, bool force);
    std::chrono::steady_clock::time_point now() const;
    void fail(const std::string& why);

    FileSink& m_sink;
    StageOptions m_options;
    TagReader m_reader;
    bool m_repair;
    bool m_fellBack = false;
    bool m_failed = false;
    bool m_finished = false;

    std::unique_ptr<FlvFile> m_file;
    FileReason m_nextReason = FileReason::First;
    bool m_everOpened = false;
    FileMedia m_media;
    FileMedia m_committed;
    std::uint64_t m_committedSize = 0;
    bool m_headDue = true;
    std::chrono::steady_clock::time_point m_lastHead{};
    std::chrono::steady_clock::time_point m_lastCheck{};

    std::string m_prelude;         // every byte until the first file opens, for a fallback
    bool m_preludeKept = true;

    std::string m_videoConfig;     // whole tag payloads
    std::string m_audioConfig;
    MediaInfo m_videoInfo;
    MediaInfo m_audioInfo;
    std::uint8_t m_audioFlags = 0; // first byte of the last audio frame
    std::uint32_t m_videoFrameCodec = 0;  // codec of the last video frame (for a stream without configuration)
    std::string m_sourceMetadata;
    double m_sourceWidth = 0;
    double m_sourceHeight = 0;
    double m_sourceFramerate = 0;

    Timeline m_timeline;
    std::int64_t m_intervalX16[2] = {33 * 16, 23 * 16};

    Group m_group;
    // A frame written as its data arrives.
    struct Body {
        bool open = false;
        bool frame = false;            // its data counts for the replay check
        std::uint32_t size = 0;
        std::uint64_t start = 0;       // where its tag begins in the file
        FileMedia mediaBefore;
    } m_body;
    XXH3_state_s* m_hash = nullptr;
    std::deque<Played> m_played;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_replayNext = 0;  // while a replay runs: the sequence of the group it must repeat next
    std::uint64_t m_droppedGroups = 0;
    std::uint64_t m_jumps = 0;
    std::uint64_t m_skippedFrames = 0;
    std::uint64_t m_skippedRun = 0;

    std::uint64_t m_bytesIn = 0;
    std::uint64_t m_bytesOutClosed = 0;  // bytes of files already closed
    int m_files = 0;

    struct Sample {
        std::chrono::steady_clock::time_point time;
        std::uint64_t bytesIn = 0;
        std::int64_t mediaMs = 0;
    };
    std::deque<Sample> m_samples;
    mutable std::mutex m_figuresMutex;
    StageFigures m_figures;
};

} // namespace qingtong::flv
