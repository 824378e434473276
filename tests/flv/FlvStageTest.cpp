// The repair stage's other duties: streams it can not repair, H.265, splitting, a file that
// goes away, the head of a file still being written, the figures.

#include <algorithm>
#include <csignal>
#include <filesystem>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "flv/FlvStage.h"
#include "flv/FlvTags.h"
#include "StageFixture.h"
#include "support/FlvTestKit.h"

namespace qingtong {
namespace {

using namespace test;
using namespace std::chrono_literals;

class FlvStageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = clipOrFail(320, 240, 8);
        ASSERT_FALSE(path.empty());
        m_bytes = readWholeFile(path);
        ASSERT_TRUE(parseFlv(m_bytes, m_clip));
    }

    // Runs bytes through a stage; returns the files left.
    std::vector<std::string> run(const std::string& bytes, flv::StageOptions options = testOptions())
    {
        flv::FlvStage stage(m_sink, std::move(options));
        EXPECT_TRUE(pushInPieces(stage, bytes));
        EXPECT_TRUE(stage.finish());
        return m_sink.files();
    }

    TempFolder m_dir;
    FolderSink m_sink{m_dir.path() + "/out"};
    std::string m_bytes;
    FlvStream m_clip;
};

// Whatever the stage can not parse is kept as it came, from the point where parsing stopped.
TEST_F(FlvStageTest, WhatCanNotBeParsedIsWrittenUnchanged)
{
    std::string noise(100'000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    {
        SCOPED_TRACE("not FLV at all");
        LogCapture log;
        flv::FlvStage stage(m_sink, testOptions());
        ASSERT_TRUE(pushInPieces(stage, noise));
        EXPECT_FALSE(stage.figures().timeline);
        ASSERT_TRUE(stage.finish());
        EXPECT_TRUE(stage.fellBack());
        ASSERT_EQ(m_sink.files().size(), 1u);
        EXPECT_EQ(readWholeFile(m_sink.files()[0]), noise);
        EXPECT_FALSE(log.containing("not FLV").empty());
    }
    {
        SCOPED_TRACE("FLV that breaks after four groups");
        const auto groups = groupsOf(m_clip.tags);
        FlvStream head = m_clip;
        head.tags.clear();
        for (std::size_t g = 0; g < 5; ++g)
            head.tags.insert(head.tags.end(), groups[g].begin(), groups[g].end());
        const std::string good = writeFlv(head);
        const std::string rest = noise.substr(0, 5000) + m_bytes.substr(good.size());
        TempFolder dir;
        FolderSink sink(dir.path());
        flv::FlvStage stage(sink, testOptions());
        ASSERT_TRUE(pushInPieces(stage, good + rest));
        ASSERT_TRUE(stage.finish());
        EXPECT_TRUE(stage.fellBack());
        ASSERT_EQ(sink.files().size(), 1u);
        const std::string written = readWholeFile(sink.files()[0]);
        ASSERT_GT(written.size(), rest.size());
        EXPECT_EQ(written.substr(written.size() - rest.size()), rest);
        // The part before the break is repaired: its head covers it.
        FlvStream repaired;
        parseFlv(written.substr(0, written.size() - rest.size()), repaired);
        EXPECT_EQ(countFrames(repaired, 9), countFrames(head, 9));
    }
}

TEST_F(FlvStageTest, NothingButHeadersMakesNoFile)
{
    const auto groups = groupsOf(m_clip.tags);
    FlvStream headers = m_clip;
    headers.tags = groups[0];
    for (const std::string& bytes : {std::string(), m_bytes.substr(0, 5), writeFlv(headers)}) {
        flv::FlvStage stage(m_sink, testOptions());
        ASSERT_TRUE(stage.push(bytes.data(), bytes.size()));
        ASSERT_TRUE(stage.finish());
        EXPECT_TRUE(m_sink.paths.empty());
    }
}

