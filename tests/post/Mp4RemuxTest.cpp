/*
 * Tests conversion of FLV recordings to MP4, using ffprobe to compare frame and packet counts and
 * codecs between the two files. Recordings first pass through flv::FlvStage by way of OneFile, so
 * the MP4 side sees what a real recording holds. remuxFlvToMp4 converts one file by way of a .part
 * file and can be stopped with a stop token. convertFinishedFile applies the container setting,
 * while findConversionLeftovers and cleanUpConversionLeftovers handle conversions cut short. The
 * last test drives the same work through the command-line program.
 */
#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "flv/FlvStage.h"
#include "platform/FileHandle.h"
#include "post/Conversion.h"
#include "post/Mp4Remux.h"
#include "support/FlvTestKit.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using namespace qingtong::test;

// What ffprobe counts in one stream of a file: decoded frames for video (so the whole
// picture track must decode), packets for sound.
std::string probeCount(const std::string& path, const std::string& stream)
{
    // Stream specifiers such as v:0 and a:0 pick the track. Counting decoded video frames gives a
    // different number when any frame can not be decoded, while sound is only counted by packets.
    // The csv output ends in a newline, which callers include in what they expect.
    const bool video = stream[0] == 'v';
    const RunResult r = runProgram({"ffprobe", "-v", "error", "-select_streams", stream,
                                    video ? "-count_frames" : "-count_packets", "-show_entries",
                                    video ? "stream=nb_read_frames" : "stream=nb_read_packets", "-of", "csv=p=0",
                                    path});
    return r.output;
}

std::string probeField(const std::string& path, const std::string& stream, const std::string& field)
{
    return runProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=" + field, "-of",
                       "csv=p=0", path})
        .output;
}

// The top-level boxes of an MP4, in order.
std::vector<std::string> topLevelBoxes(const std::string& path)
{
    // Each box starts with a four-byte big-endian size and a four-byte type, and the next box
    // begins size bytes later: a 24-byte box at 0 puts the next one at 24.
    const std::string bytes = readWholeFile(path);
    std::vector<std::string> boxes;
    std::size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        std::uint64_t size = (std::uint64_t(std::uint8_t(bytes[pos])) << 24) | (std::uint8_t(bytes[pos + 1]) << 16)
            | (std::uint8_t(bytes[pos + 2]) << 8) | std::uint8_t(bytes[pos + 3]);
        boxes.push_back(bytes.substr(pos + 4, 4));
        // A size of 1 means the real size is the 64-bit value after the type.
        if (size == 1 && pos + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | std::uint8_t(bytes[pos + 8 + i]);
        }
        // A size of 0, or any value below the 8-byte header, ends the walk, which also keeps a
        // broken file from looping forever.
        if (size < 8)
            break;
        pos += size;
    }
    return boxes;
}

// Sends a file through the repair stage, as a recording is written.
class OneFile : public flv::FileSink {
public:
    explicit OneFile(std::string path) : m_path(std::move(path)) {}
    // Every file the stage opens goes to the one path, whatever the reason; any earlier file there
    // is removed before the CreateNew open.
    FileHandle openFile(flv::FileReason, std::string& path) override
    {
        path = m_path;
        std::filesystem::remove(m_path);
        return FileHandle::open(m_path, OpenMode::CreateNew);
    }

private:
    std::string m_path;
};

// The whole input is pushed in one call and finish ends the stage; the returned path is the
// output's.
std::string repaired(const std::string& input, const std::string& output)
{
    OneFile sink(output);
    flv::StageOptions options;
    options.sync = false;
    flv::FlvStage stage(sink, options);
    const std::string bytes = readWholeFile(input);
    stage.push(bytes.data(), bytes.size());
    stage.finish();
    return output;
}

class Mp4Remux : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A 4-second, 320x240 H.264 clip; the test stops at once when it can not be made.
        clip = makeAvcClip(mediaFolder(), 320, 240, 4, error);
        ASSERT_FALSE(clip.empty()) << error;
    }
    // The clip with a 30 s jump in its middle, as a live stream sends it, then repaired.
    std::string repairedRecording()
    {
        FlvStream stream;
        EXPECT_TRUE(parseFlv(readWholeFile(clip), stream));
        const auto half = stream.tags.size() / 2;
        // FLV timestamps are in milliseconds, so 30000 is the 30 s jump.
        for (std::size_t i = half; i < stream.tags.size(); ++i)
            stream.tags[i].ts += 30000;
        const std::string damaged = dir / "damaged.flv";
        writeFile(damaged, writeFlv(stream));
        return repaired(damaged, dir / "recording.flv");
    }

    TempFolder dir;
    std::string clip;
};

