/*
 * Test helpers for FLV data: parse bytes or files into tags with flv::TagReader and write them
 * back, build script, end-of-sequence and HEVC tags, and check a finished recording. The recording
 * checks cover order, timestamps, metadata duration and keyframe index, and can also run an ffmpeg
 * decode through runProgram's PATH lookup. Test media is made once with ffmpeg into a per-user
 * /tmp folder; each process writes a pid-named part file and renames it into place. HEVC Annex B
 * streams become FLV tags, legacy or enhanced, through hevcTags, and hevcAnnexB turns such tags
 * back into Annex B for comparison.
 */
#include "support/FlvTestKit.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "flv/FlvTags.h"
#include "flv/TagReader.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace qingtong::test {

namespace {

// Big-endian writers: put16 writes two bytes, and put24 and put32 add higher bytes in front of it.
void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void put24(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 16) & 0xFF);
    put16(out, v);
}
void put32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 24) & 0xFF);
    put24(out, v);
}
// Big-endian readers with no bounds check; callers make sure p + 2 (or p + 4) bytes exist.
std::uint32_t get16(const std::string& s, std::size_t p)
{
    return (std::uint32_t(std::uint8_t(s[p])) << 8) | std::uint8_t(s[p + 1]);
}
std::uint32_t get32(const std::string& s, std::size_t p)
{
    return (get16(s, p) << 16) | get16(s, p + 2);
}

// Classification is left to the flv library's video and audio classifiers; script and other tags
// get a default MediaInfo.
flv::MediaInfo infoOf(const FlvTag& tag)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(tag.data.data());
    if (tag.isVideo())
        return flv::classifyVideo(data, tag.data.size());
    if (tag.isAudio())
        return flv::classifyAudio(data, tag.data.size());
    return {};
}

// Copies each tag the reader reports into the stream and records where the tag starts in the
// input.
class Collector : public flv::TagReader::Handler {
public:
    explicit Collector(FlvStream& out) : m_out(out) {}
    void onFileHeader(std::uint8_t flags) override { m_out.flags = flags; }
    void onTag(const flv::Tag& tag) override
    {
        FlvTag t;
        t.type = tag.type;
        t.ts = tag.timestamp;
        t.data.assign(reinterpret_cast<const char*>(tag.data), tag.size);
        m_out.tags.push_back(std::move(t));
        // Tag offsets are computed, not read: each tag takes 11 header bytes, its data and a
        // 4-byte size trailer. A first tag of 100 bytes sits at 13 and the next at 128.
        positions.push_back(offset);
        offset += 11 + tag.size + 4;
    }
    std::vector<std::uint64_t> positions;
    // 9 header bytes plus the 4-byte size field that precedes the first tag; the header's own data
    // offset is not consulted.
    std::uint64_t offset = 13;

private:
    FlvStream& m_out;
};

} // namespace

bool FlvTag::isConfig() const
{
    // Config, frame and end-of-sequence are each decided by the classifier's kind, so a tag counts
    // as at most one of isConfig, isMediaFrame and isEndOfSequence.
    return (isVideo() || isAudio()) && infoOf(*this).kind == flv::MediaInfo::Kind::Config;
}
bool FlvTag::isKeyframe() const
{
    // Only video frames can be keyframes; audio frames and configuration tags give false whatever
    // the classifier reports.
    const flv::MediaInfo info = infoOf(*this);
    return isVideo() && info.kind == flv::MediaInfo::Kind::Frame && info.keyframe;
}
bool FlvTag::isMediaFrame() const
{
    return (isVideo() || isAudio()) && infoOf(*this).kind == flv::MediaInfo::Kind::Frame;
}
bool FlvTag::isEndOfSequence() const
{
    return isVideo() && infoOf(*this).kind == flv::MediaInfo::Kind::EndOfSequence;
}

