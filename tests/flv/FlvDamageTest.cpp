// Real encoder output, damaged the ways live streams get damaged, through the repair stage:
// every file written must decode cleanly, start near 0 without a jump, carry a duration
// that matches and an index of real keyframes, and no frame may be lost but true replays.

#include <functional>

#include "flv/FlvStage.h"
#include "flv/FlvTags.h"
#include "support/FlvTestKit.h"
#include "StageFixture.h"

namespace qingtong {
namespace {

using namespace test;

// Joins groups[from, to) in order; an upper bound past the last group is clamped, so to may be
// groups.size() or more.
std::vector<FlvTag> concat(const std::vector<std::vector<FlvTag>>& groups, std::size_t from, std::size_t to)
{
    std::vector<FlvTag> out;
    for (std::size_t g = from; g < to && g < groups.size(); ++g)
        out.insert(out.end(), groups[g].begin(), groups[g].end());
    return out;
}

// Moves every timestamp by `by`, adding in 64 bits and casting back to the 32-bit FLV timestamp.
void shift(std::vector<FlvTag>& tags, std::int64_t by)
{
    for (FlvTag& t : tags)
        t.ts = static_cast<std::uint32_t>(std::int64_t(t.ts) + by);
}

void append(std::vector<FlvTag>& to, const std::vector<FlvTag>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Script and config tags, the headers and onMetaData that the damage cases repeat when a stream
// restarts or changes picture size.
std::vector<FlvTag> headTags(const FlvStream& clip)
{
    std::vector<FlvTag> out;
    for (const FlvTag& t : clip.tags) {
        if (t.isScript() || t.isConfig())
            out.push_back(t);
    }
    return out;
}

std::vector<FlvTag> mediaTags(const FlvStream& clip)
{
    std::vector<FlvTag> out;
    for (const FlvTag& t : clip.tags) {
        if (!t.isScript() && !t.isConfig())
            out.push_back(t);
    }
    return out;
}

struct Clips {
    FlvStream small;  // 320x240, 8 s
    FlvStream large;  // 480x360, 4 s, another tone
    FlvStream dense;  // 320x240, 8 s, a keyframe every 5 frames (40 groups)
};

// name labels the test, build makes the damaged stream from the clips, and files is how many
// output files the stage must write.
struct DamageCase {
    const char* name;
    std::function<FlvStream(const Clips&)> build;
    int files;
    // Frames expected over all files, relative to the small clip's (video, audio).
    std::function<std::pair<int, int>(const Clips&)> frames;
};

// Lets gtest print a case by its name.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// FLV tag type 9 is video and 8 is audio.
std::pair<int, int> framesOf(const FlvStream& s) { return {countFrames(s, 9), countFrames(s, 8)}; }

std::pair<int, int> sameAsSmall(const Clips& c) { return framesOf(c.small); }

FlvStream withTags(const FlvStream& base, std::vector<FlvTag> tags)
{
    FlvStream out;
    out.flags = base.flags;
    out.tags = std::move(tags);
    return out;
}

// Each case damages a clip and states what the stage must still produce; sameAsSmall means every
// frame of the small clip comes out exactly once, so repeated stretches must be dropped and
// shifted ones re-timed.
const DamageCase kCases[] = {
    {"clean", [](const Clips& c) { return c.small; }, 1, sameAsSmall},
    {"large start timestamp",
     [](const Clips& c) {
         FlvStream s = c.small;
         shift(s.tags, 5'000'000);
         return s;
     },
     1, sameAsSmall},
    {"30-second jump",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         // Groups 4 onward land 30 s later than they belong.
         auto tags = concat(groups, 0, 4);
         auto rest = concat(groups, 4, groups.size());
         shift(rest, 30'000);
         append(tags, rest);
         return withTags(c.small, tags);
     },
     1, sameAsSmall},
    {"timestamps restart at 0",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 4);
         auto rest = concat(groups, 4, groups.size());
         shift(rest, -std::int64_t(rest.front().ts));
         append(tags, rest);
         return withTags(c.small, tags);
     },
     1, sameAsSmall},
    {"replayed stretch with its own times",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 5);
         // Groups 2 and 3 come again after group 4 with their first times; the expected count is
         // unchanged, so the repeat must be dropped.
         append(tags, concat(groups, 2, 4));
         append(tags, concat(groups, 5, groups.size()));
         return withTags(c.small, tags);
     },
     1, sameAsSmall},
    {"reconnect: headers again, replayed groups, times from 0",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 5);
         append(tags, headTags(c.small));
         // After five groups the headers repeat and groups 3 onward return with times from 0, so
         // groups 3 and 4 arrive twice.
         auto again = concat(groups, 3, groups.size());
         shift(again, -std::int64_t(again.front().ts));
         append(tags, again);
         return withTags(c.small, tags);
     },
     1, sameAsSmall},
    {"repeated identical headers and onMetaData",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 3);
         append(tags, headTags(c.small));
         append(tags, concat(groups, 3, 6));
         append(tags, headTags(c.small));
         append(tags, concat(groups, 6, groups.size()));
         return withTags(c.small, tags);
     },
     1, sameAsSmall},
    {"resolution change with new headers and onMetaData",
     [](const Clips& c) {
         auto tags = c.small.tags;
         // The large clip follows 40 ms after the small one's last tag; its headers change the
         // picture size, so a second file is expected, holding the large clip's frames.
         const std::uint32_t end = tags.back().ts + 40;
         auto next = headTags(c.large);
         for (FlvTag& t : next)
             t.ts = end;
         append(tags, next);
         auto media = mediaTags(c.large);
         shift(media, end);
         append(tags, media);
         return withTags(c.small, tags);
     },
     2,
     [](const Clips& c) {
         const auto a = framesOf(c.small);
         const auto b = framesOf(c.large);
         return std::make_pair(a.first + b.first, a.second + b.second);
     }},
    {"end-of-stream tag in the middle",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 4);
         // An end-of-stream tag after group 3 ends the first file; the groups after it go to a
         // second file with no frame lost.
         tags.push_back(avcEndOfSequence(tags.back().ts));
         append(tags, concat(groups, 4, groups.size()));
         return withTags(c.small, tags);
     },
     2, sameAsSmall},
    {"a stretch of many groups replayed seconds after it first came",
     [](const Clips& c) {
         const auto groups = groupsOf(c.dense.tags);
         // Dense groups 12 to 20 come again after group 30, many groups after their first arrival,
         // and must still be dropped.
         auto tags = concat(groups, 0, 31);
         append(tags, concat(groups, 12, 21));
         append(tags, concat(groups, 31, groups.size()));
         return withTags(c.dense, tags);
     },
     1, [](const Clips& c) { return framesOf(c.dense); }},
    {"looped content after a jump is kept",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 4);
         auto loop = concat(groups, 1, 4);
         // Groups 1 to 3 come again, shifted to begin 30 s after where group 4 starts; this is new
         // content, so both copies count.
         shift(loop, std::int64_t(groups[4].front().ts) + 30'000 - groups[1].front().ts);
         append(tags, loop);
         return withTags(c.small, tags);
     },
     1,
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         const FlvStream first = withTags(c.small, concat(groups, 1, 4));
         return std::make_pair(2 * countFrames(first, 9), 2 * countFrames(first, 8));
     }},
    {"a last tag cut off by the end of the stream",
     [](const Clips& c) {
         FlvStream s = c.small;
         // The last tag is written out and all but its final 100 bytes kept as trailing data, so
         // that frame is lost and the expected count drops one of its kind.
         const std::string last = writeTag(s.tags.back());
         s.tags.pop_back();
         s.trailing = last.substr(0, last.size() - 100);
         return s;
     },
     1,
     [](const Clips& c) {
         const auto all = framesOf(c.small);
         const bool video = c.small.tags.back().isVideo();
         return std::make_pair(all.first - (video ? 1 : 0), all.second - (video ? 0 : 1));
     }},
    {"a still picture that repeats while time runs on is kept",
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         auto tags = concat(groups, 0, 3);
         auto again = groups[2];
         // length is the duration of group 2; the repeat and everything after it move by that
         // much, so time keeps running and group 2's frames count twice.
         const std::int64_t length = std::int64_t(groups[3].front().ts) - groups[2].front().ts;
         shift(again, length);
         append(tags, again);
         auto rest = concat(groups, 3, groups.size());
         shift(rest, length);
         append(tags, rest);
         return withTags(c.small, tags);
     },
     1,
     [](const Clips& c) {
         const auto groups = groupsOf(c.small.tags);
         const auto all = framesOf(c.small);
         const FlvStream extra = withTags(c.small, groups[2]);
         return std::make_pair(all.first + countFrames(extra, 9), all.second + countFrames(extra, 8));
     }},
};

