// When a new file begins, on its own.

#include <gtest/gtest.h>

#include "flv/FileRotation.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;

TEST(FileRotation, ALimitEndsTheFileAtTheKeyframeThatReachesIt)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds time;
        std::uint64_t bytes;
        std::int64_t fileTimeMs;
        std::uint64_t fileSize;
        std::optional<flv::FileReason> expected;
    };
    // A limit of 0 turns that limit off, and a limit counts as reached at equality, e.g. 3000 ms
    // of file time against a 3000 ms limit. When both are reached, the time limit is the reason
    // given.
    const Case cases[] = {
        {"no limits", 0ms, 0, 86'400'000, 1ull << 40, std::nullopt},
        {"before the time limit", 3000ms, 0, 2999, 1000, std::nullopt},
        {"at the time limit", 3000ms, 0, 3000, 1000, flv::FileReason::SplitTime},
        {"below the size limit", 0ms, 5000, 10'000, 4999, std::nullopt},
        {"at the size limit", 0ms, 5000, 10'000, 5000, flv::FileReason::SplitSize},
        {"both reached: time is named", 1000ms, 10, 1000, 10, flv::FileReason::SplitTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Arguments are the time limit, the size limit and the 1000 ms interval between checks
        // that the file is still there.
        const flv::FileRotation rotation(c.time, c.bytes, 1000ms);
        EXPECT_EQ(rotation.atKeyframe(c.fileTimeMs, c.fileSize), c.expected);
    }
}

TEST(FileRotation, ThePresenceOfTheFileIsCheckedOncePerInterval)
{
    flv::FileRotation rotation(0ms, 0, 1000ms);
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    rotation.opened(start);
    EXPECT_FALSE(rotation.checkDue(start + 999ms));
    // Due once 1000 ms have passed since opening; 999 ms is not enough.
    EXPECT_TRUE(rotation.checkDue(start + 1000ms));
    // 1500 ms is only 500 ms after the check that came due at 1000 ms, so the interval counts
    // again from each due check.
    EXPECT_FALSE(rotation.checkDue(start + 1500ms));
    EXPECT_TRUE(rotation.checkDue(start + 2000ms));
    EXPECT_STREQ(flv::fileReasonText(flv::FileReason::FileGone), "the file in use was deleted or moved away");
}

} // namespace
} // namespace qingtong
