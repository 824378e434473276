/*
 * Runs the qingtong-cli program end to end. Each test writes its list and config files into a
 * fresh temporary run folder, runs the program as a child process pointed at that folder, and
 * checks the exit code, standard output, standard error and the files left behind. runCli puts the
 * program path in front of the arguments, and withDir puts the --dir option in front, so every run
 * stays inside its own folder. Files are written and compared in the code page utf8ToAnsi
 * produces, which the tests treat as GBK, while the program's output is compared as UTF-8. Exit
 * code 0 means success, 2 means wrong usage and prints the usage text, and 1 is used for refused
 * file content and refused watch hours.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codePage.h"
#include "platform/files.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

using Result = test::ProcessResult;

// Runs qingtong-cli with the arguments; standard input is empty.
Result runCli(std::vector<std::string> args)
{
    // args is taken by value, so putting the program path first does not change the caller's
    // vector; runProcess takes the program as the first element.
    args.insert(args.begin(), QINGTONG_CLI_PATH);
    return test::runProcess(args);
}

// userList.txt written by hand, in GBK, with Chinese nicknames.
const Text kList = utf8ToAnsi("青桐小主播--qt_001--1001\r\n"
                              "Bob--bob2--1002\r\n"
                              "老王 直播--12345--1003\r\n");

class CliTest : public ::testing::Test {
protected:
    // The --dir pair goes before the command, where it is read as a global option; the usage test
    // shows that --dir with no value is refused.
    std::vector<std::string> withDir(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--dir", m_run.path()});
        return args;
    }
    // Each test builds its own fixture, so each starts with its own empty folder and no files left
    // over from another test.
    TempFolder m_run;
};

TEST_F(CliTest, ListShowsGbkFileInUtf8AlignedByDisplayWidth)
{
    ASSERT_TRUE(writeTextFile(m_run / "userList.txt", kList));
    const Result r = runCli(withDir({"list"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // Each column is as wide as its widest cell in display columns plus two spaces, and a Chinese
    // character takes two columns. For the nickname column, 青桐小主播 is 5 characters, so 10 columns,
    // plus 2 gives 12. Then Bob gets 3 + 9 spaces, 老王 直播 gets 4 + 1 + 4 = 9 plus 3 spaces, and the
    // header 用户昵称 gets 8 + 4 spaces. The serial column is 6 wide, from 序号 at 4 plus 2.
    EXPECT_EQ(r.out,
              "序号  用户昵称    抖音号  用户id\n"
              "1     青桐小主播  qt_001  1001\n"
              "2     Bob         bob2    1002\n"
              "3     老王 直播   12345   1003\n");
    // Listing changes nothing in the file, and makes nothing beside it: no log, no lock
    // file, no download folder.
    EXPECT_EQ(readTextFile(m_run / "userList.txt"), kList);
    // Only one entry is expected, so the unspecified order of directory_iterator does not matter
    // here.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_run.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"userList.txt"});
}

TEST_F(CliTest, ListTsvGivesAllTwelveCells)
{
    ASSERT_TRUE(writeTextFile(m_run / "userList.txt", kList));
    const Result r = runCli(withDir({"list", "--tsv"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // Cells the list file does not fill are still emitted as empty cells, so every row has the
    // same tab-separated layout and ends in a tab before the newline.
    EXPECT_EQ(r.out,
              "1\t青桐小主播\tqt_001\t1001\t\t\t\t\t\t\t\t\t\n"
              "2\tBob\tbob2\t1002\t\t\t\t\t\t\t\t\t\n"
              "3\t老王 直播\t12345\t1003\t\t\t\t\t\t\t\t\t\n");
}

TEST_F(CliTest, HostileTextCanNotSteerTheTerminal)
{
    // The nickname holds an escape byte and a tab, and the line still splits into nickname, id and
    // user id at the -- separators.
    ASSERT_TRUE(writeTextFile(m_run / "userList.txt", "a\x1b[2Jb\tc--1--9\r\n"));
    const Result r = runCli(withDir({"list", "--tsv"}));
    // Each of the two bytes is replaced by a space: "a\x1b[2Jb\tc" becomes "a [2Jb c". No escape
    // sequence reaches the terminal, and the tab inside the nickname cannot add a cell.
    EXPECT_EQ(r.out, "1\ta [2Jb c\t1\t9\t\t\t\t\t\t\t\t\t\n");
}

// A list file that is no list in GBK text is not shown as an empty list: `list` says what
// it is and fails, and leaves the file as it is. Lines that are not users are mentioned.
TEST_F(CliTest, ListOfAFileThatIsNoListSaysSo)
{
    // Each case gives the file's bytes, the exit code expected, and a phrase that must appear in
    // standard error.
    struct Case {
        const char* name;
        std::string content;
        int code;
        const char* said;
    };
    // The first two strings are given an explicit length because they contain NUL bytes, and
    // building them from a plain literal would stop at the first NUL. The first begins with the
    // little-endian UTF-16 byte order mark.
    const Case cases[] = {
        {"UTF-16", std::string("\xFF\xFE" "A\0-\0-\0" "1\0-\0-\0" "1\0\r\0\n\0", 20), 1, "UTF-16"},
        {"binary", std::string("A--1--11\r\n\0\x01\x02", 13), 1, "NUL bytes"},
        {"two stray lines", "A--1--11\r\nnote\r\nB--x--y--2\r\n", 0, "2 lines of"},
    };
    // The third case still exits 0: the good rows are listed, and the two lines that are not users
    // (a bare word and a row with four fields) are reported as a count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same userList.txt in one fixture folder.
        ASSERT_TRUE(writeTextFile(m_run / "userList.txt", c.content));
        const Result r = runCli(withDir({"list"}));
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The file keeps its exact bytes even when it is refused, so a failed read never rewrites
        // or truncates it.
        EXPECT_EQ(readTextFile(m_run / "userList.txt"), c.content);
    }
}

TEST_F(CliTest, RemoveDeletesRenumbersAndSavesGbk)
{
    ASSERT_TRUE(writeTextFile(m_run / "userList.txt", kList));
    // Serials are the 1-based row numbers shown by list, so 2 is Bob here.
    const Result r = runCli(withDir({"remove", "2"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // The file is saved back in the same code page with CRLF line ends, keeping the other rows
    // byte for byte.
    EXPECT_EQ(readTextFile(m_run / "userList.txt"),
              utf8ToAnsi("青桐小主播--qt_001--1001\r\n老王 直播--12345--1003\r\n"));
    const Result listed = runCli(withDir({"list", "--tsv"}));
    // After the removal the rows are numbered again from 1, so 老王 直播 moves from 3 to 2.
    EXPECT_EQ(listed.out.substr(0, 2), "1\t");
    EXPECT_NE(listed.out.find("\n2\t老王 直播\t"), std::string::npos);

    // The serials refer to the two rows left. A repeated serial is accepted and counts once, and
    // removing every row leaves an empty file with no line end.
    EXPECT_EQ(runCli(withDir({"remove", "1", "2", "1"})).code, 0);
    EXPECT_EQ(readTextFile(m_run / "userList.txt"), "");
}

TEST_F(CliTest, RemoveOfAnUnknownSerialChangesNothing)
{
    ASSERT_TRUE(writeTextFile(m_run / "userList.txt", kList));
    // A serial past the last row (9 of 3) refuses the whole command, even with a valid 1 beside
    // it. The same goes for a non-number, no serial at all, and an empty argument. Each exits 2
    // with the usage text and leaves the file untouched.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"remove", "1", "9"}, {"remove", "x"}, {"remove"}, {"remove", ""}}) {
        const Result r = runCli(withDir(args));
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_EQ(readTextFile(m_run / "userList.txt"), kList);
    }
}

// `user SERIAL --hours --max-minutes` writes the user's watch hours and cap into
// userSettings.ini under its user id; a wrong value says why and writes nothing.
TEST_F(CliTest, UserSetsWatchHoursAndCap)
{
    ASSERT_TRUE(writeTextFile(m_run / "userList.txt", kList));
    // The range 19-2 runs past midnight and is accepted; the cap is in minutes.
    Result r = runCli(withDir({"user", "2", "--hours", "19-2", "--max-minutes", "180"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[2] Bob: 观看时段 19-2，最长录制 180 分钟\n  danmaku: default (Config.ini)\n");
    // The settings go into a section named by the user id (1002 for Bob), not by the serial, so
    // they stay with the user when rows are renumbered.
    EXPECT_NE(readTextFile(m_run / "userSettings.ini").find("\r\n[1002]\r\nhours=19-2\r\nmaxMinutes=180\r\n"),
              std::string::npos);
    // Without options, user only shows what is stored.
    EXPECT_EQ(runCli(withDir({"user", "2"})).out, "[2] Bob: 观看时段 19-2，最长录制 180 分钟\n  danmaku: default (Config.ini)\n");

    // An end hour of 26 is a bad value and exits 1 with the reason, while the two usage errors
    // below exit 2: serial 4 does not exist in a three-row list, and --hours has no value.
    r = runCli(withDir({"user", "2", "--hours", "19-26"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\"19-26\" is not watch hours"), std::string::npos) << r.err;
    EXPECT_EQ(runCli(withDir({"user", "4", "--hours", "1-2"})).code, 2);
    EXPECT_EQ(runCli(withDir({"user", "1", "--hours"})).code, 2);

    // All day and a cap of 0 are the defaults, so storing them removes the user's section from the
    // file altogether rather than writing default values.
    r = runCli(withDir({"user", "2", "--hours", "all", "--max-minutes", "0"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[2] Bob: 全天检查，录制不限时长\n  danmaku: default (Config.ini)\n");
    EXPECT_EQ(readTextFile(m_run / "userSettings.ini").find("[1002]"), std::string::npos);

    // The user's own choice of live comments sits beside its watch hours.
    r = runCli(withDir({"user", "2", "--danmaku", "off", "--hours", "8-12"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[2] Bob: 观看时段 8-12\n  danmaku: off\n");
    // Only known danmaku words are accepted; anything else is a usage error.
    EXPECT_EQ(runCli(withDir({"user", "2", "--danmaku", "maybe"})).code, 2);
}

TEST_F(CliTest, SettingsShowAndChangeConfigKeepingTheRest)
{
    // The comment line and the [service] section are there to show that changing one value
    // rewrites nothing else in the file. The folder flag is stored as 真 or 假 and shown as on or
    // off.
    const Text config = utf8ToAnsi("; 我的设置\r\n[service]\r\nwebcastHost=127.0.0.1:9\r\n\r\n"
                                   "[softSet]\r\nsave=/录像\r\nfolder=假\r\n");
    ASSERT_TRUE(writeTextFile(m_run / "Config.ini", config));

    Result r = runCli(withDir({"settings"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "downloadFolder: /录像\nperAuthorFolders: off\nrepair: on\nsplitMinutes: 0\nsplitMegabytes: 0\nquality: default\n");

    r = runCli(withDir({"settings", "--folder", "on"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "downloadFolder: /录像\nperAuthorFolders: on\nrepair: on\nsplitMinutes: 0\nsplitMegabytes: 0\nquality: default\n");
    Text expected = config;
    // The length is in GBK bytes: "folder=" is 7 bytes and one Chinese character is 2, so 9.
    expected.replace(expected.find(utf8ToAnsi("folder=假")), 9, utf8ToAnsi("folder=真"));
    EXPECT_EQ(readTextFile(m_run / "Config.ini"), expected);

    r = runCli(withDir({"settings", "--save", "/新 目录/"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // "save=" is 5 bytes, "/" is 1 and two Chinese characters are 4, so 10; the new value with its
    // space is written as given.
    expected.replace(expected.find(utf8ToAnsi("save=/录像")), 10, utf8ToAnsi("save=/新 目录/"));
    EXPECT_EQ(readTextFile(m_run / "Config.ini"), expected);
    EXPECT_EQ(runCli(withDir({"settings"})).out,
              "downloadFolder: /新 目录/\nperAuthorFolders: on\nrepair: on\nsplitMinutes: 0\nsplitMegabytes: 0\nquality: default\n");
}

TEST_F(CliTest, SettingsWithoutConfigShowsTheDefaultFolder)
{
    // With no Config.ini, the download folder is Download under the run folder, and showing the
    // settings also creates that folder.
    const Result r = runCli(withDir({"settings"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "downloadFolder: " + m_run.path() + "/Download\nperAuthorFolders: off\nrepair: on\nsplitMinutes: 0\nsplitMegabytes: 0\nquality: default\n");
    EXPECT_TRUE(isDirectory(m_run / "Download"));
}

// How recordings are made: section [record], written beside the rest; a value that makes no
// sense is refused on the command line and read as its default from the file.
TEST_F(CliTest, RecordSettings)
{
    // Each value in [record] is unreadable in its own way: not a number, an unknown quality, and a
    // flag that is neither 真 nor 假. Each is read as its default, as the output below shows.
    const Text config = utf8ToAnsi("[softSet]\r\nsave=/录像\r\nfolder=假\r\n[record]\r\nsplitMinutes=abc\r\n"
                                   "quality=4K\r\nrepair=也许\r\n");
    ASSERT_TRUE(writeTextFile(m_run / "Config.ini", config));
    Result r = runCli(withDir({"settings"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "downloadFolder: /录像\nperAuthorFolders: off\nrepair: on\nsplitMinutes: 0\nsplitMegabytes: 0\n"
                     "quality: default\n");

    // Each bad option exits 2 and leaves Config.ini byte for byte as it was: a word other than on
    // or off, a negative number, a number in exponent form, a count above the accepted range, an
    // unknown quality, and --quality with no value.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--repair", "yes"}, {"--split-minutes", "-5"}, {"--split-megabytes", "1e3"},
          {"--split-minutes", "1000001"}, {"--quality", "4K"}, {"--quality"}}) {
        std::vector<std::string> args = {"settings"};
        args.insert(args.end(), bad.begin(), bad.end());
        r = runCli(withDir(args));
        EXPECT_EQ(r.code, 2) << bad[0];
        EXPECT_EQ(readTextFile(m_run / "Config.ini"), config);
    }

    // All four record options can be set in one run.
    r = runCli(withDir({"settings", "--repair", "off", "--split-minutes", "30", "--split-megabytes", "2048",
                        "--quality", "FULL_HD1"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "downloadFolder: /录像\nperAuthorFolders: off\nrepair: off\nsplitMinutes: 30\n"
                     "splitMegabytes: 2048\nquality: FULL_HD1\n");
    // Keys already in [record] are replaced where they stand and the new splitMegabytes is added
    // at the end of the section. The off value for repair is written as 假, like the folder flag in
    // [softSet].
    EXPECT_EQ(readTextFile(m_run / "Config.ini"),
              utf8ToAnsi("[softSet]\r\nsave=/录像\r\nfolder=假\r\n[record]\r\nsplitMinutes=30\r\nquality=FULL_HD1\r\n"
                         "repair=假\r\nsplitMegabytes=2048\r\n"));
    // The words default and on put the defaults back, while the split values from the run before
    // stay.
    r = runCli(withDir({"settings", "--quality", "default", "--repair", "on"}));
    EXPECT_EQ(r.out, "downloadFolder: /录像\nperAuthorFolders: off\nrepair: on\nsplitMinutes: 30\n"
                     "splitMegabytes: 2048\nquality: default\n");
}

// What happens after a recording: each option is checked by the same reading the window and
// the page use, written into Config.ini, and the file-name template shown with the name it
// gives a recording made now.
TEST_F(CliTest, AfterRecordingSettings)
{
    // No Config.ini exists yet, so this run creates it. The example name in the output fills the
    // template with sample values and the container's extension.
    Result r = runCli(withDir({"settings", "--file-name", "{userId}/{nickname}_{part}", "--container", "mp4",
                               "--when", "broadcast", "--command", "cp -- {broadcastFiles} /mnt/nas/", "--delete-after",
                               "真"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("fileName: {userId}/{nickname}_{part}  (例如 1234567890/主播甲_1.flv)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("container: mp4\n"), std::string::npos);
    EXPECT_NE(r.out.find("deleteAfter: 真\n"), std::string::npos);
    // This file is the reference that every refused option below must leave untouched.
    const Text config = readTextFile(m_run / "Config.ini");
    for (const char* line : {"fileName={userId}/{nickname}_{part}", "container=mp4", "when=broadcast",
                             "command=cp -- {broadcastFiles} /mnt/nas/", "deleteAfter=真"})
        EXPECT_NE(config.find(utf8ToAnsi(line)), Text::npos) << line;
    // Without a post option the output stays as it was.
    EXPECT_EQ(runCli(withDir({"settings"})).out.find("fileName"), std::string::npos);

    // Refused values: a file name that climbs out with .., a placeholder other than the ones
    // accepted above, an unknown container or trigger, a command with an unclosed quote or an
    // unknown placeholder, a flag that is neither 真 nor 假, and a command timeout of 0.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--file-name", "../{nickname}"}, {"--file-name", "{nick}"},
          {"--container", "mkv"}, {"--when", "daily"}, {"--command", "cp \"{file}"}, {"--command", "x {size}"},
          {"--delete-after", "maybe"}, {"--command-timeout", "0"}}) {
        std::vector<std::string> args = {"settings"};
        args.insert(args.end(), bad.begin(), bad.end());
        r = runCli(withDir(args));
        EXPECT_EQ(r.code, 2) << bad[0] << " " << bad[1];
        EXPECT_EQ(readTextFile(m_run / "Config.ini"), config) << bad[0];
    }
}

TEST_F(CliTest, BadUsageExitsWithTwoAndTheUsage)
{
    // Cases include no arguments, an unknown command, an unknown global option, --dir without a
    // value, an unknown list option, a bad flag value, and --save without a value.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--bogus", "list"},
        {"--dir"},
        {"list", "--wide"},
        {"settings", "--folder", "maybe"},
        {"settings", "--save"},
    };
    for (const auto& args : cases) {
        // Cases that are empty or begin with --dir run as written, because adding another --dir
        // would change what they test.
        const std::vector<std::string> full = args.empty() || args[0] == "--dir" ? args : withDir(args);
        const Result r = runCli(full);
        EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
        // Usage errors write nothing to standard output. The message and usage go to standard
        // error, prefixed with the program name.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("qingtong-cli: "), std::string::npos);
        EXPECT_NE(r.err.find("usage: qingtong-cli"), std::string::npos);
    }
    // --help is not an error: it exits 0 and prints the command list to standard output, each
    // command indented by two spaces.
    const Result help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* command : {"list", "remove", "settings"})
        EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command;
}

} // namespace