// Resets `out` first, so a failed parse never leaves tags from an earlier call.
bool parseFlv(const std::string& bytes, FlvStream& out)
{
    out = FlvStream();
    flv::TagReader reader;
    Collector collector(out);
    const std::size_t parsed = reader.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), collector);
    // Fails when the reader stops on bad input or refuses any byte. A stream cut inside a tag
    // still succeeds.
    if (reader.stopped() || parsed != bytes.size())
        return false;
    // Bytes the reader still holds, i.e. an incomplete last tag, are kept so writeFlv can
    // reproduce the input exactly.
    out.trailing = reader.pending();
    return true;
}

// Same layout as the stream server's tags: 11-byte header, data, then the 32-bit size of header
// plus data.
std::string writeTag(const FlvTag& tag)
{
    std::string out;
    out += static_cast<char>(tag.type);
    put24(out, static_cast<std::uint32_t>(tag.data.size()));
    put24(out, tag.ts & 0xFFFFFF);
    out += static_cast<char>(tag.ts >> 24);
    put24(out, 0);
    out += tag.data;
    put32(out, static_cast<std::uint32_t>(tag.data.size() + 11));
    return out;
}

std::string writeFlv(const FlvStream& stream)
{
    // Writes a header with a data offset of 9 and a zero size field, then every tag, then the
    // trailing bytes; a parsed stream written back gives the same bytes.
    std::string out("FLV\x01", 4);
    out += static_cast<char>(stream.flags);
    put32(out, 9);
    put32(out, 0);
    for (const FlvTag& tag : stream.tags)
        out += writeTag(tag);
    out += stream.trailing;
    return out;
}

// Builds a script tag of only number values: the name, an array count equal to the number of
// pairs, each key and number in order, then the object end.
FlvTag scriptTag(const std::string& name, const std::vector<std::pair<std::string, double>>& numbers, std::uint32_t ts)
{
    FlvTag tag;
    tag.type = 18;
    tag.ts = ts;
    flv::putAmfString(tag.data, name);
    tag.data += '\x08';
    put32(tag.data, static_cast<std::uint32_t>(numbers.size()));
    for (const auto& [key, value] : numbers) {
        flv::putAmfKey(tag.data, key);
        flv::putAmfNumber(tag.data, value);
    }
    flv::putAmfObjectEnd(tag.data);
    return tag;
}

FlvTag avcEndOfSequence(std::uint32_t ts)
{
    FlvTag tag;
    tag.type = 9;
    tag.ts = ts;
    tag.data = std::string("\x17\x02\x00\x00\x00", 5);
    return tag;
}

// Group 0 holds whatever comes before the first keyframe and may be empty. Every keyframe opens a
// new group, so [config, K, P, K] gives [[config], [K, P], [K]].
std::vector<std::vector<FlvTag>> groupsOf(const std::vector<FlvTag>& tags)
{
    std::vector<std::vector<FlvTag>> groups(1);
    for (const FlvTag& tag : tags) {
        if (tag.isKeyframe())
            groups.emplace_back();
        groups.back().push_back(tag);
    }
    return groups;
}

bool readFlvFile(const std::string& path, FlvFileView& out)
{
    out = FlvFileView();
    // An unreadable file gives no bytes, and that is then reported through the parse result.
    const std::string bytes = readWholeFile(path);
    flv::TagReader reader;
    Collector collector(out.stream);
    const std::size_t parsed = reader.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), collector);
    if (reader.stopped() || parsed != bytes.size())
        return false;
    out.stream.trailing = reader.pending();
    out.tagPositions = collector.positions;
    for (const FlvTag& tag : out.stream.tags) {
        flv::ScriptData script;
        if (tag.isScript()
            && flv::decodeScript(reinterpret_cast<const std::uint8_t*>(tag.data.data()), tag.data.size(), script)
            && script.name == "onMetaData") {
            // Every onMetaData tag is counted, but only the first one's value is kept as
            // `metadata`.
            if (out.metadataCount++ == 0)
                out.metadata = script.value;
        }
    }
    return true;
}

