#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flv/Amf.h"

// Building FLV streams tag by tag (to damage them as live streams get damaged), reading
// files back, and the checks a repaired file must pass. Media comes from ffmpeg, run at test
// time; H.265 tags are built here from the Annex-B stream ffmpeg writes, since the FLV muxer
// of the ffmpeg in Debian 12 has no H.265.
namespace qingtong::test {

struct FlvTag {
    std::uint8_t type = 0;
    std::uint32_t ts = 0;
    std::string data;

    bool isVideo() const { return type == 9; }
    bool isAudio() const { return type == 8; }
    bool isScript() const { return type == 18; }
    bool isConfig() const;      // a video or audio decoder configuration
    bool isKeyframe() const;    // a video keyframe (not a configuration)
    bool isMediaFrame() const;  // coded audio or video
    bool isEndOfSequence() const;
};

struct FlvStream {
    std::uint8_t flags = 5;
    std::vector<FlvTag> tags;
    std::string trailing;  // bytes after the last whole tag (a cut tag)
};

// Reads a whole FLV byte string. False when it does not start as FLV or breaks.
bool parseFlv(const std::string& bytes, FlvStream& out);
std::string writeFlv(const FlvStream& stream);
std::string writeTag(const FlvTag& tag);

// Payloads.
FlvTag scriptTag(const std::string& name, const std::vector<std::pair<std::string, double>>& numbers,
                 std::uint32_t ts = 0);
FlvTag avcEndOfSequence(std::uint32_t ts);

// The stream cut into keyframe groups: everything before the first keyframe is group 0
// (headers, metadata, leading audio), then one group per keyframe.
std::vector<std::vector<FlvTag>> groupsOf(const std::vector<FlvTag>& tags);

// A repaired file as the tests see it.
struct FlvFileView {
    FlvStream stream;
    flv::AmfValue metadata;        // the onMetaData array; Null when there is none
    std::size_t metadataCount = 0; // onMetaData tags in the file
    std::vector<std::uint64_t> tagPositions;  // file offset of each tag
};
bool readFlvFile(const std::string& path, FlvFileView& out);

// Everything wrong with a repaired file, one line each; empty when it is sound: one head
// (onMetaData first, configurations at 0 before any media), a timeline that starts near 0
// and never jumps or runs back per track, a duration that matches the media, and index
// entries that each name a keyframe at its time.
std::vector<std::string> repairProblems(const std::string& path);
// repairProblems, and what ffmpeg says decoding the file (an H.264 file; ffmpeg reads no
// H.265 from FLV here).
std::vector<std::string> playbackProblems(const std::string& path);

int countFrames(const FlvStream& stream, std::uint8_t type);
void writeFile(const std::string& path, const std::string& bytes);

// Runs a program (searched on PATH), feeding `input` to its standard input; gives the exit
// code and what it wrote to standard output and standard error, one after the other.
struct RunResult {
    int exitCode = -1;
    std::string output;
};
RunResult runProgram(const std::vector<std::string>& args, const std::string& input = {});

// ffmpeg's complaints decoding the file ("" when it decodes cleanly).
std::string decodeErrors(const std::string& path, const std::string& format = {});

// A folder for media made by the tests, shared by all test processes of this user.
std::string mediaFolder();

// An H.264 + AAC clip from ffmpeg's test sources: `seconds` long, `fps` frames a second,
// a keyframe every `gop` frames. Empty on failure (the reason in `error`).
std::string makeAvcClip(const std::string& dir, int width, int height, int seconds, std::string& error,
                        int fps = 25, int gop = 25, int toneHz = 440);
// An H.265 elementary stream (Annex B, no B-frames) from ffmpeg.
std::string makeHevcStream(const std::string& dir, int width, int height, int seconds, std::string& error,
                           int fps = 25, int gop = 25);

// Tags of an Annex-B H.265 stream: a configuration (hvcC) at 0 and one frame per picture at
// 1000/fps intervals; `enhanced`: FourCC signalling ("hvc1"), else the legacy codec id 12.
std::vector<FlvTag> hevcTags(const std::string& annexB, int fps, bool enhanced);
// The Annex-B stream back out of the H.265 tags of a file (parameter sets from its
// configuration), for ffmpeg to decode.
std::string hevcAnnexB(const FlvStream& stream);

} // namespace qingtong::test
