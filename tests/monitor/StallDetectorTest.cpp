// The stall rules of a recording in simulated time: the stage's figures as a stream would
// move them, one progress call a second.

#include <functional>

#include <gtest/gtest.h>

#include "monitor/StallDetector.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;

struct StallCase {
    const char* what;
    int bytesPerSecond;
    // Media milliseconds gained in second `s` of the recording.
    std::function<std::int64_t(int s)> media;
    bool timeline;
    int stallsAt;           // the second the recording is given up; -1: it never is (in 300 s)
    const char* reasonHas;  // part of the reason
};

TEST(StallDetector, GivesUpStreamsThatStickOrCrawl)
{
    const StallCase cases[] = {
        {"a stream that keeps up", 50'000, [](int) { return 1000; }, true, -1, ""},
        {"a little slow is not a stall", 50'000, [](int) { return 600; }, true, -1, ""},
        {"slow, then catching up within the window", 50'000, [](int s) { return s % 40 < 30 ? 200 : 3400; }, true, -1,
         ""},
        {"media time standing still while data comes", 50'000, [](int s) { return s < 10 ? 1000 : 0; }, true, 71,
         "stood still at 10000 ms for 60 s"},
        // 1 KB/s: the media time creeps on, so the rule above never fires; after the grace
        // (30 s) a full window (60 s) below half the wall clock gives it up.
        {"a stream that crawls", 1'000, [](int) { return 10; }, true, 90, "ran at 0.01 of the wall clock for 60 s"},
        // The window's average falls below half 43 s after the stream slowed to 0.3.
        {"crawling after a good start", 50'000, [](int s) { return s < 100 ? 1000 : 300; }, true, 143, "ran at 0.498 of"},
        {"a stream that is not FLV is not judged by media time", 50'000, [](int) { return 0; }, false, -1, ""},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto now = std::chrono::steady_clock::time_point() + 1h;
        StallRules rules;  // 60 s stuck, under 0.5 for 60 s after 30 s
        StallDetector detector(rules, [&] { return now; });
        flv::StageFigures figures;
        figures.timeline = c.timeline;
        int stalledAt = -1;
        for (int s = 0; s <= 300 && stalledAt < 0; ++s) {
            if (!detector.check(figures))
                stalledAt = s;
            now += 1s;
            figures.bytesIn += c.bytesPerSecond;
            figures.mediaMs += c.media(s);
        }
        EXPECT_EQ(stalledAt, c.stallsAt) << detector.reason();
        EXPECT_EQ(detector.stalled(), c.stallsAt >= 0);
        EXPECT_NE(detector.reason().find(c.reasonHas), std::string::npos) << detector.reason();
        if (detector.stalled()) {
            EXPECT_FALSE(detector.check(figures)) << "a stall stays a stall";
        }
    }
}

TEST(StallDetector, NoStallTimeOutNoStallRules)
{
    auto now = std::chrono::steady_clock::time_point() + 1h;
    StallRules rules;
    rules.stuckLimit = 0ms;
    StallDetector detector(rules, [&] { return now; });
    flv::StageFigures figures;
    for (int s = 0; s < 600; ++s, now += 1s) {
        figures.bytesIn += 100;
        ASSERT_TRUE(detector.check(figures));
    }
}

// Data that stopped coming is the download's silence rule: the media rule does not claim it.
TEST(StallDetector, SilenceIsLeftToTheDownload)
{
    auto now = std::chrono::steady_clock::time_point() + 1h;
    StallRules rules;
    rules.crawlWindow = 1h;
    StallDetector detector(rules, [&] { return now; });
    flv::StageFigures figures;
    figures.mediaMs = 5000;
    figures.bytesIn = 1000;
    ASSERT_TRUE(detector.check(figures));
    now += 1s;
    figures.bytesIn += 10;  // one last piece, then nothing
    ASSERT_TRUE(detector.check(figures));
    for (int s = 0; s < 120; ++s, now += 1s)
        ASSERT_TRUE(detector.check(figures)) << s;
}

} // namespace
} // namespace qingtong
