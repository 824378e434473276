/*
 * Tests reading and writing the post-recording keys of the config file. `loadFrom` writes the
 * given INI text to the config path of a fresh temporary folder and loads `PostSettings` from it.
 * An empty or unparsable value must leave the default in place. Saving must read back the same
 * values and keep unrelated keys written earlier.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/Persistence.h"
#include "app/RecordSettings.h"
#include "platform/IniFile.h"
#include "support/Gbk.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

using test::gbk;

PostSettings loadFrom(const std::string& ini)
{
    test::TempFolder dir;
    // Binary mode writes the `\r\n` line endings exactly as given, so CRLF files are exercised.
    std::ofstream(configPath(dir.path()), std::ios::binary) << ini;
    return loadPostSettings(dir.path());
}

TEST(PostSettings, KeysAreReadWithTheirDefaults)
{
    // An empty file yields exactly the defaults.
    EXPECT_EQ(loadFrom(""), PostSettings{});
    PostSettings expected;
    expected.fileName = gbk("{nickname}/{start:%Y-%m}/{nickname}_{part}");
    expected.keepDays = 30;
    expected.deleteOldestBelowMegabytes = 20480;
    expected.container = Container::Both;
    expected.command = "rclone move {file} remote:rec/{nickname}/";
    expected.when = PostWhen::Broadcast;
    expected.deleteAfter = true;
    expected.commandTimeoutSeconds = 600;
    expected.commandRetries = 5;
    // This covers CRLF endings, a value padded with spaces (" 30 "), upper-case "BOTH", and "真"
    // taken as true. The `timeoutSeconds` and `retries` keys fill `commandTimeoutSeconds` and
    // `commandRetries`. `splitMinutes` is present but not set in the expected value, so it does
    // not enter `PostSettings`.
    EXPECT_EQ(loadFrom("[record]\r\nsplitMinutes=30\r\nfileName=" + expected.fileName
                       + "\r\nkeepDays= 30 \r\ndeleteOldestBelowMegabytes=20480\r\n[post]\r\ncontainer=BOTH\r\n"
                         "command=rclone move {file} remote:rec/{nickname}/\r\nwhen=broadcast\r\ndeleteAfter="
                       + gbk("真") + "\r\ntimeoutSeconds=600\r\nretries=5\r\n"),
              expected);
}

TEST(PostSettings, ValuesThatMakeNoSenseKeepTheDefault)
{
    // Each value here is rejected: a negative day count, a non-number, an unknown container or
    // when, "yes" as a boolean, a zero timeout, and a retry count beyond int range.
    const PostSettings loaded = loadFrom("[record]\nkeepDays=-3\ndeleteOldestBelowMegabytes=lots\n[post]\n"
                                         "container=mkv\nwhen=sometimes\ndeleteAfter=yes\ntimeoutSeconds=0\n"
                                         "retries=99999999999\n");
    EXPECT_EQ(loaded, PostSettings{});
}

TEST(PostSettings, SavedSettingsReadBackAndOtherKeysStay)
{
    test::TempFolder dir;
    std::ofstream(configPath(dir.path()), std::ios::binary) << "[record]\r\nquality=HD1\r\n";
    PostSettings settings;
    settings.fileName = "{nickname}";
    settings.container = Container::Mp4;
    settings.deleteAfter = true;
    settings.keepDays = 7;
    // The file already holds `[record]` quality, which the save must leave in place for both a raw
    // INI read and `loadRecordSettings`.
    ASSERT_TRUE(savePostSettings(dir.path(), settings));
    EXPECT_EQ(loadPostSettings(dir.path()), settings);
    EXPECT_EQ(IniFile(configPath(dir.path())).value("record", "quality"), "HD1");
    EXPECT_EQ(loadRecordSettings(dir.path()).quality, "HD1");
}

} // namespace
} // namespace qingtong