// Returns one message per problem found, and an empty list for a file that passes every check.
// Parsing must succeed before any other check runs.
std::vector<std::string> repairProblems(const std::string& path)
{
    std::vector<std::string> problems;
    FlvFileView view;
    if (!readFlvFile(path, view))
        return {"not a whole FLV file"};
    const auto& tags = view.stream.tags;
    if (!view.stream.trailing.empty())
        problems.push_back("ends with " + std::to_string(view.stream.trailing.size()) + " bytes of a cut tag");
    if (view.metadataCount != 1)
        problems.push_back(std::to_string(view.metadataCount) + " onMetaData tags");
    if (tags.empty() || !tags.front().isScript())
        problems.push_back("onMetaData is not the first tag");

    bool media = false;
    // Last timestamp per track, video at index 0 and audio at 1; -1 means the track has had no
    // frame yet.
    std::int64_t last[2] = {-1, -1};
    std::int64_t first = -1;
    std::int64_t maxTs = 0;
    bool hasKeyframes = false;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const FlvTag& tag = tags[i];
        // Configuration tags must carry time 0 and come before every media frame; they are not
        // counted as media themselves.
        if (tag.isConfig()) {
            if (media || tag.ts != 0)
                problems.push_back("configuration at " + std::to_string(tag.ts) + " ms after media");
            continue;
        }
        if (!tag.isMediaFrame())
            continue;
        media = true;
        hasKeyframes = hasKeyframes || tag.isKeyframe();
        if (first < 0)
            first = tag.ts;
        const int track = tag.isVideo() ? 0 : 1;
        if (last[track] >= 0) {
            const std::int64_t delta = std::int64_t(tag.ts) - last[track];
            // Each track is checked on its own, so interleaved audio and video never count as a
            // jump. Video at 0, 40, 300 reports a jump of 260 ms, and any step backwards is
            // reported too.
            if (delta < 0 || delta > 200)
                problems.push_back(std::string(track == 0 ? "video" : "audio") + " time jumps by "
                                   + std::to_string(delta) + " ms at " + std::to_string(tag.ts) + " ms");
        }
        last[track] = tag.ts;
        maxTs = std::max<std::int64_t>(maxTs, tag.ts);
    }
    // Media may start up to 50 ms in; a first frame at 80 ms is reported.
    if (first > 50)
        problems.push_back("the media starts at " + std::to_string(first) + " ms");

    // A missing duration reads as -1, which is at least 1000 ms away from any maxTs, so a file
    // without one is always reported.
    const double duration = view.metadata.numberOf("duration", -1);
    // The duration in seconds must match the last media timestamp within 100 ms: 10.0 s against
    // frames up to 9960 ms passes.
    if (std::fabs(duration * 1000 - static_cast<double>(maxTs)) > 100)
        problems.push_back("onMetaData duration " + std::to_string(duration) + " s, media up to "
                           + std::to_string(maxTs) + " ms");

    const flv::AmfValue* keyframes = view.metadata.member("keyframes");
    const flv::AmfValue* times = keyframes ? keyframes->member("times") : nullptr;
    const flv::AmfValue* positions = keyframes ? keyframes->member("filepositions") : nullptr;
    // The index needs both arrays with equal length; anything else is a single "no keyframe index"
    // problem and the entries are not checked.
    if (!times || !positions || times->items.size() != positions->items.size()) {
        problems.push_back("no keyframe index");
    } else {
        if (hasKeyframes && times->items.empty())
            problems.push_back("an empty keyframe index");
        for (std::size_t i = 0; i < times->items.size(); ++i) {
            const double pos = positions->items[i].number;
            std::size_t at = 0;
            // Each position must equal a tag's exact starting offset as Collector computed it; a
            // position pointing inside a tag finds nothing.
            while (at < view.tagPositions.size() && double(view.tagPositions[at]) != pos)
                ++at;
            if (at == view.tagPositions.size() || !tags[at].isKeyframe()) {
                problems.push_back("index entry " + std::to_string(i) + " names no keyframe");
            } else if (std::fabs(times->items[i].number * 1000 - tags[at].ts) > 1) {
                problems.push_back("index entry " + std::to_string(i) + " names the wrong time");
            }
        }
    }
    return problems;
}

std::vector<std::string> playbackProblems(const std::string& path)
{
    // Runs the structural checks first, then adds ffmpeg's error text, if any, as one more
    // problem.
    std::vector<std::string> problems = repairProblems(path);
    const std::string errors = decodeErrors(path);
    if (!errors.empty())
        problems.push_back("ffmpeg: " + errors);
    return problems;
}

