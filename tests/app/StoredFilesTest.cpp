// userList.txt and Config.ini as Windows users have them (GBK, CR LF, a download folder with a
// drive letter, nicknames whose second byte is "\"), made by hand in tests/data/windows: they
// read as they are meant and are written back byte for byte.
#include "app/AppContext.h"
#include "app/Persistence.h"

#include <gtest/gtest.h>

#include "platform/codePage.h"
#include "platform/files.h"
#include "support/RowCells.h"
#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

TEST(StoredFiles, WindowsListAndSettingsReadAndWriteBackByteForByte)
{
    const std::string list = test::readWholeFile(QINGTONG_TEST_DATA "/windows/userList.txt");
    const std::string config = test::readWholeFile(QINGTONG_TEST_DATA "/windows/Config.ini");
    ASSERT_FALSE(list.empty());
    ASSERT_FALSE(config.empty());
    TempFolder run;
    ASSERT_TRUE(writeWholeFile(run / "userList.txt", Bytes(list.begin(), list.end())));
    ASSERT_TRUE(writeWholeFile(run / "Config.ini", Bytes(config.begin(), config.end())));

    AppContext context;
    context.runDirectory = run.path();
    startupLoad(context);
    const struct {
        const char* nickname;
        const char* account;
        const char* userId;
    } rows[] = {
        {"小誠的直播间", "xiaocheng88", "70123456789"},  // 誠 is D5 5C in GBK
        {"淺草さくら?", "asakusa_01", "70223456789"},    // 淺 is 9C 5C
        {"阿杰 Vlog", "A-Jie", "70323456789"},
        {"", "qt_empty_nick", "70423456789"},
    };
    ASSERT_EQ(context.list.rowCount(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(test::cellAt(context.list, i, CellNickname), utf8ToAnsi(rows[i].nickname));
        EXPECT_EQ(test::cellAt(context.list, i, CellAccount), rows[i].account);
        EXPECT_EQ(test::cellAt(context.list, i, CellUserId), rows[i].userId);
    }
    EXPECT_EQ(context.settings.downloadFolder(), utf8ToAnsi("D:\\抖音录像\\"));
    EXPECT_TRUE(context.settings.perAuthorFolders());
    EXPECT_FALSE(pathExists(run / "Download"));

    // A user added and removed again: the file is rewritten twice and ends as it began.
    const RowId added = context.list.appendRow();
    test::setCell(context.list, added, CellNickname, utf8ToAnsi("新人"));
    test::setCell(context.list, added, CellAccount, "new_1");
    test::setCell(context.list, added, CellUserId, "70523456789");
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_EQ(test::readWholeFile(run / "userList.txt"), list + utf8ToAnsi("新人--new_1--70523456789\r\n"));
    ASSERT_TRUE(context.list.deleteRow(context.list.indexOf(added)));
    ASSERT_TRUE(saveMonitorList(context));
    EXPECT_EQ(test::readWholeFile(run / "userList.txt"), list);

    // The settings saved as they were read: the other sections and lines are untouched.
    ASSERT_TRUE(saveSettings(run.path(), context.settings.downloadFolder(), context.settings.perAuthorFolders()));
    EXPECT_EQ(test::readWholeFile(run / "Config.ini"), config);
}

} // namespace