TEST_F(FlvStageTest, RepairOffWritesTheBytesAsTheyCameAndStillFollowsTheTimeline)
{
    flv::StageOptions options = testOptions();
    options.repair = false;
    flv::FlvStage stage(m_sink, options);
    ASSERT_TRUE(pushInPieces(stage, m_bytes));
    ASSERT_TRUE(stage.finish());
    ASSERT_EQ(m_sink.files().size(), 1u);
    EXPECT_EQ(readWholeFile(m_sink.files()[0]), m_bytes);
    const flv::StageFigures figures = stage.figures();
    EXPECT_FALSE(figures.repairing);
    EXPECT_TRUE(figures.timeline);
    std::uint32_t last = 0;
    for (const FlvTag& t : m_clip.tags)
        last = std::max(last, t.ts);
    EXPECT_EQ(figures.mediaMs, last);
}

// H.265 in both signallings, with AAC, a 30-second jump and a replayed group on the way.
TEST_F(FlvStageTest, HevcStreamsAreRepairedToo)
{
    std::string error;
    const std::string hevc = makeHevcStream(mediaFolder(), 320, 240, 4, error);
    ASSERT_FALSE(hevc.empty()) << error;
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "hvc1" : "codec 12");
        std::vector<FlvTag> video = hevcTags(readWholeFile(hevc), 25, enhanced);
        // Audio of the clip for the same four seconds, merged by time behind both configurations.
        std::vector<FlvTag> audio;
        std::vector<FlvTag> tags = {video.front()};
        for (const FlvTag& t : m_clip.tags) {
            if (t.isAudio() && t.isConfig())
                tags.push_back(t);
            else if (t.isAudio() && t.ts < 4000)
                audio.push_back(t);
        }
        std::merge(video.begin() + 1, video.end(), audio.begin(), audio.end(), std::back_inserter(tags),
                   [](const FlvTag& a, const FlvTag& b) { return a.ts < b.ts; });
        const int videoFrames = static_cast<int>(video.size()) - 1;
        const int audioFrames = static_cast<int>(audio.size());
        // From the third group on, the times jump by 30 s; the second group comes again.
        auto groups = groupsOf(tags);
        ASSERT_GE(groups.size(), 4u);
        std::vector<FlvTag> damaged;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (FlvTag t : groups[g]) {
                if (g >= 3)
                    t.ts += 30'000;
                damaged.push_back(t);
            }
            if (g == 2)
                damaged.insert(damaged.end(), groups[2].begin(), groups[2].end());
        }
        FlvStream stream;
        stream.tags = damaged;

        TempFolder dir;
        FolderSink sink(dir.path());
        {
            flv::FlvStage stage(sink, testOptions());
            ASSERT_TRUE(pushInPieces(stage, writeFlv(stream)));
            ASSERT_TRUE(stage.finish());
            EXPECT_EQ(stage.droppedReplayGroups(), 1u);
        }
        ASSERT_EQ(sink.files().size(), 1u);
        const std::string file = sink.files()[0];
        for (const std::string& problem : repairProblems(file))
            ADD_FAILURE() << problem;
        FlvFileView view;
        ASSERT_TRUE(readFlvFile(file, view));
        EXPECT_EQ(countFrames(view.stream, 9), videoFrames);
        EXPECT_EQ(countFrames(view.stream, 8), audioFrames);
        EXPECT_EQ(view.metadata.numberOf("width"), 320);
        EXPECT_EQ(view.metadata.numberOf("height"), 240);
        EXPECT_EQ(view.metadata.numberOf("videocodecid"), enhanced ? double(flv::kFourCCHevc) : 12.0);
        // The ffmpeg of Debian 12 reads no H.265 from FLV: the pictures are taken out of the
        // file here and decoded as an elementary stream.
        const std::string annexB = dir.path() + "/video.hevc";
        writeFile(annexB, hevcAnnexB(view.stream));
        EXPECT_EQ(decodeErrors(annexB, "hevc"), "");
        const RunResult frames = runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                             "stream=nb_read_frames", "-of", "csv=p=0", "-f", "hevc", annexB});
        EXPECT_EQ(frames.output, std::to_string(videoFrames) + "\n");
    }
}