TEST_F(Mp4Remux, ARepairedRecordingPlaysWholeWithTheSameFrames)
{
    const std::string flvPath = repairedRecording();
    // The repair must have left no problems before the MP4 side is judged.
    ASSERT_EQ(repairProblems(flvPath), std::vector<std::string>{});
    const std::string mp4 = dir / "recording.mp4";
    const post::RemuxResult result = post::remuxFlvToMp4(flvPath, mp4);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(decodeErrors(mp4), "");
    EXPECT_EQ(probeCount(mp4, "v:0"), probeCount(flvPath, "v:0"));
    EXPECT_EQ(probeCount(mp4, "a:0"), probeCount(flvPath, "a:0"));
    // The frame count the remux reports must equal what ffprobe decodes.
    EXPECT_EQ(probeCount(mp4, "v:0"), std::to_string(result.figures.videoFrames) + "\n");
    EXPECT_EQ(probeField(mp4, "v:0", "codec_name"), "h264\n");
    EXPECT_EQ(probeField(mp4, "a:0", "codec_name"), "aac\n");
    // About 4 s, not 34: the jump the repair removed does not come back in the MP4.
    EXPECT_NEAR(result.figures.mp4Seconds, 4.0, 0.2);
    // The index first: a player starts without reading to the end.
    const std::vector<std::string> boxes = topLevelBoxes(mp4);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, mdat);
    // No .part file is left, and remuxing leaves the FLV in place.
    EXPECT_FALSE(std::filesystem::exists(mp4 + ".part"));
    EXPECT_TRUE(std::filesystem::exists(flvPath));
}

TEST_F(Mp4Remux, H265InBothSignallingsBecomesHvc1)
{
    std::string error;
    const std::string annexB = makeHevcStream(mediaFolder(), 320, 240, 2, error);
    ASSERT_FALSE(annexB.empty()) << error;
    // Both ways of marking H.265 in FLV, codec id 12 and the enhanced form, must give the same
    // result.
    for (const bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "codec id 12");
        FlvStream stream;
        stream.flags = 1;
        stream.tags = hevcTags(readWholeFile(annexB), 25, enhanced);
        const std::string flvPath = dir / (enhanced ? "enhanced.flv" : "legacy.flv");
        writeFile(flvPath, writeFlv(stream));
        const std::string mp4 = post::mp4PathFor(flvPath);
        const post::RemuxResult result = post::remuxFlvToMp4(flvPath, mp4);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(decodeErrors(mp4), "");
        // countFrames with type 9, the FLV video tag type, gives the number of frames the MP4 must
        // decode.
        EXPECT_EQ(probeCount(mp4, "v:0"), std::to_string(countFrames(stream, 9)) + "\n");
        // The hvc1 tag, not hev1, is expected in the MP4.
        EXPECT_EQ(probeField(mp4, "v:0", "codec_tag_string"), "hvc1\n");
        EXPECT_EQ(probeField(mp4, "v:0", "width,height"), "320,240\n");
    }
}

