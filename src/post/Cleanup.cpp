/*
 * Lists the recordings under a folder and chooses which of them to delete. scanRecordings walks
 * the folder tree and returns each regular .flv or .mp4 file with its UTF-8 path, last-write time
 * and size. selectForDeletion takes such a list and drops the paths in use. It orders the rest
 * oldest first and returns a prefix of that order, chosen first by age and then by free room. The
 * two functions share nothing but the RecordingFile records passed from one to the other.
 */
#include "post/Cleanup.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/gbkText.h"

namespace qingtong::post {

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

bool isRecordingName(const std::string& name)
{
    // At least one byte must come before the four-byte extension, so a bare ".mp4" is not a
    // recording; the extension is compared lowered, so ".FLV" counts.
    if (name.size() < 5)
        return false;
    const std::string tail = asciiLower(name.substr(name.size() - 4));
    return tail == ".flv" || tail == ".mp4";
}

} // namespace

std::vector<RecordingFile> selectForDeletion(const std::vector<RecordingFile>& files,
                                             const std::set<std::string>& inUse, std::time_t now,
                                             std::int64_t freeBytes, const CleanupRules& rules)
{
    std::vector<RecordingFile> candidates;
    for (const RecordingFile& file : files) {
        if (!inUse.count(file.path))
            candidates.push_back(file);
    }
    // Oldest first; the path settles equal times, so the choice never depends on the order
    // the folder was read in.
    std::sort(candidates.begin(), candidates.end(), [](const RecordingFile& a, const RecordingFile& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    std::vector<RecordingFile> chosen;
    std::size_t next = 0;
    if (rules.keepDays > 0) {
        // The candidates are sorted by time, so the files older than the limit form a prefix. For
        // example, keepDays 7 at now 1,000,000 gives limit 1,000,000 - 604,800 = 395,200, and
        // every file written before that is chosen.
        const std::time_t limit = now - static_cast<std::time_t>(rules.keepDays) * kDay;
        while (next < candidates.size() && candidates[next].modified < limit)
            chosen.push_back(candidates[next++]);
    }
    if (rules.deleteOldestBelowMegabytes > 0 && freeBytes >= 0) {
        // Mebibytes to bytes by a shift of 20: 1024 gives 1,073,741,824.
        const std::int64_t wanted = static_cast<std::int64_t>(rules.deleteOldestBelowMegabytes) << 20;
        std::int64_t room = freeBytes;
        // Files already chosen by age count as freed room, so the room rule adds files only when
        // deleting those is not enough; a negative size counts as nothing.
        for (const RecordingFile& file : chosen)
            room += std::max<std::int64_t>(file.bytes, 0);
        // Continues from where the age rule stopped, taking the next oldest until the room reaches
        // the limit or no candidate is left.
        while (room < wanted && next < candidates.size()) {
            room += std::max<std::int64_t>(candidates[next].bytes, 0);
            chosen.push_back(candidates[next++]);
        }
    }
    return chosen;
}

std::vector<RecordingFile> scanRecordings(const std::string& folder)
{
    std::vector<RecordingFile> files;
    std::error_code ec;
    // The bytes of `folder` are taken as UTF-8 through u8string.
    const std::filesystem::path root(std::u8string(folder.begin(), folder.end()));
    std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    // An error opening the root gives an empty list; an error while advancing ends the walk and
    // keeps what was found so far.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->is_symlink(fileError))
            continue;
        const std::u8string name = it->path().filename().u8string();
        if (!isRecordingName(std::string(name.begin(), name.end())))
            continue;
        const auto size = it->file_size(fileError);
        const auto written = it->last_write_time(fileError);
        // A file whose size or time could not be read is left out.
        if (fileError)
            continue;
        // The file clock is turned into the system clock so that the time compares with `now` in
        // selectForDeletion.
        const auto system = std::chrono::file_clock::to_sys(written);
        const std::u8string path = it->path().u8string();
        files.push_back({std::string(path.begin(), path.end()), std::chrono::system_clock::to_time_t(system),
                         static_cast<std::int64_t>(size)});
    }
    return files;
}

} // namespace qingtong::post
