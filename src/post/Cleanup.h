#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

// Clean-up of old recordings: by age (keepDays), and oldest first while the disk has less
// free room than a limit. A file that is being recorded, converted or uploaded is never
// chosen, whatever its age.
namespace qingtong::post {

struct RecordingFile {
    std::string path;          // UTF-8
    std::time_t modified = 0;  // when it was last written
    std::int64_t bytes = 0;
};

struct CleanupRules {
    int keepDays = 0;                     // older files go; 0: none go for their age
    int deleteOldestBelowMegabytes = 0;   // while free room is below this (MiB), the oldest go; 0: off
};

// The files to delete, oldest first. `inUse` holds the paths being recorded, converted or
// uploaded; `freeBytes` is the free room of the disk now (negative: unknown, and the room
// rule chooses nothing).
std::vector<RecordingFile> selectForDeletion(const std::vector<RecordingFile>& files,
                                             const std::set<std::string>& inUse, std::time_t now,
                                             std::int64_t freeBytes, const CleanupRules& rules);

// Every finished recording in `folder` and the folders below it: .flv and .mp4 files (a
// partial MP4 of a conversion under way is not one).
std::vector<RecordingFile> scanRecordings(const std::string& folder);

} // namespace qingtong::post
