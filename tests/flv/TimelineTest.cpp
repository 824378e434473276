// The stage's timeline on its own: tags of two tracks in, stage times out.

#include <gtest/gtest.h>

#include "flv/Timeline.h"

namespace qingtong {
namespace {

using flv::kAudio;
using flv::kVideo;

struct Step {
    flv::Track track;
    std::int64_t in;
    std::int64_t out;  // expected stage time
};

struct TimelineCase {
    const char* what;
    std::vector<Step> steps;
    std::uint64_t jumps;
};

TEST(Timeline, MapsTheStreamsTimesOntoOneLineFromZero)
{
    const TimelineCase cases[] = {
        {"a late start begins at 0", {{kVideo, 5'000'000, 0}, {kAudio, 5'000'010, 10}, {kVideo, 5'000'040, 40}}, 0},
        // Frames 33 ms apart (audio 23 ms), the intervals assumed before any is measured.
        {"a forward jump closes up to one frame interval",
         {{kVideo, 0, 0}, {kVideo, 33, 33}, {kVideo, 66, 66}, {kVideo, 30'066, 99}, {kVideo, 30'099, 132}}, 1},
        {"a restart at 0 closes too",
         {{kVideo, 9'000, 0}, {kVideo, 9'033, 33}, {kVideo, 9'066, 66}, {kVideo, 0, 99}, {kVideo, 33, 132}}, 1},
        {"the second track follows the jump the first one closed",
         {{kVideo, 0, 0}, {kAudio, 0, 0}, {kVideo, 33, 33}, {kAudio, 23, 23}, {kVideo, 66, 66}, {kAudio, 46, 46},
          {kVideo, 60'066, 99}, {kAudio, 60'069, 102}},
         1},
        {"a small step back stays where the track was",
         {{kVideo, 0, 0}, {kVideo, 40, 40}, {kVideo, 30, 40}, {kVideo, 80, 80}}, 0},
        {"a track that begins before the line does starts at 0", {{kVideo, 1'000, 0}, {kAudio, 900, 0}}, 0},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.what);
        flv::Timeline timeline(500, "");
        for (const Step& s : c.steps)
            EXPECT_EQ(timeline.place(s.track, s.in), s.out) << "stream time " << s.in;
        EXPECT_EQ(timeline.jumps(), c.jumps);
    }
}

TEST(Timeline, MeasuresIntervalsAndPredictsWhereAKeyframeLands)
{
    flv::Timeline timeline(500, "");
    for (int i = 0; i < 100; ++i) {
        timeline.place(kVideo, 1'000 + i * 50);
        timeline.place(kAudio, 1'000 + i * 21);
    }
    EXPECT_EQ(timeline.interval(kVideo), 50);
    EXPECT_EQ(timeline.interval(kAudio), 21);
    EXPECT_EQ(timeline.landing(1'000 + 100 * 50), 100 * 50);  // on time
    EXPECT_EQ(timeline.landing(900'000), timeline.end());     // a jump: closed up to the end

    // A cut puts the line back where it stood; the intervals stay as measured.
    const flv::Timeline::Position before = timeline.position();
    timeline.place(kVideo, 1'000'000);
    timeline.restore(before);
    EXPECT_EQ(timeline.place(kVideo, 1'000 + 100 * 50), 100 * 50);
}

} // namespace
} // namespace qingtong
