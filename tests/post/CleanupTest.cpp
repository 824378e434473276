/*
 * Checks how recordings are picked for deletion and how a folder is scanned for them.
 * selectForDeletion gets the files, the paths in use, a fixed clock, the free bytes and the rules,
 * and returns its choice oldest first whatever the input order. scanRecordings walks a folder tree
 * and reports each finished recording with its size and modification time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "post/Cleanup.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

// A fixed clock, so file ages come only from the offsets below and never from the real time.
constexpr std::time_t kNow = 1'800'000'000;
constexpr std::time_t kDay = 86400;
constexpr std::int64_t kMiB = 1 << 20;

// Keeps the order of the selection, so the expectations also check that the oldest files come
// first.
std::vector<std::string> paths(const std::vector<post::RecordingFile>& files)
{
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.path);
    return out;
}

TEST(Cleanup, SelectionByAgeAndRoom)
{
    // Oldest first: a (10 days), b (5), c (3, being uploaded), d (1), e (now, being recorded).
    const std::vector<post::RecordingFile> files = {
        {"d.flv", kNow - 1 * kDay, 100 * kMiB}, {"a.flv", kNow - 10 * kDay, 100 * kMiB},
        {"c.mp4", kNow - 3 * kDay, 100 * kMiB}, {"b.flv", kNow - 5 * kDay, 100 * kMiB},
        {"e.flv", kNow, 100 * kMiB},
    };
    const std::set<std::string> inUse = {"c.mp4", "e.flv"};
    // Room is counted in MiB, as the case names show. With 350 MiB free and 500 wanted, a frees
    // 100 (450) and b another 100 (550), so two files go. With age 6, a goes by age and leaves 50
    // short, so b follows. A free size of -1 removes nothing for room.
    const struct {
        const char* name;
        post::CleanupRules rules;
        std::int64_t freeBytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"both off", {0, 0}, 0, {}},
        {"older than 4 days", {4, 0}, 0, {"a.flv", "b.flv"}},
        {"in use is never old", {2, 0}, 0, {"a.flv", "b.flv"}},
        {"nothing that old", {30, 0}, 0, {}},
        {"room enough", {0, 500}, 600 * kMiB, {}},
        {"150 MiB short: two oldest", {0, 500}, 350 * kMiB, {"a.flv", "b.flv"}},
        {"far short: all but those in use", {0, 100000}, 0, {"a.flv", "b.flv", "d.flv"}},
        {"age first counts toward room", {4, 500}, 300 * kMiB, {"a.flv", "b.flv"}},
        {"age and then room", {6, 500}, 350 * kMiB, {"a.flv", "b.flv"}},
        {"unknown free room", {0, 500}, -1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths(post::selectForDeletion(files, inUse, kNow, c.freeBytes, c.rules)), c.expected) << c.name;
    }
}

TEST(Cleanup, ScanFindsFinishedRecordingsOnly)
{
    test::TempFolder dir;
    std::filesystem::create_directories(dir / "author/deeper");
    // The upper-case extension counts, while the .part file, the text file, the name that is only
    // an extension and the symlink made below are all left out.
    for (const char* name : {"a.flv", "author/b.MP4", "author/deeper/c.flv", "author/d.mp4.part", "notes.txt",
                             "author/.flv"}) {
        std::ofstream(dir / name) << "12345";
    }
    std::filesystem::create_symlink(dir / "a.flv", dir / "link.flv");
    std::vector<std::string> found = paths(post::scanRecordings(dir.path()));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{dir / "a.flv", dir / "author/b.MP4", dir / "author/deeper/c.flv"}));
    const auto files = post::scanRecordings(dir / "author/deeper");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].bytes, 5);
    EXPECT_LE(std::abs(files[0].modified - std::time(nullptr)), 60);
    EXPECT_TRUE(post::scanRecordings(dir / "missing").empty());
}

} // namespace
} // namespace qingtong