TEST_F(Mp4Remux, WhatCanNotBeConvertedLeavesNothing)
{
    writeFile(dir / "text.flv", "this is no video");
    FlvStream vp6;
    vp6.tags.push_back({9, 0, std::string("\x14\x00\x00\x00", 4)});  // keyframe, codec 4
    writeFile(dir / "vp6.flv", writeFlv(vp6));
    FlvStream noConfig;
    noConfig.tags.push_back({9, 0, std::string("\x17\x01\x00\x00\x00\x00\x00\x00\x01\x65", 10)});
    writeFile(dir / "noconfig.flv", writeFlv(noConfig));
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"text.flv", "not an FLV file"},
        {"missing.flv", "can not be read"},
        {"vp6.flv", "neither H.264 nor H.265"},
        {"noconfig.flv", "nothing to convert"},
    };
    // Every refusal names its reason and leaves neither the MP4 nor its .part file.
    for (const auto& c : cases) {
        const std::string mp4 = dir / (c.name + ".mp4");
        const post::RemuxResult result = post::remuxFlvToMp4(dir / c.name, mp4);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.name << ": " << result.error;
        EXPECT_FALSE(std::filesystem::exists(mp4)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(mp4 + ".part")) << c.name;
    }
    // An MP4 that is there already is never replaced.
    writeFile(dir / "taken.mp4", "mine");
    // The clip is a good FLV, so only the existing MP4 makes this fail.
    const post::RemuxResult taken = post::remuxFlvToMp4(clip, dir / "taken.mp4");
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(readWholeFile(dir / "taken.mp4"), "mine");
}

TEST_F(Mp4Remux, ACutOffRecordingConvertsWhatItHolds)
{
    const std::string bytes = readWholeFile(clip);
    // Two thirds of the file plus a few bytes, so the recording ends part way; the remux must
    // still succeed with what it holds and report the frames it wrote.
    writeFile(dir / "cut.flv", bytes.substr(0, bytes.size() * 2 / 3 + 7));
    const post::RemuxResult result = post::remuxFlvToMp4(dir / "cut.flv", dir / "cut.mp4");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(decodeErrors(dir / "cut.mp4"), "");
    EXPECT_EQ(probeCount(dir / "cut.mp4", "v:0"), std::to_string(result.figures.videoFrames) + "\n");
}

TEST_F(Mp4Remux, AStopLeavesTheFlvOrBothFilesComplete)
{
    std::string error;
    const std::string longer = makeAvcClip(mediaFolder(), 640, 360, 20, error);
    ASSERT_FALSE(longer.empty()) << error;
    const std::string flvPath = dir / "long.flv";
    std::filesystem::copy_file(longer, flvPath);
    const std::string original = readWholeFile(flvPath);

    // A stop asked before the start must report stopped and make no MP4.
    std::stop_source early;
    early.request_stop();
    const post::RemuxResult stopped = post::remuxFlvToMp4(flvPath, dir / "long.mp4", early.get_token());
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(std::filesystem::exists(dir / "long.mp4"));

    // Growing delays land the stop at different points of the 20-second conversion. Wherever it
    // lands, the FLV must stay byte for byte and no .part may remain. The outcome is either a
    // whole, decodable MP4 or a stop with no MP4 at all.
    for (const auto delay : {0ms, 2ms, 10ms, 50ms}) {
        std::filesystem::remove(dir / "long.mp4");
        std::stop_source source;
        std::thread stopper([&] {
            std::this_thread::sleep_for(delay);
            source.request_stop();
        });
        const post::RemuxResult result = post::remuxFlvToMp4(flvPath, dir / "long.mp4", source.get_token());
        stopper.join();
        EXPECT_EQ(readWholeFile(flvPath), original);
        EXPECT_FALSE(std::filesystem::exists(dir / "long.mp4.part"));
        if (result.ok) {
            EXPECT_EQ(decodeErrors(dir / "long.mp4"), "");
        } else {
            EXPECT_TRUE(result.stopped) << result.error;
            EXPECT_FALSE(std::filesystem::exists(dir / "long.mp4"));
        }
    }
}

TEST_F(Mp4Remux, TheContainerSettingDecidesWhatStays)
{
    const struct {
        Container container;
        bool mp4, flv;
    } cases[] = {{Container::Flv, false, true}, {Container::Mp4, true, false}, {Container::Both, true, true}};
    for (const auto& c : cases) {
        const std::string flvPath = dir / "c.flv";
        std::filesystem::remove(dir / "c.mp4");
        // Each round restores the FLV and removes the MP4, so one case's files do not decide the
        // next.
        std::filesystem::copy_file(clip, flvPath, std::filesystem::copy_options::overwrite_existing);
        const post::ConversionOutcome outcome = post::convertFinishedFile(flvPath, c.container);
        EXPECT_EQ(outcome.converted, c.mp4);
        EXPECT_EQ(std::filesystem::exists(dir / "c.mp4"), c.mp4);
        EXPECT_EQ(std::filesystem::exists(flvPath), c.flv);
    }
}

