#include "app/AppContext.h"
#include "app/Persistence.h"

#include "platform/IniFile.h"
#include "platform/codePage.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/TempFolder.h"
#include "support/CollectingStatus.h"
#include "support/LogCapture.h"
#include "support/RowCells.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

struct Loaded {
    std::vector<std::vector<Text>> rows;  // the rows' texts
    Text downloadFolder;
    bool perAuthorFolders;
    std::vector<Text> status;
};

Loaded load(const Text& runDirectory)
{
    test::CollectingStatus status;
    AppContext context;
    context.runDirectory = runDirectory;
    context.status = &status;
    startupLoad(context);
    return {test::rowTexts(context.list), context.settings.downloadFolder(), context.settings.perAuthorFolders(),
            status.texts()};
}

TEST(StartupLoad, TwoLinesLoadAndSaveBackByteForByte)
{
    TempFolder run;
    const Text file = utf8ToAnsi("主播甲--abc_1--11\r\n--1--11\r\n");
    ASSERT_TRUE(writeTextFile(run / "userList.txt", file));

    AppContext context;
    context.runDirectory = run.path();
    startupLoad(context);
    ASSERT_EQ(context.list.rowCount(), 2);
    EXPECT_EQ(test::cellAt(context.list, 0, CellSerial), "1");
    EXPECT_EQ(test::cellAt(context.list, 0, CellNickname), utf8ToAnsi("主播甲"));
    EXPECT_EQ(test::cellAt(context.list, 0, CellAccount), "abc_1");
    EXPECT_EQ(test::cellAt(context.list, 0, CellUserId), "11");
    EXPECT_EQ(test::cellAt(context.list, 1, CellSerial), "2");
    EXPECT_EQ(test::cellAt(context.list, 1, CellNickname), "");
    for (int c = CellLiveState; c < kCellCount; ++c)
        EXPECT_EQ(test::cellAt(context.list, 0, c), "");

    // Written back byte for byte, with a new row after them.
    const RowId added = context.list.appendRow();
    test::setCell(context.list, added, CellNickname, "C");
    test::setCell(context.list, added, CellAccount, "3");
    test::setCell(context.list, added, CellUserId, "33");
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_EQ(readTextFile(run / "userList.txt"), file + "C--3--33\r\n");
}

TEST(StartupLoad, LinesThatDoNotSplitIntoThreeAreDropped)
{
    TempFolder run;
    ASSERT_TRUE(writeTextFile(run / "userList.txt",
                              "A--1--11\r\n"
                              "B--x--y--2--22\r\n"  // "--" inside the nickname
                              "C--3--\r\n"          // empty user id: two pieces
                              "\r\n"
                              "no separator\r\n"
                              "D--4--44"));         // last line without CR LF still counts
    const Loaded loaded = load(run.path());
    ASSERT_EQ(loaded.rows.size(), 2u);
    EXPECT_EQ(loaded.rows[0][CellNickname], "A");
    EXPECT_EQ(loaded.rows[1][CellNickname], "D");
    EXPECT_EQ(loaded.rows[1][CellSerial], "2");
}

// Whatever editor last saved the file: LF, CR LF and a lone CR all end a line, and the
// byte-order mark of UTF-8 "with signature" is no part of the first nickname.
TEST(StartupLoad, EveryKindOfLineEndLoads)
{
    for (const char* file : {"A--1--11\nB--2--22\n", "A--1--11\rB--2--22\r", "A--1--11\r\nB--2--22",
                             "A--1--11\r\rB--2--22\n\n", "\xEF\xBB\xBF" "A--1--11\r\nB--2--22\r\n"}) {
        TempFolder run;
        ASSERT_TRUE(writeTextFile(run / "userList.txt", file));
        const Loaded loaded = load(run.path());
        ASSERT_EQ(loaded.rows.size(), 2u) << file;
        EXPECT_EQ(loaded.rows[0][CellNickname], "A");
        EXPECT_EQ(loaded.rows[0][CellUserId], "11");
        EXPECT_EQ(loaded.rows[1][CellUserId], "22");
    }
}

