// qingtong-cli repair as a real process: results beside the input, the input untouched,
// a failure for what it could not read.

#include <filesystem>

#include "StageFixture.h"
#include "support/FlvTestKit.h"

namespace qingtong {
namespace {

using namespace test;

TEST(CliRepair, WritesRepairedFilesBesideTheInputs)
{
    const std::string clip = clipOrFail(320, 240, 8);
    const std::string other = clipOrFail(480, 360, 4, 660);
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(other.empty());
    FlvStream stream;
    ASSERT_TRUE(parseFlv(readWholeFile(clip), stream));
    FlvStream second;
    ASSERT_TRUE(parseFlv(readWholeFile(other), second));
    // A recording of another program: a 30-second jump, then the picture size changes.
    const std::uint32_t end = stream.tags.back().ts + 30'000;
    for (std::size_t i = stream.tags.size() / 2; i < stream.tags.size(); ++i)
        stream.tags[i].ts += 30'000;
    for (FlvTag t : second.tags) {
        t.ts += end;
        stream.tags.push_back(t);
    }
    TempFolder dir;
    const std::string input = dir.path() + "/直播 录像.FLV";
    const std::string bytes = writeFlv(stream);
    writeFile(input, bytes);
    writeFile(dir.path() + "/notes.flv", "not a video");

    const RunResult run = runProgram({QINGTONG_CLI_PATH, "--dir", dir.path(), "repair", input,
                                      dir.path() + "/missing.flv", dir.path() + "/notes.flv"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string first = dir.path() + "/直播 录像.repaired.flv";
    const std::string next = dir.path() + "/直播 录像.repaired_2.flv";
    EXPECT_NE(run.output.find(input + " -> " + first), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(input + " -> " + next), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("missing.flv"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("notes.flv is not an FLV file"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/notes.repaired.flv"));
    EXPECT_EQ(readWholeFile(input), bytes);

    for (const std::string& file : {first, next}) {
        SCOPED_TRACE(file);
        for (const std::string& problem : playbackProblems(file))
            ADD_FAILURE() << problem;
    }
    FlvFileView view;
    ASSERT_TRUE(readFlvFile(next, view));
    EXPECT_EQ(view.metadata.numberOf("width"), 480);

    // Again: the earlier results stay, the new ones take the next free names.
    const RunResult again = runProgram({QINGTONG_CLI_PATH, "--dir", dir.path(), "repair", input});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find(input + " -> " + dir.path() + "/直播 录像.repaired_3.flv"), std::string::npos)
        << again.output;
    EXPECT_EQ(readWholeFile(first), readWholeFile(dir.path() + "/直播 录像.repaired_3.flv"));
}

} // namespace
} // namespace qingtong
