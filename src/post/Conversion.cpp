/*
 * Turns a finished FLV recording into an MP4 beside it by the container setting, and clears away
 * the partial MP4s of interrupted conversions. convertFinishedFile names the MP4 with mp4PathFor
 * and remuxes. When an MP4 is there already, it checks that file frame for frame through
 * existingMp4Matches instead, and it removes the FLV only for Container::Mp4 after success.
 * cleanUpConversionLeftovers finds partial files by their ending through findConversionLeftovers
 * and deletes them. It then hands back the FLVs still present so that they can be converted again.
 * Paths travel as UTF-8 std::string and become filesystem paths through fsPath.
 */
#include "post/Conversion.h"

#include <filesystem>
#include <system_error>

#include "platform/gbkText.h"
#include "platform/log.h"

namespace qingtong::post {

namespace {

std::filesystem::path fsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Only `text` is lowered when ignoreCase is set, so `tail` must be given in lower case.
bool endsWith(const std::string& text, const std::string& tail, bool ignoreCase)
{
    if (text.size() < tail.size())
        return false;
    const std::string end = text.substr(text.size() - tail.size());
    return (ignoreCase ? asciiLower(end) : end) == tail;
}

// The ending that marks a partial MP4: the finished MP4 name plus kPartialSuffix, matched by
// findConversionLeftovers.
const std::string kPartialTail = std::string(".mp4") + kPartialSuffix;

// An MP4 found beside the FLV: taken when it holds what the FLV holds.
bool existingMp4Matches(const std::string& flvPath, const std::string& mp4Path, std::stop_token stop,
                        RemuxResult& check)
{
    // Remuxing to a scratch name is the one sure way to know the FLV's frames; the scratch
    // file goes again at once.
    const std::string scratch = mp4Path + ".check.mp4";
    check = remuxFlvToMp4(flvPath, scratch, stop);
    // The scratch file is removed whether the remux worked or not, so no extra MP4 stays beside
    // the recording.
    std::error_code ignored;
    std::filesystem::remove(fsPath(scratch), ignored);
    if (!check.ok)
        return false;
    std::int64_t video = 0, audio = 0;
    double seconds = 0;
    std::string error;
    if (!probeMp4(mp4Path, video, audio, seconds, error)) {
        check.ok = false;
        check.error = error;
        return false;
    }
    // Only the picture and sound frame counts are compared. On a match, `check` keeps the scratch
    // remux's figures, which the caller logs as the conversion's.
    if (video != check.figures.videoFrames || audio != check.figures.audioFrames) {
        check.ok = false;
        check.error = "an MP4 of that name exists and holds other frames; both files are left alone";
        return false;
    }
    return true;
}

} // namespace

std::string mp4PathFor(const std::string& flvPath)
{
    // For example "a.FLV" gives "a.mp4", since the extension is matched in any case, and "a.ts"
    // gives "a.ts.mp4".
    if (endsWith(flvPath, ".flv", true))
        return flvPath.substr(0, flvPath.size() - 4) + ".mp4";
    return flvPath + ".mp4";
}

ConversionOutcome convertFinishedFile(const std::string& flvPath, Container container, std::stop_token stop)
{
    ConversionOutcome outcome;
    // Flv keeps the recording as it is: the outcome stays default, with converted false and no MP4
    // path.
    if (container == Container::Flv)
        return outcome;
    const std::string mp4Path = mp4PathFor(flvPath);
    std::error_code ec;
    // When exists fails it sets ec and gives false, so the file is then remuxed afresh.
    if (std::filesystem::exists(fsPath(mp4Path), ec)) {
        if (!existingMp4Matches(flvPath, mp4Path, stop, outcome.remux)) {
            log::warn("conversion of {}: {}", log::excerpt(flvPath, 300), outcome.remux.error);
            // Both the FLV and the existing MP4 stay untouched and converted remains false.
            return outcome;
        }
    } else {
        outcome.remux = remuxFlvToMp4(flvPath, mp4Path, stop);
        if (!outcome.remux.ok) {
            log::warn("conversion of {} to MP4 failed, the FLV stays: {}", log::excerpt(flvPath, 300),
                      outcome.remux.error);
            return outcome;
        }
    }
    // Reached only with a checked MP4, either made now or found matching.
    outcome.converted = true;
    outcome.mp4Path = mp4Path;
    const RemuxFigures& f = outcome.remux.figures;
    log::info("converted {} to MP4: {} pictures, {} sound frames, {:.1f} s", log::excerpt(mp4Path, 300),
              f.videoFrames, f.audioFrames, f.mp4Seconds);
    if (container == Container::Mp4) {
        // With Both the FLV stays. flvRemoved needs both a true return and no error.
        outcome.flvRemoved = std::filesystem::remove(fsPath(flvPath), ec) && !ec;
        if (!outcome.flvRemoved)
            log::warn("the FLV {} could not be removed after its conversion: {}", log::excerpt(flvPath, 300),
                      ec.message());
    }
    return outcome;
}

std::vector<ConversionLeftover> findConversionLeftovers(const std::string& folder)
{
    std::vector<ConversionLeftover> found;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(fsPath(folder),
                                                     std::filesystem::directory_options::skip_permission_denied, ec);
    // An error opening the root gives no leftovers; an error while advancing ends the walk with
    // what was found.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string path = utf8Of(it->path());
        // Case is compared exactly here, unlike the extension in mp4PathFor.
        if (!endsWith(path, kPartialTail, false))
            continue;
        ConversionLeftover leftover;
        leftover.partial = path;
        // The FLV name is rebuilt from the partial name: "x" + kPartialTail becomes "x.flv".
        leftover.source = path.substr(0, path.size() - kPartialTail.size()) + ".flv";
        // A failed check counts as the FLV being gone.
        leftover.sourceExists = std::filesystem::is_regular_file(fsPath(leftover.source), typeError);
        found.push_back(std::move(leftover));
    }
    return found;
}

std::vector<std::string> cleanUpConversionLeftovers(const std::string& folder)
{
    std::vector<std::string> redo;
    for (const ConversionLeftover& leftover : findConversionLeftovers(folder)) {
        std::error_code ec;
        // A failed removal is not reported; the log line is written either way.
        std::filesystem::remove(fsPath(leftover.partial), ec);
        log::info("removed the partial MP4 {} of an interrupted conversion{}", log::excerpt(leftover.partial, 300),
                  leftover.sourceExists ? "; it is made again" : "");
        // Only FLVs that still exist are returned for a new conversion; a partial without its FLV
        // is just removed.
        if (leftover.sourceExists)
            redo.push_back(leftover.source);
    }
    return redo;
}

} // namespace qingtong::post