TEST(StartupLoad, MissingFilesGiveDefaultsAndTheDownloadFolder)
{
    TempFolder run;
    const Loaded loaded = load(run.path());
    EXPECT_TRUE(loaded.rows.empty());
    EXPECT_EQ(loaded.downloadFolder, run / "Download");
    EXPECT_TRUE(isDirectory(run / "Download"));
    EXPECT_FALSE(loaded.perAuthorFolders);
    ASSERT_EQ(loaded.status.size(), 2u);
    EXPECT_EQ(loaded.status.front(), utf8ToAnsi("当前状态 -> 初始化.."));
    EXPECT_EQ(loaded.status.back(), utf8ToAnsi("当前状态 -> 就绪。"));
    // The default is not written back.
    EXPECT_FALSE(pathExists(run / "Config.ini"));
}

TEST(StartupLoad, SettingsFromConfig)
{
    struct Case {
        const char* folderValue;
        bool on;
    } cases[] = {{"\xD5\xE6", true}, {"\xBC\xD9", false}, {"1", false}, {"true", false}, {"", false}};
    for (const Case& c : cases) {
        TempFolder run;
        const Text named = run / "elsewhere/not yet";
        ASSERT_TRUE(writeTextFile(run / "Config.ini",
                                  "[softSet]\r\nsave=" + named + "/\r\nfolder=" + c.folderValue + "\r\n"));
        const Loaded loaded = load(run.path());
        EXPECT_EQ(loaded.perAuthorFolders, c.on) << c.folderValue;
        EXPECT_EQ(loaded.downloadFolder, named + "/");  // as stored, trailing separator kept
        EXPECT_FALSE(pathExists(run / "elsewhere"));     // a named folder is not created
        EXPECT_FALSE(pathExists(run / "Download"));
    }
}

TEST(SaveMonitorList, EmptyListWritesAnEmptyFile)
{
    TempFolder run;
    AppContext context;
    context.runDirectory = run.path();
    ASSERT_TRUE(writeTextFile(run / "userList.txt", "A--1--11\r\n"));
    startupLoad(context);
    ASSERT_TRUE(context.list.deleteRow(0));
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_TRUE(isRegularFile(run / "userList.txt"));
    EXPECT_EQ(readTextFile(run / "userList.txt"), "");

    // With no file at all, a save writes an empty one too.
    TempFolder fresh;
    AppContext empty;
    empty.runDirectory = fresh.path();
    startupLoad(empty);
    ASSERT_TRUE(saveMonitorList(empty));
    EXPECT_TRUE(isRegularFile(fresh / "userList.txt"));
}

TEST(SaveMonitorList, ListThatCouldNotBeReadIsMovedAsideNotReplaced)
{
    // Something named userList.txt that can not be read as the list (here a folder holding a
    // file; on a real machine an I/O error or a permission): the table starts empty, and the
    // next save keeps the old thing under another name before writing the new list.
    TempFolder run;
    ASSERT_TRUE(createDirectory(run / "userList.txt"));
    ASSERT_TRUE(writeTextFile(run / "userList.txt/kept", "A--1--11\r\n"));
    AppContext context;
    context.runDirectory = run.path();
    startupLoad(context);
    EXPECT_EQ(context.list.rowCount(), 0);

    const int row = context.list.indexOf(context.list.appendRow());
    test::setCellAt(context.list, row, CellNickname, "B");
    test::setCellAt(context.list, row, CellAccount, "2");
    test::setCellAt(context.list, row, CellUserId, "22");
    saveMonitorList(context);
    EXPECT_EQ(readTextFile(run / "userList.txt"), "B--2--22\r\n");
    EXPECT_EQ(readTextFile(run / "userList.txt.unreadable/kept"), "A--1--11\r\n");

    saveMonitorList(context);  // later saves write in place
    EXPECT_FALSE(pathExists(run / "userList.txt.unreadable2"));
}

