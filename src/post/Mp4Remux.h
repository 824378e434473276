#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

// Rewrites an FLV recording as an MP4 file without decoding anything: the H.264 or H.265
// pictures and the AAC sound are carried over packet by packet on the same timeline, and
// the index (moov) is put at the front so that players can start before the whole file has
// arrived. FFmpeg's libavformat writes the MP4; the FLV is read by this program's own tag
// reader, which knows both ways H.265 is signalled in FLV.
namespace qingtong::post {

struct RemuxFigures {
    std::int64_t videoFrames = 0;   // pictures written
    std::int64_t audioFrames = 0;   // sound frames written
    std::int64_t droppedFrames = 0; // frames before their track's configuration (no decoder could use them)
    std::int64_t adjustedTimes = 0; // frames whose time did not move forward and was moved on by 1 ms
    double flvSeconds = 0;          // the FLV's media duration
    double mp4Seconds = 0;          // the MP4's, as read back from it
    std::uint64_t bytesOut = 0;     // size of the MP4
};

struct RemuxResult {
    bool ok = false;
    bool stopped = false;  // ended by the stop token; nothing is left behind
    std::string error;     // why it failed, for the log and the terminal
    RemuxFigures figures;
};

// The name of the temporary file a conversion writes before it is checked: the MP4's name
// with this appended. One left behind is the trace of an interrupted conversion.
inline constexpr const char* kPartialSuffix = ".part";

// Writes `mp4Path` (UTF-8) from `flvPath` (UTF-8). The data goes to mp4Path + ".part"
// first; only when that is complete and checked (read back: the same number of frames per
// track, a duration within 1 % of the FLV's) does it take its name. An existing `mp4Path`
// is never replaced. On failure or a stop the partial file is removed and the FLV is
// untouched. A stop is observed between packets and while the index is moved to the front.
RemuxResult remuxFlvToMp4(const std::string& flvPath, const std::string& mp4Path, std::stop_token stop = {});

// Reads an MP4 back: frames per track and duration. False (with `error`) when libavformat
// can not open it or finds no track.
bool probeMp4(const std::string& path, std::int64_t& videoFrames, std::int64_t& audioFrames, double& seconds,
              std::string& error);

} // namespace qingtong::post