int countFrames(const FlvStream& stream, std::uint8_t type)
{
    int n = 0;
    for (const FlvTag& tag : stream.tags)
        n += tag.type == type && tag.isMediaFrame();
    return n;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

RunResult runProgram(const std::vector<std::string>& args, const std::string& input)
{
    // A name without a slash is looked up in each PATH entry in order, and the first executable
    // found wins. If none is found the name is passed on unchanged.
    std::vector<std::string> argv = args;
    // Found on PATH, as a shell would find it.
    if (!argv.empty() && argv[0].find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        // With PATH unset, /usr/bin and /bin are searched.
        std::stringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            // An empty PATH entry stands for the current directory, as in a shell.
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv[0];
            if (::access(candidate.c_str(), X_OK) == 0) {
                argv[0] = candidate;
                break;
            }
        }
    }
    // An encoder run can be silent for a long while on a loaded machine.
    const ProcessResult r = runProcess(argv, input, std::chrono::minutes(5));
    // Standard output and standard error are joined, output first, into a single text.
    return {r.code, r.out + r.err};
}

std::string decodeErrors(const std::string& path, const std::string& format)
{
    // Decodes to ffmpeg's null output at error log level, so ffmpeg prints only errors. An empty
    // result means a clean decode; `format` forces the input format when given.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    if (!format.empty()) {
        args.push_back("-f");
        args.push_back(format);
    }
    args.insert(args.end(), {"-i", path, "-f", "null", "-"});
    const RunResult r = runProgram(args);
    // A failed run that printed nothing still gives a non-empty message, so callers can test only
    // for emptiness.
    if (r.exitCode != 0 && r.output.empty())
        return "ffmpeg exited with " + std::to_string(r.exitCode);
    return r.output;
}

namespace {

// Media is made once and shared by the test processes that run side by side: each writes a
// part file of its own and renames it into place.
std::string partOf(const std::string& path)
{
    // The pid suffix keeps side-by-side processes from writing the same part file; each renames
    // its own file over the final path.
    return path + ".part" + std::to_string(::getpid());
}

std::string finishPart(const RunResult& r, const std::string& path, std::string& error)
{
    const std::string part = partOf(path);
    // A failed run or rename removes the part file and returns an empty path with the reason in
    // `error`; success returns the final path.
    if (r.exitCode != 0 || ::rename(part.c_str(), path.c_str()) != 0) {
        error = r.output.empty() ? "ffmpeg did not run" : r.output;
        ::unlink(part.c_str());
        return {};
    }
    return path;
}

} // namespace

std::string mediaFolder()
{
    // One folder per user id, created with mode 0700. An existing folder is used as is, and the
    // mkdir result is not checked.
    const std::string dir = "/tmp/qingtong-test-media-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string makeAvcClip(const std::string& dir, int width, int height, int seconds, std::string& error, int fps,
                        int gop, int toneHz)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path = dir + "/avc_" + size + "_" + std::to_string(seconds) + "s_" + std::to_string(fps) + "_"
        + std::to_string(gop) + "_" + std::to_string(toneHz) + ".flv";
    // Every parameter is in the file name, so each combination is made once and then reused
    // without running ffmpeg again.
    if (::access(path.c_str(), R_OK) == 0)
        return path;
    // Equal -g and -keyint_min with scene-cut detection off put a keyframe every `gop` frames: at
    // fps 25 and gop 50, one every 2 s. Up to two B-frames are allowed, and no sequence-end tag is
    // written.
    const RunResult r = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y",
                                    "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(fps),
                                    "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(toneHz) + ":sample_rate=44100",
                                    "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                    "-g", std::to_string(gop), "-keyint_min", std::to_string(gop),
                                    "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p",
                                    "-c:a", "aac", "-b:a", "64k", "-flvflags", "no_sequence_end",
                                    "-f", "flv", partOf(path)});
    return finishPart(r, path, error);
}

