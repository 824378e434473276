// The replay detector on its own: groups of bytes with the stream's time of their first tag.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flv/ReplayDetector.h"

namespace qingtong {
namespace {

struct Group {
    int content;         // groups of the same content have the same bytes
    std::int64_t firstIn;
    bool cut;            // expected
};

struct ReplayCase {
    const char* what;
    std::vector<Group> groups;
};

// Groups 1..n of distinct content, a second apart, none cut.
std::vector<Group> live(int from, int to, std::int64_t shift = 0)
{
    std::vector<Group> out;
    for (int g = from; g <= to; ++g)
        out.push_back({g, g * 1000 + shift, false});
    return out;
}

std::vector<Group> replay(int from, int to, bool cut, std::int64_t shift = 0)
{
    std::vector<Group> out;
    for (int g = from; g <= to; ++g)
        out.push_back({g, g * 1000 + shift, cut});
    return out;
}

std::vector<Group> join(std::initializer_list<std::vector<Group>> parts)
{
    std::vector<Group> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ReplayDetector, CutsWhatIsSentAgainAndKeepsWhatRunsOn)
{
    const ReplayCase cases[] = {
        {"the last groups again at once", join({live(1, 6), replay(5, 6, true), live(7, 9)})},
        {"a stretch of groups again some seconds later", join({live(1, 12), replay(3, 7, true), live(13, 15)})},
        {"a stretch again with times from 0", join({live(1, 8), replay(4, 8, true, -4000), live(9, 10)})},
        {"a group inside the replay that differs does not end it",
         join({live(1, 12), replay(3, 4, true), {{55, 5000, false}}, replay(6, 7, true), live(13, 14)})},
        {"a still picture while time runs on is kept",
         join({live(1, 3), {{3, 4000, false}, {3, 5000, false}}, live(6, 7)})},
        {"looped content after a jump is kept", join({live(1, 4), replay(1, 4, false, 60'000)})},
        {"new content after a restart at 0 is kept", join({live(1, 5), live(11, 14, -11'000)})},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        flv::ReplayDetector detector;
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            const Group& g = c.groups[i];
            const std::string bytes = "group " + std::to_string(g.content) + std::string(100 + g.content, 'x');
            detector.begin(g.firstIn);
            // Split unevenly: the hash may not depend on how the bytes arrive.
            detector.add(reinterpret_cast<const std::uint8_t*>(bytes.data()), 3);
            detector.add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 3, bytes.size() - 3);
            detector.count(bytes.size() + 15);
            EXPECT_EQ(detector.complete(), g.cut) << "group " << i << " (content " << g.content << ")";
        }
    }
}

// A replay that reaches back past what is remembered (groups that began more than the window
// before the newest) keeps its first groups, but the rest of it is still cut.
TEST(ReplayDetector, AReplayReachingBackPastTheWindowIsCutWhereItIsRemembered)
{
    flv::ReplayDetector detector(512, 4000);
    const auto run = [&](int content, std::int64_t firstIn) {
        const std::string bytes(50 + content, static_cast<char>('a' + content));
        detector.begin(firstIn);
        detector.add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        detector.count(bytes.size());
        return detector.complete();
    };
    for (int g = 1; g <= 10; ++g)
        ASSERT_FALSE(run(g, g * 1000));
    for (int g = 3; g <= 5; ++g)
        EXPECT_FALSE(run(g, g * 1000)) << g;  // forgotten: kept
    for (int g = 6; g <= 10; ++g)
        EXPECT_TRUE(run(g, g * 1000)) << g;
    EXPECT_FALSE(run(11, 11'000));
    // Nothing to compare: a group without frames is never a replay.
    detector.begin(0);
    EXPECT_FALSE(detector.complete());
}

} // namespace
} // namespace qingtong