TEST_F(Mp4Remux, AConversionCutShortIsFoundAndDoneAgain)
{
    // A crash in the middle: the FLV and a partial MP4; one in a folder below without its FLV.
    std::filesystem::copy_file(clip, dir / "a.flv");
    writeFile(dir / "a.mp4.part", "half an mp4");
    std::filesystem::create_directory(dir / "sub");
    writeFile(dir / "sub/b.mp4.part", "half");
    writeFile(dir / "sub/c.mp4", "a finished one");
    std::vector<post::ConversionLeftover> found = post::findConversionLeftovers(dir.path());
    // Sorted by partial path, since the scan gives no fixed order.
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.partial < y.partial; });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].partial, dir / "a.mp4.part");
    EXPECT_EQ(found[0].source, dir / "a.flv");
    EXPECT_TRUE(found[0].sourceExists);
    EXPECT_EQ(found[1].partial, dir / "sub/b.mp4.part");
    EXPECT_FALSE(found[1].sourceExists);

    // Only the leftover whose FLV still exists is returned to be done again; all partial files go,
    // while the finished sub/c.mp4 is left.
    const std::vector<std::string> redo = post::cleanUpConversionLeftovers(dir.path());
    EXPECT_EQ(redo, std::vector<std::string>{dir / "a.flv"});
    EXPECT_TRUE(post::findConversionLeftovers(dir.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/c.mp4"));
    EXPECT_TRUE(post::convertFinishedFile(redo[0], Container::Mp4).converted);
    EXPECT_EQ(decodeErrors(dir / "a.mp4"), "");
}

TEST_F(Mp4Remux, ACrashBetweenRenameAndRemovalIsFinished)
{
    // The MP4 took its name, the FLV was not removed yet: the MP4 is checked and kept.
    std::filesystem::copy_file(clip, dir / "d.flv");
    ASSERT_TRUE(post::remuxFlvToMp4(dir / "d.flv", dir / "d.mp4").ok);
    // With d.mp4 already made from d.flv, the conversion accepts that MP4 and only removes the
    // FLV.
    const post::ConversionOutcome outcome = post::convertFinishedFile(dir / "d.flv", Container::Mp4);
    EXPECT_TRUE(outcome.converted) << outcome.remux.error;
    EXPECT_TRUE(outcome.flvRemoved);
    EXPECT_EQ(decodeErrors(dir / "d.mp4"), "");

    // An MP4 of that name that is not this recording's: both are left alone.
    std::filesystem::copy_file(clip, dir / "e.flv");
    writeFile(dir / "e.mp4", "someone else's");
    // e.mp4 does not match e.flv, so neither file is touched and nothing counts as converted.
    const post::ConversionOutcome other = post::convertFinishedFile(dir / "e.flv", Container::Mp4);
    EXPECT_FALSE(other.converted);
    EXPECT_TRUE(std::filesystem::exists(dir / "e.flv"));
    EXPECT_EQ(readWholeFile(dir / "e.mp4"), "someone else's");
}

TEST_F(Mp4Remux, TheCommandLineConverts)
{
    std::filesystem::copy_file(clip, dir / "one.flv");
    std::filesystem::copy_file(clip, dir / "two.flv");
    writeFile(dir / "bad.flv", "nope");
    const RunResult run = runProgram({QINGTONG_CLI_PATH, "--dir", dir.path(), "convert", dir / "one.flv",
                                      dir / "bad.flv", dir / "two.flv", "--mp4", "--remove-flv"});
    // Exit code 1 when some file fails while the others still convert; the failing file is named
    // with its reason and kept.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("bad.flv: not an FLV file"), std::string::npos) << run.output;
    for (const char* name : {"one", "two"}) {
        EXPECT_EQ(decodeErrors(dir / (std::string(name) + ".mp4")), "") << name;
        EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".flv"))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "bad.flv"));
    // Without --mp4 or --remove-flv the convert command exits with code 2.
    const RunResult usage = runProgram({QINGTONG_CLI_PATH, "--dir", dir.path(), "convert", dir / "bad.flv"});
    EXPECT_EQ(usage.exitCode, 2);
}

} // namespace
} // namespace qingtong