TEST_F(FlvStageTest, SplitsAtTheFirstKeyframePastTheLimit)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds time;
        std::uint64_t bytes;
        flv::FileReason reason;
        std::size_t files;
    };
    const Case cases[] = {
        {"time", 3000ms, 0, flv::FileReason::SplitTime, 3},   // 0-3, 3-6, 6-8 s
        {"size", 0ms, m_bytes.size() / 3, flv::FileReason::SplitSize, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        FolderSink sink(dir.path());
        flv::StageOptions options = testOptions();
        options.splitTime = c.time;
        options.splitBytes = c.bytes;
        {
            flv::FlvStage stage(sink, options);
            ASSERT_TRUE(pushInPieces(stage, m_bytes));
            ASSERT_TRUE(stage.finish());
        }
        const std::vector<std::string> files = sink.files();
        ASSERT_EQ(files.size(), c.files);
        int video = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            SCOPED_TRACE(file);
            EXPECT_EQ(sink.reasons[i], i == 0 ? flv::FileReason::First : c.reason);
            for (const std::string& problem : playbackProblems(file))
                ADD_FAILURE() << problem;
            FlvFileView view;
            ASSERT_TRUE(readFlvFile(file, view));
            video += countFrames(view.stream, 9);
            if (c.time.count() > 0 && i + 1 < files.size()) {
                EXPECT_NEAR(view.metadata.numberOf("duration"), 3.0, 0.05);
            }
        }
        EXPECT_EQ(video, countFrames(m_clip, 9));
    }
}

// The file in use is deleted while the recording runs: the stage notices within its check
// interval and goes on in a new file, which plays on its own.
TEST_F(FlvStageTest, AFileDeletedWhileRecordingIsFollowedByANewOne)
{
    for (bool repair : {true, false}) {
        SCOPED_TRACE(repair ? "repair on" : "repair off");
        TempFolder dir;
        FolderSink sink(dir.path() + "/rec");
        auto clock = std::chrono::steady_clock::now();
        flv::StageOptions options = testOptions();
        options.repair = repair;
        options.clock = [&] { return clock; };
        LogCapture log;
        flv::FlvStage stage(sink, options);
        const std::size_t half = m_bytes.size() / 2;
        ASSERT_TRUE(pushInPieces(stage, m_bytes.substr(0, half)));
        ASSERT_EQ(sink.paths.size(), 1u);
        std::filesystem::remove_all(dir.path() + "/rec");  // the folder goes, and the file in it
        clock += 2s;
        ASSERT_TRUE(pushInPieces(stage, m_bytes.substr(half)));
        ASSERT_TRUE(stage.finish());
        ASSERT_EQ(sink.paths.size(), 2u);
        EXPECT_EQ(sink.reasons[1], flv::FileReason::FileGone);
        ASSERT_EQ(sink.files().size(), 1u);
        EXPECT_FALSE(log.containing("deleted or moved away").empty());
        const std::string second = readWholeFile(sink.files()[0]);
        if (repair) {
            for (const std::string& problem : repairProblems(sink.files()[0]))
                ADD_FAILURE() << problem;
            EXPECT_EQ(decodeErrors(sink.files()[0]), "");
        } else {
            // Unchanged bytes: the rest of the stream from where the first file was left.
            ASSERT_GT(second.size(), 0u);
            EXPECT_EQ(m_bytes.substr(m_bytes.size() - second.size()), second);
        }
    }
}

