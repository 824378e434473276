/*
 * Decides when a recording starts a new file: atKeyframe tests the time and size limits, checkDue
 * spaces out presence checks, and fileReasonText gives each reason a phrase.
 */
#include "flv/FileRotation.h"

namespace qingtong::flv {

const char* fileReasonText(FileReason reason)
{
    switch (reason) {
    case FileReason::First:
        return "first file";
    case FileReason::SplitTime:
        return "time limit reached";
    case FileReason::SplitSize:
        return "size limit reached";
    case FileReason::ConfigChanged:
        return "decoder configuration changed";
    case FileReason::EndOfStream:
        return "stream went on after its end-of-stream tag";
    case FileReason::FileGone:
        return "the file in use was deleted or moved away";
    case FileReason::Last:
        return "the stream has ended";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

FileRotation::FileRotation(std::chrono::milliseconds splitTime, std::uint64_t splitBytes,
                           std::chrono::milliseconds checkInterval)
    : m_splitTime(splitTime), m_splitBytes(splitBytes), m_checkInterval(checkInterval)
{
}

std::optional<FileReason> FileRotation::atKeyframe(std::int64_t fileTimeMs, std::uint64_t fileSize) const
{
    // Time is tested first, so when both limits are reached the reason is SplitTime; a limit of 0
    // or less never fires.
    if (m_splitTime.count() > 0 && fileTimeMs >= m_splitTime.count())
        return FileReason::SplitTime;
    if (m_splitBytes > 0 && fileSize >= m_splitBytes)
        return FileReason::SplitSize;
    return std::nullopt;
}

bool FileRotation::checkDue(Clock::time_point now)
{
    // m_lastCheck starts at the clock's epoch, so before opened() is called the first check is due
    // at once.
    if (now - m_lastCheck < m_checkInterval)
        return false;
    m_lastCheck = now;
    return true;
}

} // namespace qingtong::flv