TEST(SaveMonitorList, FieldsCanNotBreakOrAddLines)
{
    struct Case {
        Text nickname, account;
        Text line;
    } cases[] = {
        {"evil\r\nX", "1", "evil  X--1--9\r\n"},
        {"a--b", "1", "a-b--1--9\r\n"},
        {"a----b", "c---d", "a-b--c-d--9\r\n"},
        {"ends-", "-starts", "ends---starts--9\r\n"},
        {"-", "", "----9\r\n"},
        {utf8ToAnsi("主播"), "x", utf8ToAnsi("主播") + "--x--9\r\n"},
    };
    for (const Case& c : cases) {
        TempFolder run;
        AppContext context;
        context.runDirectory = run.path();
        const RowId id = context.list.appendRow();
        test::setCell(context.list, id, CellNickname, c.nickname);
        test::setCell(context.list, id, CellAccount, c.account);
        test::setCell(context.list, id, CellUserId, "9");
        saveMonitorList(context);
        EXPECT_EQ(readTextFile(run / "userList.txt"), c.line) << c.nickname;

        // And what was written loads back as exactly one row with that user id.
        const Loaded loaded = load(run.path());
        ASSERT_EQ(loaded.rows.size(), 1u) << c.nickname;
        EXPECT_EQ(loaded.rows[0][CellUserId], "9");
    }
}