// The head is kept current while the file is written: a copy taken at any moment (what a
// kill leaves) decodes, has a duration near the media in it and a valid index.
TEST_F(FlvStageTest, TheHeadIsCurrentWhileTheFileIsWritten)
{
    flv::StageOptions options = testOptions();
    options.indexCapacity = 3;  // also: the index thins itself when it outgrows its room
    flv::FlvStage stage(m_sink, options);
    // Up to the end of a tag about three quarters in (a copy taken inside a tag would end in
    // a cut frame, as a file does that a kill leaves in the middle of one).
    std::size_t part = 13;
    for (const FlvTag& tag : m_clip.tags) {
        if (part > m_bytes.size() * 3 / 4)
            break;
        part += writeTag(tag).size();
    }
    ASSERT_TRUE(pushInPieces(stage, m_bytes.substr(0, part)));
    ASSERT_EQ(m_sink.paths.size(), 1u);
    const std::string copy = m_dir.path() + "/copy.flv";
    std::filesystem::copy_file(m_sink.paths[0], copy);

    EXPECT_EQ(decodeErrors(copy), "");
    FlvFileView view;
    ASSERT_TRUE(readFlvFile(copy, view));
    std::uint32_t last = 0;
    for (const FlvTag& t : view.stream.tags)
        last = std::max(last, t.ts);
    const double duration = view.metadata.numberOf("duration");
    EXPECT_GT(duration * 1000, last - 1100.0);  // at most the group under way is not counted
    EXPECT_LE(duration * 1000, last + 100.0);
    const flv::AmfValue* times = view.metadata.member("keyframes")->member("times");
    ASSERT_NE(times, nullptr);
    EXPECT_GE(times->items.size(), 2u);
    EXPECT_LE(times->items.size(), 3u);
    ASSERT_TRUE(stage.finish());
    for (const std::string& problem : repairProblems(m_sink.paths[0]))
        ADD_FAILURE() << problem;
}

// What a kill leaves at any moment (the file as it is on disk, often ending inside a frame
// still arriving): its head names the media up to a whole tag, within one head interval of the
// last whole tag in the file, and the file cut back to where the head says it ends is whole.
// Repairing the cut file gives a whole file with the media up to that frame.
TEST_F(FlvStageTest, WhatAKillLeavesHasAHeadWithinOneIntervalOfItsMedia)
{
    // Groups of three seconds, longer than the head interval: a head written only when a
    // group ends would trail the media by up to a group.
    std::string error;
    const std::string path = makeAvcClip(mediaFolder(), 320, 240, 8, error, 25, 75);
    ASSERT_FALSE(path.empty()) << error;
    m_bytes = readWholeFile(path);
    ASSERT_TRUE(parseFlv(m_bytes, m_clip));
    auto clock = std::chrono::steady_clock::now();
    flv::StageOptions options = testOptions();
    options.headInterval = 1000ms;
    options.clock = [&] { return clock; };
    flv::FlvStage stage(m_sink, options);
    const auto start = clock;
    ASSERT_TRUE(stage.push(m_bytes.data(), 13));
    int copies = 0;
    for (const FlvTag& tag : m_clip.tags) {
        clock = start + std::chrono::milliseconds(tag.ts);
        const std::string bytes = writeTag(tag);
        // Large frames arrive in two pieces: a kill may come between them.
        const std::size_t half = bytes.size() > 2000 ? bytes.size() / 2 : bytes.size();
        ASSERT_TRUE(stage.push(bytes.data(), half));
        if (m_sink.paths.empty() || ++copies % 7 != 0) {
            ASSERT_TRUE(stage.push(bytes.data() + half, bytes.size() - half));
            continue;
        }
        SCOPED_TRACE("stream time " + std::to_string(tag.ts));
        const std::string left = readWholeFile(m_sink.paths[0]);
        FlvFileView view;  // the whole tags; a cut one is left in `trailing`
        ASSERT_TRUE(readFlvFile(m_sink.paths[0], view));
        std::uint32_t last = 0;
        for (const FlvTag& t : view.stream.tags)
            last = t.isMediaFrame() ? std::max(last, t.ts) : last;
        const double duration = view.metadata.numberOf("duration") * 1000;
        const auto end = static_cast<std::size_t>(view.metadata.numberOf("filesize"));
        EXPECT_GE(duration, last - 1000.0 - 80) << "the head trails the media by more than an interval";
        EXPECT_LE(duration, last + 80.0);
        ASSERT_LE(end, left.size());
        FlvStream upToHead;
        EXPECT_TRUE(parseFlv(left.substr(0, end), upToHead));
        EXPECT_TRUE(upToHead.trailing.empty()) << "the head's end is no tag boundary";

        TempFolder again;
        FolderSink sink(again.path());
        {
            flv::FlvStage repair(sink, testOptions());
            ASSERT_TRUE(pushInPieces(repair, left));
            ASSERT_TRUE(repair.finish());
        }
        ASSERT_EQ(sink.files().size(), 1u);
        for (const std::string& problem : repairProblems(sink.files()[0]))
            ADD_FAILURE() << problem;
        ASSERT_TRUE(stage.push(bytes.data() + half, bytes.size() - half));
    }
    ASSERT_TRUE(stage.finish());
}