std::string makeHevcStream(const std::string& dir, int width, int height, int seconds, std::string& error, int fps,
                           int gop)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Output is a raw HEVC Annex B stream, with the parameters passed to libx265 as x265 options.
    const std::string path = dir + "/hevc_" + size + "_" + std::to_string(seconds) + "s.hevc";
    if (::access(path.c_str(), R_OK) == 0)
        return path;
    const std::string params = "log-level=error:keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop)
        + ":scenecut=0:bframes=0";
    const RunResult r = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y",
                                    "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(fps),
                                    "-t", std::to_string(seconds), "-c:v", "libx265", "-x265-params", params,
                                    "-pix_fmt", "yuv420p", "-f", "hevc", partOf(path)});
    return finishPart(r, path, error);
}

namespace {

// Splits Annex B on 00 00 01 start codes. Bytes before the first code are dropped, and zero bytes
// before each code are stripped from the unit before it. So 00 00 00 01 40 01 00 00 01 42 gives
// the units 40 01 and 42.
std::vector<std::string> annexBUnits(const std::string& s)
{
    std::vector<std::string> units;
    std::size_t i = 0;
    std::size_t start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                std::size_t end = i;
                while (end > start && s[end - 1] == 0)
                    --end;
                units.push_back(s.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the input without stripping.
    if (start != std::string::npos && start < s.size())
        units.push_back(s.substr(start));
    return units;
}

// The HEVC NAL unit type: six bits of the first header byte, after the leading bit.
int hevcType(const std::string& nal) { return (std::uint8_t(nal[0]) >> 1) & 0x3F; }

std::string hvcc(const std::string& vps, const std::string& sps, const std::string& pps)
{
    // The general profile, tier and level come from the SPS (they follow its first byte).
    std::string rbsp;
    int zeros = 0;
    // Skips the 2-byte NAL header and drops each 03 that follows two zeros (emulation prevention)
    // until 16 payload bytes are collected.
    for (std::size_t i = 2; i < sps.size() && rbsp.size() < 16; ++i) {
        const char c = sps[i];
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        rbsp += c;
    }
    std::string out;
    out += '\x01';
    // Skips the first payload byte and copies the next 12. With a short SPS fewer bytes come out,
    // and the record's later offsets shift.
    out += rbsp.substr(1, 12);  // profile space..level: 12 bytes
    out += std::string("\xF0\x00\xFC\xFD\xF8\xF8", 6);
    out += std::string("\x00\x00", 2);  // average frame rate unknown
    out += '\x0F';                      // one temporal layer, nested, 4-byte lengths
    out += '\x03';
    // Three arrays of one unit each, in the order VPS, SPS, PPS: a byte with the unit type and the
    // high bit set, a 16-bit count of 1, a 16-bit length and the unit. The count of 3 sits at byte
    // 22 of the record, which hevcAnnexB reads.
    for (const std::string* nal : {&vps, &sps, &pps}) {
        out += static_cast<char>(0x80 | hevcType(*nal));
        put16(out, 1);
        put16(out, static_cast<std::uint32_t>(nal->size()));
        out += *nal;
    }
    return out;
}

} // namespace

std::vector<FlvTag> hevcTags(const std::string& annexB, int fps, bool enhanced)
{
    std::string vps, sps, pps;
    std::vector<std::pair<bool, std::string>> pictures;  // keyframe, length-prefixed units
    bool open = false;
    bool openHasSlice = false;
    for (const std::string& nal : annexBUnits(annexB)) {
        // Units under 3 bytes are skipped because the first-slice test reads byte 2.
        if (nal.size() < 3)
            continue;
        const int type = hevcType(nal);
        // Only the first VPS, SPS and PPS are kept; repeats at later keyframes are dropped from
        // the pictures.
        if (type == 32 || type == 33 || type == 34) {
            std::string& slot = type == 32 ? vps : type == 33 ? sps : pps;
            if (slot.empty())
                slot = nal;
            continue;
        }
        const bool slice = type < 32;
        // A slice starts a new picture when the first bit of its first payload byte is set; types
        // 35 and 39 open one too.
        const bool firstSlice = slice && (std::uint8_t(nal[2]) & 0x80);
        const bool startsPicture = (slice && firstSlice) || type == 35 || type == 39;
        // A new picture opens only if the current one already has a slice, so units seen before a
        // picture's first slice stay with the slice that follows.
        if (!open || (startsPicture && openHasSlice)) {
            pictures.emplace_back(false, std::string());
            open = true;
            openHasSlice = false;
        }
        if (slice) {
            openHasSlice = true;
            // A picture is a keyframe if any of its slices has a type from 16 to 21.
            if (type >= 16 && type <= 21)
                pictures.back().first = true;
        }
        // Each unit is stored with a 4-byte big-endian length, the form hevcAnnexB reads back from
        // frames.
        put32(pictures.back().second, static_cast<std::uint32_t>(nal.size()));
        pictures.back().second += nal;
    }
    std::vector<FlvTag> tags;
    FlvTag config;
    config.type = 9;
    if (enhanced) {
        config.data = std::string("\x90hvc1", 5);
    } else {
        config.data = std::string("\x1C\x00\x00\x00\x00", 5);
    }
    config.data += hvcc(vps, sps, pps);
    tags.push_back(config);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        FlvTag frame;
        frame.type = 9;
        // Timestamps come from the picture index with integer division: at fps 30 the first four
        // are 0, 33, 66 and 100.
        frame.ts = static_cast<std::uint32_t>(i * 1000 / static_cast<std::size_t>(fps));
        const bool key = pictures[i].first;
        if (enhanced) {
            // The low four bits are 3 here, so hevcAnnexB reads the units from byte 5, just after
            // the fourcc.
            frame.data = std::string(1, static_cast<char>((key ? 0x90 : 0xA0) | 3)) + "hvc1";
        } else {
            // A fixed 5-byte prefix in front of the units, which is where hevcAnnexB begins
            // reading legacy frames.
            frame.data = std::string(1, static_cast<char>(key ? 0x1C : 0x2C)) + std::string("\x01\x00\x00\x00", 4);
        }
        frame.data += pictures[i].second;
        tags.push_back(frame);
    }
    return tags;
}

