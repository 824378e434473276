/*
 * Tests for the notification settings, in two groups. The first checks the parsers for webhook
 * lists and megabyte values against tables of cases. The second writes the settings into a
 * temporary run directory, then reads them back through loadNotifySettings on a fresh AppContext.
 * Those tests also require that userList.txt and the lines already in Config.ini stay byte for
 * byte, and that unusable stored values fall back to the defaults.
 */
#include "app/AppContext.h"
#include "app/NotifySettings.h"
#include "app/Persistence.h"

#include "platform/codePage.h"
#include "platform/IniFile.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

TEST(NotifySettingsTest, WebhookListKeepsOnlyHttpAddresses)
{
    struct Case {
        Text value;
        std::vector<Text> urls;
    };
    // Spaces, commas and tabs all split entries. Only http and https addresses with something
    // after "//" are kept, whatever their letter case, and an address holding bytes outside ASCII
    // is dropped whole.
    const Case cases[] = {
        {"", {}},
        {"https://a.example/hook", {"https://a.example/hook"}},
        {" http://a/1 ,https://b/2\thttps://c/3 ", {"http://a/1", "https://b/2", "https://c/3"}},
        {"ftp://a/1 file:///etc/passwd javascript:alert(1) https://", {}},
        {"HTTPS://UPPER/x", {"HTTPS://UPPER/x"}},
        {"https://a/\xc4\xe3", {}},  // not ASCII: never sent as it stands
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseWebhookList(c.value), c.urls) << c.value;
}

TEST(NotifySettingsTest, MegabytesAreDigitsWithinBounds)
{
    struct Case {
        Text value;
        bool ok;
        std::uint64_t megabytes;
    };
    // Only digits count, with surrounding spaces trimmed, from 0 up to 1000000000 inclusive; a
    // 20-digit value too large for 64 bits is refused.
    const Case cases[] = {
        {"0", true, 0},          {"1024", true, 1024},  {" 50 ", true, 50}, {"", false, 0},
        {"-1", false, 0},        {"1e3", false, 0},     {"12MB", false, 0}, {"1000000000", true, 1000000000},
        {"1000000001", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // Starting at 7 exposes a success that never writes out; after a refusal out is not
        // checked.
        std::uint64_t out = 7;
        EXPECT_EQ(parseMegabytes(c.value, out), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(out, c.megabytes) << c.value;
        }
    }
}

// The settings live in sections of their own and a file of their own: what they write
// leaves the user list and the other settings byte for byte, and reads back the same.
TEST(NotifySettingsTest, SavedValuesLoadBackAndLeaveOtherFilesAlone)
{
    TempFolder dir;
    // The saves below may only append after these bytes, which the prefix check at the end relies
    // on.
    const Text ini = "[softSet]\r\nsave=D:\\rec\r\nfolder=" + kTrueText + "\r\n";
    const Text list = utf8ToAnsi("主播--acc--1\r\nB--b--2\r\n");
    ASSERT_TRUE(writeTextFile(dir / "Config.ini", ini));
    ASSERT_TRUE(writeTextFile(dir / "userList.txt", list));

    AppContext context;
    context.runDirectory = dir.path();
    loadNotifySettings(context);
    EXPECT_EQ(context.notify.minFreeMegabytes(), NotifySettings::kDefaultMinFreeMegabytes);
    EXPECT_TRUE(context.notify.webhooks().empty());
    EXPECT_TRUE(context.notify.desktopNotifications());
    // With no notifyOnly.txt, no user is marked notify-only.
    EXPECT_FALSE(context.notify.notifyOnly("1"));

    ASSERT_TRUE(saveMinFreeMegabytes(dir.path(), 2048));
    ASSERT_TRUE(saveWebhooks(dir.path(), {"https://a/1", "http://b/2"}));
    ASSERT_TRUE(saveDesktopNotifications(dir.path(), false));
    // The ids are given as 2 then 1 but are written one per CR LF line as 1 then 2.
    ASSERT_TRUE(saveNotifyOnlyUsers(dir.path(), {"2", "1"}));

    AppContext again;
    again.runDirectory = dir.path();
    loadNotifySettings(again);
    EXPECT_EQ(again.notify.minFreeMegabytes(), 2048u);
    EXPECT_EQ(again.notify.webhooks(), (std::vector<Text>{"https://a/1", "http://b/2"}));
    EXPECT_FALSE(again.notify.desktopNotifications());
    EXPECT_TRUE(again.notify.notifyOnly("1"));
    EXPECT_TRUE(again.notify.notifyOnly("2"));
    EXPECT_FALSE(again.notify.notifyOnly("3"));

    EXPECT_EQ(readTextFile(dir / "userList.txt"), list);
    EXPECT_EQ(readTextFile(dir / "notifyOnly.txt"), "1\r\n2\r\n");
    const Text written = readTextFile(dir / "Config.ini");
    EXPECT_EQ(written.substr(0, ini.size()), ini);
}

TEST(NotifySettingsTest, UnusableValuesGiveDefaults)
{
    TempFolder dir;
    // Neither "lots" nor "maybe" parses, so each setting keeps its default instead of failing the
    // load.
    ASSERT_TRUE(writeTextFile(dir / "Config.ini", "[record]\r\nminFreeMegabytes=lots\r\n[notify]\r\ndesktop=maybe\r\n"));
    AppContext context;
    context.runDirectory = dir.path();
    loadNotifySettings(context);
    EXPECT_EQ(context.notify.minFreeMegabytes(), NotifySettings::kDefaultMinFreeMegabytes);
    EXPECT_TRUE(context.notify.desktopNotifications());
}

} // namespace