// The window loads the list on a thread of its own and may save meanwhile (a row deleted, a
// user added); such a save must not write the half-loaded table over the file.
TEST(SaveMonitorList, SaveDuringStartupLoadKeepsEveryRow)
{
    TempFolder run;
    const Text file = "A--1--11\r\nB--2--22\r\nC--3--33\r\n";
    ASSERT_TRUE(writeTextFile(run / "userList.txt", file));
    AppContext context;
    context.runDirectory = run.path();

    std::thread saver;
    std::atomic<bool> saved{false};
    const int token = context.list.subscribe([&](const MonitorList::Change& change) {
        if (change.kind != MonitorList::ChangeKind::RowInserted || change.row != 1 || saver.joinable())
            return;
        // Row 0 is loaded, row 1 is still empty and row 2 not there yet.
        saver = std::thread([&] {
            saveMonitorList(context);
            saved = true;
        });
        // Give a save that does not wait for the load the time to finish now.
        for (int i = 0; i < 100 && !saved.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    startupLoad(context);
    ASSERT_TRUE(saver.joinable());
    saver.join();
    context.list.unsubscribe(token);
    EXPECT_EQ(context.list.rowCount(), 3);
    EXPECT_EQ(readTextFile(run / "userList.txt"), file);
}

TEST(Settings, SavedAsTheSettingsWindowDoes)
{
    TempFolder run;
    const Text before = "[service]\r\nwebcastHost=127.0.0.1:1\r\n[softSet]\r\nsave=/old\r\nfolder=\xBC\xD9\r\n";
    ASSERT_TRUE(writeTextFile(run / "Config.ini", before));
    ASSERT_TRUE(saveSettings(run.path(), "/new/", true));
    EXPECT_EQ(readTextFile(run / "Config.ini"),
              "[service]\r\nwebcastHost=127.0.0.1:1\r\n[softSet]\r\nsave=/new/\r\nfolder=\xD5\xE6\r\n");
}

// A Config.ini that is no GBK text (an editor saved it as UTF-16) would be corrupted by GBK
// lines written into it: it is kept aside and the settings go into a new file.
TEST(Settings, FileThatIsNoTextIsKeptAside)
{
    TempFolder run;
    const Text utf16("\xFF\xFE[\0s\0o\0f\0t\0S\0e\0t\0]\0", 18);
    ASSERT_TRUE(writeTextFile(run / "Config.ini", utf16));
    ASSERT_TRUE(saveSettings(run.path(), "/new/", false));
    EXPECT_EQ(readTextFile(run / "Config.ini.unreadable"), utf16);
    EXPECT_EQ(readTextFile(run / "Config.ini"), "[softSet]\r\nsave=/new/\r\nfolder=\xBC\xD9\r\n");
}

// A settings or list file that can not be read or written leaves a warning that names the
// file and what went wrong, so a list that "forgot" its users can be explained.
TEST(Persistence, FileProblemsAreLogged)
{
    struct Case {
        const char* name;
        std::function<void(TempFolder&)> setUp;
        std::function<void(AppContext&)> act;
        std::string warning;   // held by the only warning; "" for none
    };
    const auto load = [](AppContext& context) { startupLoad(context); };
    const Case cases[] = {
        {"list file that is a folder", [](TempFolder& run) { createDirectory(run / "userList.txt"); }, load,
         "userList.txt could not be read (it is a folder); it will be kept as it is"},
        {"settings file that is a folder", [](TempFolder& run) { createDirectory(run / "Config.ini"); }, load,
         "Config.ini could not be read (it is a folder); the settings are the defaults"},
        {"settings file in UTF-16",
         [](TempFolder& run) { writeTextFile(run / "Config.ini", Text("\xFF\xFE[\0s\0]\0", 8)); }, load,
         "Config.ini is not GBK text but UTF-16 text"},
        {"line that is not a user",
         [](TempFolder& run) { writeTextFile(run / "userList.txt", "A--1--11\r\n\r\nB--x--y--22\r\n"); }, load,
         "userList.txt line 3 left out: not three fields joined by \"--\": B--x--y--22"},
        {"default download folder blocked by a file",
         [](TempFolder& run) { writeTextFile(run / "Download", "x"); }, load, "Download could not be created"},
        {"run folder gone when the list is saved", [](TempFolder&) {},
         [](AppContext& context) {
             context.runDirectory += "/gone";
             saveMonitorList(context);
         },
         "list not saved: "},
        {"settings into a folder that is gone", [](TempFolder&) {},
         [](AppContext& context) { saveSettings(context.runDirectory + "/gone", "/x", false); },
         "settings not saved: "},
        {"files that are fine", [](TempFolder& run) { writeTextFile(run / "userList.txt", "A--1--11\r\n"); },
         [](AppContext& context) {
             startupLoad(context);
             saveMonitorList(context);
             saveSettings(context.runDirectory, "/x", true);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder run;
        c.setUp(run);
        AppContext context;
        context.runDirectory = run.path();
        qingtong::test::LogCapture log;
        c.act(context);
        const std::vector<std::string> warnings = log.warnings();
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << warnings[0];
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
}

RowId addUser(AppContext& context, const Text& nickname, const Text& account, const Text& userId)
{
    const RowId id = context.list.appendRow();
    test::setCell(context.list, id, CellNickname, nickname);
    test::setCell(context.list, id, CellAccount, account);
    test::setCell(context.list, id, CellUserId, userId);
    return id;
}

std::vector<Text> userIds(const AppContext& context)
{
    std::vector<Text> ids;
    for (const std::vector<Text>& row : test::rowTexts(context.list))
        ids.push_back(row[CellSerial] + ":" + row[CellNickname] + "/" + row[CellUserId]);
    return ids;
}

// Two runs of the program on one run directory (two contexts here, each with its own view
// of the file): each save writes only its own additions, changes and removals, into the file
// as the other left it, and takes the other's into its table; a running monitor's look at
// the file takes them in without a save.
TEST(SaveMonitorList, TwoRunsKeepEachOthersChanges)
{
    TempFolder run;
    ASSERT_TRUE(writeTextFile(run / "userList.txt", "A--1--11\r\nB--2--22\r\nE--5--55\r\n"));
    AppContext first, second;
    first.runDirectory = second.runDirectory = run.path();
    startupLoad(first);
    startupLoad(second);

    addUser(first, "C", "3", "33");
    ASSERT_TRUE(first.list.deleteRow(0));  // A
    ASSERT_TRUE(saveMonitorList(first));
    EXPECT_EQ(readTextFile(run / "userList.txt"), "B--2--22\r\nE--5--55\r\nC--3--33\r\n");

    // The second run still shows A; it renames B, removes E and adds D.
    addUser(second, "D", "4", "44");
    test::setCellAt(second.list, 1, CellNickname, "B2");
    ASSERT_TRUE(second.list.deleteRow(2));  // E
    ASSERT_TRUE(saveMonitorList(second));
    EXPECT_EQ(readTextFile(run / "userList.txt"), "B2--2--22\r\nC--3--33\r\nD--4--44\r\n");
    EXPECT_EQ(userIds(second), (std::vector<Text>{"1:B2/22", "2:D/44", "3:C/33"}));

    // The first run takes in the rename, the removal and the new user at its next look,
    // and keeps a change of its own that it has not saved yet.
    test::setCellAt(first.list, 0, CellAccount, "mine");  // B's account, changed here
    refreshMonitorList(first);
    EXPECT_EQ(userIds(first), (std::vector<Text>{"1:B/22", "2:C/33", "3:D/44"}));
    EXPECT_EQ(test::cellAt(first.list, 0, CellAccount), "mine");
    ASSERT_TRUE(saveMonitorList(first));
    EXPECT_EQ(readTextFile(run / "userList.txt"), "B--mine--22\r\nC--3--33\r\nD--4--44\r\n");

    // Nothing changed since: a look finds nothing to do, a save writes nothing.
    const FileStamp before = fileStamp(run / "userList.txt");
    refreshMonitorList(second);
    EXPECT_EQ(userIds(second), (std::vector<Text>{"1:B/22", "2:D/44", "3:C/33"}));
    ASSERT_TRUE(saveMonitorList(second));
    refreshMonitorList(first);
    EXPECT_EQ(fileStamp(run / "userList.txt"), before);
}

// A hand-edited list may name one user id twice; the rows stay apart, and removing one of
// them removes that one.
TEST(SaveMonitorList, UserIdListedTwiceStaysTwoRows)
{
    TempFolder run;
    ASSERT_TRUE(writeTextFile(run / "userList.txt", "A--1--11\r\nB--2--22\r\nA2--1--11\r\n"));
    AppContext context;
    context.runDirectory = run.path();
    startupLoad(context);
    ASSERT_EQ(context.list.rowCount(), 3);
    ASSERT_TRUE(context.list.deleteRow(0));
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_EQ(readTextFile(run / "userList.txt"), "A2--1--11\r\nB--2--22\r\n");
}

// A save that can not write keeps every change in the table and says so; the next save, or
// the monitor's next look at the file, writes them.
TEST(SaveMonitorList, FailedSaveKeepsTheChangesForALaterSave)
{
    TempFolder top;
    ASSERT_TRUE(createDirectory(top / "run"));
    ASSERT_TRUE(writeTextFile(top / "run/userList.txt", "A--1--11\r\n"));
    AppContext context;
    context.runDirectory = top / "run";
    startupLoad(context);
    addUser(context, "B", "2", "22");

    // The run directory goes away (as a full or read-only disk would refuse the write).
    ASSERT_EQ(std::rename((top / "run").c_str(), (top / "away").c_str()), 0);
    std::string why;
    EXPECT_FALSE(saveMonitorList(context, &why));
    EXPECT_NE(why.find("could not be written"), std::string::npos) << why;
    addUser(context, "C", "3", "33");
    EXPECT_FALSE(saveMonitorList(context));
    EXPECT_EQ(context.list.rowCount(), 3);

    ASSERT_EQ(std::rename((top / "away").c_str(), (top / "run").c_str()), 0);
    refreshMonitorList(context);
    EXPECT_EQ(readTextFile(top / "run/userList.txt"), "A--1--11\r\nB--2--22\r\nC--3--33\r\n");
}

// Something in the list file's place that is no list in GBK text leaves the table empty and
// is never written over: it stays until there are users to save, and is then kept aside.
TEST(StartupLoad, ListFileThatIsNoTextIsKeptAside)
{
    struct Case {
        const char* name;
        Text content;      // "" for a folder
        const char* problem;
    };
    const Case cases[] = {
        {"UTF-16LE", Text("\xFF\xFE" "A\0-\0-\0" "1\0-\0-\0" "1\0\r\0\n\0", 20), "UTF-16"},
        {"UTF-16BE", Text("\xFE\xFF\0A\0-\0-\0" "1\0-\0-\0" "1", 16), "UTF-16"},
        {"binary", Text("A--1--11\r\n\0\0\x01\x02--x--9\r\n", 21), "NUL bytes"},
        {"folder", "", "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder run;
        if (c.content.empty())
            ASSERT_TRUE(createDirectory(run / "userList.txt"));
        else
            ASSERT_TRUE(writeTextFile(run / "userList.txt", c.content));
        AppContext context;
        context.runDirectory = run.path();
        startupLoad(context);
        EXPECT_EQ(context.list.rowCount(), 0);
        EXPECT_NE(listLoadReport(context).problem.find(c.problem), std::string::npos)
            << listLoadReport(context).problem;

        // Nothing to write: nothing is touched.
        ASSERT_TRUE(saveMonitorList(context));
        EXPECT_FALSE(pathExists(run / "userList.txt.unreadable"));
        if (!c.content.empty()) {
            EXPECT_EQ(readTextFile(run / "userList.txt"), c.content);
        }

        addUser(context, "B", "2", "22");
        ASSERT_TRUE(saveMonitorList(context));
        EXPECT_EQ(readTextFile(run / "userList.txt"), "B--2--22\r\n");
        EXPECT_TRUE(pathExists(run / "userList.txt.unreadable"));
        if (!c.content.empty()) {
            EXPECT_EQ(readTextFile(run / "userList.txt.unreadable"), c.content);
        }
    }
}

// Lines that are not users are not loaded, and not lost either: when the list is rewritten
// they go to userList.txt.rejected, once.
TEST(SaveMonitorList, LinesThatAreNotUsersAreKeptBeside)
{
    TempFolder run;
    ASSERT_TRUE(writeTextFile(run / "userList.txt", "A--1--11\r\nsome note\r\n\r\nB--x--y--22\r\n"));
    AppContext context;
    context.runDirectory = run.path();
    startupLoad(context);
    EXPECT_EQ(context.list.rowCount(), 1);
    EXPECT_EQ(listLoadReport(context).rejectedLines, 2);
    EXPECT_EQ(listLoadReport(context).problem, "");

    ASSERT_TRUE(saveMonitorList(context));  // nothing changed: the file stays as it is
    EXPECT_FALSE(pathExists(run / "userList.txt.rejected"));

    addUser(context, "C", "3", "33");
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_EQ(readTextFile(run / "userList.txt"), "A--1--11\r\nC--3--33\r\n");
    EXPECT_EQ(readTextFile(run / "userList.txt.rejected"), "some note\r\nB--x--y--22\r\n");
    addUser(context, "D", "4", "44");
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_EQ(readTextFile(run / "userList.txt.rejected"), "some note\r\nB--x--y--22\r\n");
}

// A save killed between writing its temporary copy and renaming it leaves the copy behind;
// the next start removes such copies, but never while another run holds the list (its copy
// may be the one it is writing).
TEST(StartupLoad, UnfinishedSavesAreRemoved)
{
    TempFolder run;
    ASSERT_TRUE(writeTextFile(run / "userList.txt", "A--1--11\r\n"));
    ASSERT_TRUE(writeTextFile(run / "userList.txt.tmp.Ab3xYz", "A--1--11\r\nhalf"));
    ASSERT_TRUE(writeTextFile(run / "userList.txt.bak", "kept"));
    {
        const ListFileLock other(run.path(), std::chrono::milliseconds(0));
        ASSERT_TRUE(other.held());
        EXPECT_EQ(load(run.path()).rows.size(), 1u);
        EXPECT_TRUE(pathExists(run / "userList.txt.tmp.Ab3xYz"));
    }
    EXPECT_EQ(load(run.path()).rows.size(), 1u);
    EXPECT_FALSE(pathExists(run / "userList.txt.tmp.Ab3xYz"));
    EXPECT_EQ(readTextFile(run / "userList.txt.bak"), "kept");
}

} // namespace