// Rebuilds Annex B from HEVC tags: parameter sets from configuration tags, then each frame's
// units, every one prefixed by a 4-byte start code. Video tags of under 5 bytes are skipped.
std::string hevcAnnexB(const FlvStream& stream)
{
    const std::string start("\x00\x00\x00\x01", 4);
    std::string out;
    for (const FlvTag& tag : stream.tags) {
        if (!tag.isVideo() || tag.data.size() < 5)
            continue;
        const std::uint8_t first = std::uint8_t(tag.data[0]);
        const bool enhanced = first & 0x80;
        if (tag.isConfig()) {
            const std::string record = tag.data.substr(5);
            // Byte 22 of the record holds the array count and the arrays start at 23, the layout
            // hvcc writes: 1 + 12 + 6 + 2 + 1 bytes before it.
            std::size_t p = 23;
            // Each array is a type byte, a 16-bit unit count and units with 16-bit lengths;
            // reading stops at the end of the record.
            const int arrays = record.size() > 22 ? std::uint8_t(record[22]) : 0;
            for (int a = 0; a < arrays && p + 3 <= record.size(); ++a) {
                const std::uint32_t count = get16(record, p + 1);
                p += 3;
                for (std::uint32_t n = 0; n < count && p + 2 <= record.size(); ++n) {
                    const std::uint32_t length = get16(record, p);
                    out += start + record.substr(p + 2, length);
                    p += 2 + length;
                }
            }
            continue;
        }
        if (!tag.isMediaFrame())
            continue;
        // Enhanced frames whose low four bits are 1 carry three more bytes before the units, so
        // reading starts at 8; all other frames start at 5.
        std::size_t p = enhanced ? ((first & 0x0F) == 1 ? 8 : 5) : 5;
        while (p + 4 <= tag.data.size()) {
            const std::uint32_t length = get32(tag.data, p);
            out += start + tag.data.substr(p + 4, length);
            p += 4 + length;
        }
    }
    return out;
}

} // namespace qingtong::test