#ifndef _WIN32
// A full disk makes a write fail part way (here a file size limit does, the way a disk that
// fills up would): the file is cut back to its last whole tag that reached the disk, and its
// head names what is left.
TEST_F(FlvStageTest, AFullDiskLeavesAFileThatEndsOnAWholeTag)
{
    const std::size_t limits[] = {m_bytes.size() / 3, m_bytes.size() / 2 + 777, m_bytes.size() * 3 / 4 + 5};
    for (const std::size_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        TempFolder dir;
        FolderSink sink(dir.path());
        {
            flv::FlvStage stage(sink, testOptions());
            struct rlimit old {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            small.rlim_cur = limit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            const bool went = pushInPieces(stage, m_bytes);
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previous);
            EXPECT_FALSE(went);
            EXPECT_FALSE(stage.finish());
        }
        ASSERT_EQ(sink.paths.size(), 1u);
        EXPECT_LE(std::filesystem::file_size(sink.paths[0]), limit);
        FlvFileView view;
        ASSERT_TRUE(readFlvFile(sink.paths[0], view));
        EXPECT_TRUE(view.stream.trailing.empty()) << view.stream.trailing.size() << " bytes of a cut tag";
        EXPECT_GT(countFrames(view.stream, 9), 0);
        for (const std::string& problem : repairProblems(sink.paths[0]))
            ADD_FAILURE() << problem;
    }
}
#endif

TEST_F(FlvStageTest, FiguresFollowTheStream)
{
    auto clock = std::chrono::steady_clock::now();
    flv::StageOptions options = testOptions();
    options.clock = [&] { return clock; };
    flv::FlvStage stage(m_sink, options);
    // The first four seconds in real time, the next four at half speed (the stream lags).
    const auto start = clock;
    ASSERT_TRUE(stage.push(m_bytes.data(), 13));
    for (const FlvTag& tag : m_clip.tags) {
        const std::string piece = writeTag(tag);
        const double wall = tag.ts < 4000 ? tag.ts : 4000 + (tag.ts - 4000) * 2.0;
        clock = start + std::chrono::milliseconds(static_cast<long>(wall));
        ASSERT_TRUE(stage.push(piece.data(), piece.size()));
        if (tag.ts == 3960 && tag.isVideo()) {
            // Figures are taken twice a second.
            const flv::StageFigures f = stage.figures();
            EXPECT_NEAR(f.speedRatio, 1.0, 0.1);
            EXPECT_NEAR(static_cast<double>(f.mediaMs), 3960, 500);
        }
    }
    flv::StageFigures f = stage.figures();
    // The last ten seconds of wall time held six seconds of media.
    EXPECT_NEAR(f.speedRatio, 0.6, 0.05);
    // Over the last five seconds, half the clip's own rate.
    const double rate = static_cast<double>(m_bytes.size()) * 8 / 1000 / 8;
    EXPECT_NEAR(f.bitrateKbps, rate / 2, rate / 4);
    EXPECT_TRUE(f.repairing);
    EXPECT_EQ(f.files, 1);
    EXPECT_EQ(f.currentPath, m_sink.paths.at(0));
    ASSERT_TRUE(stage.finish());
    f = stage.figures();
    EXPECT_EQ(f.bytesIn, m_bytes.size());
    std::uint32_t last = 0;
    for (const FlvTag& t : m_clip.tags)
        last = std::max(last, t.ts);
    EXPECT_EQ(f.mediaMs, last);
    EXPECT_EQ(f.bytesOut, std::filesystem::file_size(m_sink.paths.at(0)));
}

TEST_F(FlvStageTest, NoFileNoRecording)
{
    class NoFiles : public flv::FileSink {
    public:
        FileHandle openFile(flv::FileReason, std::string&) override { return {}; }
    } sink;
    flv::FlvStage stage(sink, testOptions());
    EXPECT_FALSE(pushInPieces(stage, m_bytes));
    EXPECT_TRUE(stage.failed());
}

} // namespace
} // namespace qingtong
