// qingtong-cli repair as a real process: results beside the input, the input untouched,
// a failure for what it could not read.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

// What is no regular file is refused with what it is, without waiting on it or reading it
// forever, and the files named after it are still repaired.
TEST(CliRepair, RefusesWhatIsNoRegularFileAndGoesOn)
{
    const std::string clip = clipOrFail(320, 240, 2);
    ASSERT_FALSE(clip.empty());
    TempFolder dir;
    const std::string input = dir.path() + "/clip.flv";
    writeFile(input, readWholeFile(clip));
    const std::string fifo = dir.path() + "/pipe.flv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() + "/folder.flv");

    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {fifo, "pipe.flv: it is a FIFO, not a regular file"},
        {"/dev/zero", "/dev/zero: it is a device, not a regular file"},
        {dir.path() + "/folder.flv", "folder.flv: it is a folder"},
    };
    std::vector<std::string> args{QINGTONG_CLI_PATH, "--dir", dir.path(), "repair"};
    for (const auto& c : cases)
        args.push_back(c.path);
    args.push_back(input);
    const RunResult run = runProgram(args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const auto& c : cases)
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.says << "\n" << run.output;
    EXPECT_EQ(run.output.find("Is a directory"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(input + " -> " + dir.path() + "/clip.repaired.flv"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pipe.repaired.flv"));
}

// A file whose size ran ahead of its data (a crash leaves such a sparse tail of zeros): the
// zeros hold nothing and are not copied into the result; the media before them is repaired.
TEST(CliRepair, LeavesOutAZeroTail)
{
    const std::string clip = clipOrFail(320, 240, 2);
    ASSERT_FALSE(clip.empty());
    TempFolder dir;
    const std::string whole = dir.path() + "/whole.flv";
    const std::string sparse = dir.path() + "/sparse.flv";
    const std::string bytes = readWholeFile(clip);
    writeFile(whole, bytes);
    writeFile(sparse, bytes);
    std::filesystem::resize_file(sparse, bytes.size() + (64u << 20));

    const RunResult run = runProgram({QINGTONG_CLI_PATH, "--dir", dir.path(), "repair", whole, sparse});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the " + std::to_string(64u << 20) + " zero bytes at its end"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("copied unchanged"), std::string::npos) << run.output;
    EXPECT_EQ(readWholeFile(dir.path() + "/sparse.repaired.flv"), readWholeFile(dir.path() + "/whole.repaired.flv"));
}

// A result that can not be written whole (here a file-size limit stands for a full disk)
// is reported with the system's reason, and nothing of it is left behind.
TEST(CliRepair, AResultThatCanNotBeWrittenIsRemovedAndSaysWhy)
{
    const std::string clip = clipOrFail(640, 480, 8);
    ASSERT_FALSE(clip.empty());
    TempFolder dir;
    const std::string input = dir.path() + "/clip.flv";
    writeFile(input, readWholeFile(clip));
    ASSERT_GT(std::filesystem::file_size(input), 256u << 10);

    // The shell ignores SIGXFSZ (the program inherits that) and limits the size of files.
    const RunResult run = runProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 256; exec \"$0\" \"$@\"",
                                      QINGTONG_CLI_PATH, "--dir", dir.path(), "repair", input});
    const std::string& output = run.output;
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_NE(output.find("could not write the result of " + input + ": " + std::strerror(EFBIG)), std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/clip.repaired.flv")) << output;
}

} // namespace
} // namespace qingtong
