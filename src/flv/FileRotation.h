#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// When the stage ends one file and begins the next: at the first keyframe past a time or size
// limit, and when the file in use is found deleted or moved away (looked for at an interval,
// as it costs a system call). The other reasons (a changed configuration, an end-of-stream
// tag) come from the stream itself.
namespace qingtong::flv {

// Why the stage asks for a new file.
enum class FileReason {
    First,          // the recording's first file
    SplitTime,      // the time limit was reached
    SplitSize,      // the size limit was reached
    ConfigChanged,  // the decoder configuration changed (a new resolution or codec)
    EndOfStream,    // the stream sent its end-of-stream tag and then went on
    FileGone,       // the file in use was deleted or moved away
    Last,           // the stream has ended: no next file
};
const char* fileReasonText(FileReason reason);

class FileRotation {
public:
    using Clock = std::chrono::steady_clock;

    // 0: no limit.
    FileRotation(std::chrono::milliseconds splitTime, std::uint64_t splitBytes, std::chrono::milliseconds checkInterval);

    // At a keyframe of a file that holds media: the reason to begin a new file with it, when
    // `fileTimeMs` (where the keyframe lands in the file) or `fileSize` reached a limit.
    std::optional<FileReason> atKeyframe(std::int64_t fileTimeMs, std::uint64_t fileSize) const;
    // A file was opened at `now`.
    void opened(Clock::time_point now) { m_lastCheck = now; }
    // True when the file's presence is to be checked at `now` (then not again for an interval).
    bool checkDue(Clock::time_point now);

private:
    std::chrono::milliseconds m_splitTime;
    std::uint64_t m_splitBytes;
    std::chrono::milliseconds m_checkInterval;
    Clock::time_point m_lastCheck{};
};

} // namespace qingtong::flv