class FlvDamageTest : public ::testing::TestWithParam<DamageCase> {
protected:
    // Makes and parses the three clips once for the whole suite.
    static void SetUpTestSuite()
    {
        const std::string small = clipOrFail(320, 240, 8);
        const std::string large = clipOrFail(480, 360, 4, 660);
        std::string error;
        const std::string dense = makeAvcClip(mediaFolder(), 320, 240, 8, error, 25, 5);
        ASSERT_FALSE(small.empty());
        ASSERT_FALSE(large.empty());
        ASSERT_FALSE(dense.empty()) << error;
        ASSERT_TRUE(parseFlv(readWholeFile(small), s_clips.small));
        ASSERT_TRUE(parseFlv(readWholeFile(large), s_clips.large));
        ASSERT_TRUE(parseFlv(readWholeFile(dense), s_clips.dense));
    }
    static Clips s_clips;
};

Clips FlvDamageTest::s_clips;

TEST_P(FlvDamageTest, FilesDecodeAndKeepEveryFrame)
{
    const DamageCase& c = GetParam();
    // If the suite setup stopped early the small clip has no tags, and the case ends here.
    ASSERT_FALSE(s_clips.small.tags.empty());
    const std::string input = writeFlv(c.build(s_clips));
    TempFolder dir;
    FolderSink sink(dir.path());
    {
        // The stage lives in this block, so it is destroyed before the sink's files are listed and
        // read.
        flv::FlvStage stage(sink, testOptions());
        ASSERT_TRUE(pushInPieces(stage, input));
        ASSERT_TRUE(stage.finish());
        EXPECT_FALSE(stage.fellBack());
    }
    const auto files = sink.files();
    ASSERT_EQ(files.size(), static_cast<std::size_t>(c.files));
    int video = 0;
    int audio = 0;
    // Every file must pass playbackProblems, and frames are summed over all files, so a frame may
    // move between files but not vanish.
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (const std::string& problem : playbackProblems(file))
            ADD_FAILURE() << problem;
        FlvFileView view;
        ASSERT_TRUE(readFlvFile(file, view));
        video += countFrames(view.stream, 9);
        audio += countFrames(view.stream, 8);
    }
    const auto expected = c.frames(s_clips);
    EXPECT_EQ(video, expected.first);
    EXPECT_EQ(audio, expected.second);
}

// Test names may hold only letters, digits and underscores, so every other character of a case
// name becomes '_': "30-second jump" gives "30_second_jump".
INSTANTIATE_TEST_SUITE_P(Streams, FlvDamageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
} // namespace qingtong
