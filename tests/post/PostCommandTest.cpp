/*
 * Tests for turning a command template into an argument list and for running it after a recording.
 * `expandCommand` fills placeholders from a `CommandFields` value. It must keep each value inside
 * one argument, and it refuses templates it can not parse. `runAfterCommand` expands the template
 * from `PostSettings`, runs the program with retries that pause according to `CommandPolicy`, and
 * deletes the recorded files only after a success. The fixture runs real `sh` scripts that write
 * into a temporary folder, so each test checks what the started program actually received. The
 * same script reveals how many times it ran and whether the file was still there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codePage.h"
#include "post/PostCommand.h"
#include "support/Gbk.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::gbk;

// A nickname that a shell would take apart and act on.
const Text kHostileNickname = gbk("主播 \"小明\"; $(touch /tmp/qingtong-injected) `id` 'x' && rm -rf ~ {{");

// Fields built to trip a parser: a file path with a space, code-page text, a nickname full of
// shell syntax, and three broadcast files, one of them with a space in its name.
post::CommandFields sampleFields()
{
    post::CommandFields f;
    f.file = gbk("/rec/主播/a b.flv");
    f.folder = gbk("/rec/主播");
    f.nickname = kHostileNickname;
    f.userId = "123";
    f.room = "7300";
    // Rounded when expanded, so `{seconds}` gives "62" in the case list below.
    f.seconds = 61.6;
    f.bytes = 1048576;
    f.part = 2;
    f.parts = 3;
    f.broadcastFiles = {gbk("/rec/一.flv"), "/rec/two words.flv", "/rec/3.flv"};
    return f;
}

// Every case must expand successfully to exactly the expected list. Quotes only group text and are
// removed. A placeholder never splits on the spaces or quotes inside its value. `{broadcastFiles}`
// gives one argument per file, even when written in quotes. `{{` and `}}` give literal braces.
TEST(PostCommand, PlaceholdersStayInsideTheirArgument)
{
    const post::CommandFields f = sampleFields();
    // The fields hold code-page text, but the expected arguments are UTF-8, so expansion must
    // convert each value it inserts.
    const std::string nick = ansiToUtf8(kHostileNickname);
    const struct {
        Text command;
        std::vector<std::string> expected;
    } cases[] = {
        {"rclone move {file} remote:rec/{nickname}/", {"rclone", "move", "/rec/主播/a b.flv", "remote:rec/" + nick + "/"}},
        {"echo {nickname}", {"echo", nick}},
        {"echo \"{nickname}\" '{nickname}'", {"echo", nick, nick}},
        {"cp {broadcastFiles} /nas", {"cp", "/rec/一.flv", "/rec/two words.flv", "/rec/3.flv", "/nas"}},
        {"cp \"{broadcastFiles}\" /nas", {"cp", "/rec/一.flv", "/rec/two words.flv", "/rec/3.flv", "/nas"}},
        {"x {seconds} {bytes} {part}/{parts} {userId}-{room}", {"x", "62", "1048576", "2/3", "123-7300"}},
        {"  spaced   out  ", {"spaced", "out"}},
        {"say \"a b\"c 'd \"e\"' \"\"", {"say", "a bc", "d \"e\"", ""}},
        {"C:\\Tools\\up.exe {{x}} {folder}", {"C:\\Tools\\up.exe", "{x}", "/rec/主播"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string error;
        EXPECT_TRUE(post::expandCommand(c.command, f, args, error)) << c.command << ": " << error;
        EXPECT_EQ(args, c.expected) << c.command;
    }
}

// Refused templates include empty or blank commands, unknown or unclosed placeholders, a lone `}`,
// and unclosed quotes. They also include `{broadcastFiles}` that does not stand alone as its own
// argument, since a list can not be glued to other text. Each refusal must also leave a non-empty
// error.
TEST(PostCommand, CommandsThatCanNotBeReadAreRefused)
{
    for (const Text command : {"", "   ", "x {unknown}", "x {file", "x }", "x \"open", "x 'open",
                               "cp x{broadcastFiles} /nas", "cp {broadcastFiles}x /nas",
                               "cp {broadcastFiles}{broadcastFiles}"}) {
        std::vector<std::string> args;
        std::string error;
        EXPECT_FALSE(post::expandCommand(command, sampleFields(), args, error)) << command;
        EXPECT_FALSE(error.empty()) << command;
    }
}

// The exact text depends on the local time zone, so only the shape YYYY-MM-DDTHH:MM:SS is checked.
// That shape is 19 characters, with dashes at 4 and 7, T at 10, and colons at 13 and 16. End is
// one hour after start, so the two must differ.
TEST(PostCommand, StartAndEndAreLocalTimes)
{
    post::CommandFields f = sampleFields();
    f.start = 1767225600;
    f.end = f.start + 3600;
    std::vector<std::string> args;
    std::string error;
    ASSERT_TRUE(post::expandCommand("x {start} {end}", f, args, error)) << error;
    ASSERT_EQ(args.size(), 3u);
    for (const std::string& t : {args[1], args[2]})
        EXPECT_TRUE(t.size() == 19 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':') << t;
    EXPECT_NE(args[1], args[2]);
}

// Each test gets a fresh temporary folder holding a small rec.flv. The fields are pointed at that
// real file, so deleting it can be observed.
class AfterCommand : public ::testing::Test {
protected:
    // A recording to act on, with the hostile nickname in its name.
    void SetUp() override
    {
        file = folder / "rec.flv";
        std::ofstream(file) << "flv";
        fields = sampleFields();
        fields.file = file;
        fields.folder = folder.path();
        fields.broadcastFiles = {file};
        // Keeps the pause before a retry short, so tests that fail several times still finish
        // quickly.
        policy.firstPause = 10ms;
        // Prefix of the logged lines; the failure test looks for "[test] command: nope".
        policy.logName = "[test] ";
    }
    // Quoting as the settings would hold it: the script in single quotes.
    PostSettings settingsFor(const std::string& script, bool deleteAfter, int retries = 2)
    {
        PostSettings s;
        s.command = "sh -c '" + script + "' " + folder.path();
        s.command += " {nickname} {file}";
        s.deleteAfter = deleteAfter;
        s.commandRetries = retries;
        s.commandTimeoutSeconds = 10;
        return s;
    }
    // Counts lines in a file; a file that does not exist gives 0.
    int lineCount(const std::string& path)
    {
        std::ifstream in(path);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }

    test::TempFolder folder;
    std::string file;
    post::CommandFields fields;
    post::CommandPolicy policy;
};

// The script prints each argument in brackets to folder/args. The result must hold exactly the
// nickname and the file, byte for byte. The shell text inside the nickname must not run, which the
// missing /tmp marker file shows.
TEST_F(AfterCommand, TheCommandGetsItsArgumentsUnchanged)
{
    const PostSettings s = settingsFor("for a in \"$@\"; do printf \"[%s]\\n\" \"$a\"; done > \"$0/args\"", false);
    const post::AfterCommandReport report = post::runAfterCommand(s, fields, policy);
    ASSERT_TRUE(report.command.succeeded) << report.command.error;
    std::ifstream in(folder / "args");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[" + ansiToUtf8(kHostileNickname) + "]\n[" + file + "]\n");
    EXPECT_NE(::access("/tmp/qingtong-injected", F_OK), 0);
    EXPECT_TRUE(std::filesystem::exists(file));  // deleteAfter off
}

// Retries 2 means three attempts, and each one appends a line to count. Although `deleteAfter` is
// on, a run that never succeeds deletes nothing. Each failed try logs one warning, and the last
// one names "try 3 of 3". The script's stderr is logged under the policy's prefix.
TEST_F(AfterCommand, AFailureIsRetriedAndReportedAndNothingIsDeleted)
{
    test::LogCapture log;
    const PostSettings s = settingsFor("echo try >> \"$0/count\"; echo nope >&2; exit 4", true, 2);
    const post::AfterCommandReport report = post::runAfterCommand(s, fields, policy);
    EXPECT_TRUE(report.ran);
    EXPECT_FALSE(report.command.succeeded);
    EXPECT_EQ(report.command.attempts, 3);
    EXPECT_EQ(report.command.error, "exit status 4");
    EXPECT_EQ(lineCount(folder / "count"), 3);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(report.deleted.empty());
    const std::vector<std::string> warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings.back().find("failed on try 3 of 3: exit status 4"), std::string::npos) << warnings.back();
    bool outputLogged = false;
    for (const auto& line : log.lines())
        outputLogged = outputLogged || line.text == "[test] command: nope";
    EXPECT_TRUE(outputLogged);
}

// On the first run the script creates seen and exits 1 if the file exists. On the second run it
// succeeds only if the file `$2` is still there. This proves the file is deleted only after the
// successful attempt.
TEST_F(AfterCommand, DeleteAfterWaitsForSuccess)
{
    // Fails once, then succeeds: the file goes only after the second try.
    const PostSettings s =
        settingsFor("if [ ! -f \"$0/seen\" ]; then touch \"$0/seen\"; [ -f \"$2\" ] && exit 1; fi; [ -f \"$2\" ]", true);
    const post::AfterCommandReport report = post::runAfterCommand(s, fields, policy);
    EXPECT_TRUE(report.command.succeeded) << report.command.error;
    EXPECT_EQ(report.command.attempts, 2);
    EXPECT_EQ(report.deleted, std::vector<Text>{file});
    EXPECT_FALSE(std::filesystem::exists(file));
}

// With `PostWhen::Broadcast`, every file in `broadcastFiles` is deleted, and `report.deleted`
// lists them in the same order.
TEST_F(AfterCommand, BroadcastDeletesEveryFileOfIt)
{
    const std::string second = folder / "rec_2.flv";
    std::ofstream(second) << "flv";
    fields.broadcastFiles = {file, second};
    PostSettings s = settingsFor("true", true);
    s.when = PostWhen::Broadcast;
    const post::AfterCommandReport report = post::runAfterCommand(s, fields, policy);
    EXPECT_TRUE(report.command.succeeded);
    EXPECT_EQ(report.deleted, (std::vector<Text>{file, second}));
}

// A 1-second limit with no retries must cut the 30-second sleep short, report "time limit", and
// keep the file. A program that can not be started counts as one attempt, even with retries 5. A
// template that does not parse never runs, and its error names the bad placeholder.
TEST_F(AfterCommand, TimeOutAndStartFailureEndTheTries)
{
    PostSettings slow = settingsFor("sleep 30", true, 0);
    slow.commandTimeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    const post::AfterCommandReport timedOut = post::runAfterCommand(slow, fields, policy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(timedOut.command.succeeded);
    EXPECT_NE(timedOut.command.error.find("time limit"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file));

    PostSettings missing;
    missing.command = "/nonexistent/uploader {file}";
    missing.commandRetries = 5;
    const post::AfterCommandReport notStarted = post::runAfterCommand(missing, fields, policy);
    EXPECT_EQ(notStarted.command.attempts, 1);  // a missing program is not tried again
    EXPECT_FALSE(notStarted.command.succeeded);

    PostSettings unreadable;
    unreadable.command = "rclone {nope}";
    const post::AfterCommandReport refused = post::runAfterCommand(unreadable, fields, policy);
    EXPECT_FALSE(refused.ran);
    EXPECT_NE(refused.command.error.find("{nope}"), std::string::npos);
}

// With a 60-second first pause, the retry wait would last a minute. The stop after 300 ms must end
// that wait, leaving one attempt, `stopped` set, and the file kept.
TEST_F(AfterCommand, AStopEndsTheWaitBetweenTries)
{
    std::stop_source source;
    policy.firstPause = 60s;
    const PostSettings s = settingsFor("exit 1", true, 3);
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const post::AfterCommandReport report = post::runAfterCommand(s, fields, policy, source.get_token());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(report.command.stopped);
    EXPECT_EQ(report.command.attempts, 1);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// The two uses the README shows, as written there, with the cloud remote replaced by rclone's
// local backend and the NAS by a folder.
TEST_F(AfterCommand, ReadmeExamplesUploadWithRcloneAndCopyToANas)
{
    // This needs `rclone` on the PATH. The nickname's quotes and space stay inside one argument,
    // so they appear in the destination folder name. `deleteAfter` removes the source once the
    // copy succeeds.
    const std::string cloud = folder / "cloud";
    fields.nickname = gbk("主播 \"小明\"");
    PostSettings upload;
    upload.command = "rclone copy {file} :local:" + cloud + "/qingtong/{nickname}";
    upload.deleteAfter = true;
    const post::AfterCommandReport uploaded = post::runAfterCommand(upload, fields, policy);
    ASSERT_TRUE(uploaded.command.succeeded) << uploaded.command.error;
    EXPECT_EQ(test::readWholeFile(cloud + "/qingtong/主播 \"小明\"/rec.flv"), "flv");
    EXPECT_FALSE(std::filesystem::exists(file));

    const std::string nas = folder / "nas";
    std::filesystem::create_directory(nas);
    // Each file is written with its own path as content, so the copy at the NAS can be matched to
    // its source.
    fields.broadcastFiles = {folder / "one.flv", folder / "two words.flv"};
    for (const Text& f : fields.broadcastFiles)
        std::ofstream(f) << f;
    PostSettings copy;
    copy.when = PostWhen::Broadcast;
    // The `--` keeps a file name starting with a dash from being read as an option by `cp`.
    copy.command = "cp -- {broadcastFiles} " + nas + "/";
    const post::AfterCommandReport copied = post::runAfterCommand(copy, fields, policy);
    ASSERT_TRUE(copied.command.succeeded) << copied.command.error;
    EXPECT_EQ(test::readWholeFile(nas + "/two words.flv"), folder / "two words.flv");
    EXPECT_TRUE(std::filesystem::exists(folder / "one.flv"));  // deleteAfter off
}

} // namespace
} // namespace qingtong
