// The recording's rates in simulated time.

#include <gtest/gtest.h>

#include "flv/StageMeter.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;

// One stream shape: a steady byte rate and a steady ratio of media time to wall time, with the
// bitrate and speed ratio expected once 20 s of it have been sampled.
struct MeterCase {
    const char* what;
    std::uint64_t bytesPerSecond;
    double mediaPerWall;  // media milliseconds per wall millisecond
    double bitrateKbps;   // expected after 20 s
    double ratio;
};

TEST(StageMeter, BitrateAndSpeedFollowTheStream)
{
    // Bitrate is bytes per second times 8 over 1000: 250,000 gives 2000 kbps, 1,000 gives 8 and
    // 50,000 gives 400.
    const MeterCase cases[] = {
        {"a stream that keeps up", 250'000, 1.0, 2000, 1.0},
        {"a stream that crawls", 1'000, 0.01, 8, 0.01},
        {"media time standing still", 50'000, 0.0, 400, 0.0},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.what);
        flv::StageMeter meter;
        const auto start = std::chrono::steady_clock::time_point() + 1h;
        EXPECT_EQ(meter.rates().speedRatio, 0);
        // 201 calls, 100 ms apart, span 0 to 20 s; bytes and media time are running totals, so at
        // tenth 200 the crawling stream has sent 20,000 bytes and 200 ms of media.
        for (int tenth = 0; tenth <= 200; ++tenth) {
            const auto time = start + tenth * 100ms;
            meter.sample(time, c.bytesPerSecond * tenth / 10, static_cast<std::int64_t>(c.mediaPerWall * tenth * 100),
                         false);
            if (tenth == 15) {
                EXPECT_EQ(meter.rates().speedRatio, 0) << "no ratio before two seconds";
            }
        }
        // Bitrate must land within 1% of the expected value, the ratio within 0.001.
        EXPECT_NEAR(meter.rates().bitrateKbps, c.bitrateKbps, c.bitrateKbps * 0.01);
        EXPECT_NEAR(meter.rates().speedRatio, c.ratio, 0.001);
    }
}

TEST(StageMeter, SamplesAreTakenTwiceASecondUnlessForced)
{
    flv::StageMeter meter;
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    EXPECT_TRUE(meter.sample(start, 0, 0, false));
    // 499 ms after the first taken sample is too soon and is refused; forcing takes the same call
    // anyway.
    EXPECT_FALSE(meter.sample(start + 499ms, 10, 10, false));
    EXPECT_TRUE(meter.sample(start + 499ms, 10, 10, true));
    EXPECT_TRUE(meter.sample(start + 999ms, 20, 20, false));
}

} // namespace
} // namespace qingtong
