// A user's own settings laid over Config.ini's: what reads is taken, what does not keeps
// Config.ini's value, and the checks the faces use agree with that.

#include <gtest/gtest.h>

#include "post/SettingTexts.h"

namespace qingtong::post {
namespace {

// Each key must be storable even when its value does not read. `checkUserSetting` must accept
// exactly the values that change the recording or post settings. Valid values are chosen to differ
// from the base, for example quality "origin" against "HD1".
TEST(UserSettingsOverride, ValuesThatReadAreTakenOthersKeepConfigs)
{
    RecordSettings record;
    record.quality = "HD1";
    record.splitMinutes = 30;
    PostSettings after;
    after.command = "rclone copy {file} remote:x";

    struct Case {
        const char* key;
        const char* value;
        bool reads;
    };
    const Case cases[] = {
        {"quality", "origin", true},     {"quality", "4K", false},
        {"splitMinutes", "0", true},     {"splitMinutes", "-1", false},
        {"splitMegabytes", "2048", true}, {"splitMegabytes", "2 GB", false},
        {"container", "MP4", true},      {"container", "mkv", false},
        {"when", "broadcast", true},     {"when", "hourly", false},
        {"deleteAfter", "真", true},      {"deleteAfter", "sure", false},
        {"fileName", "{userId}/{nickname}_{part}", true}, {"fileName", "../{nickname}", false},
        {"command", "cp -- {broadcastFiles} /nas/", true}, {"command", "cp {size}", false},
    };
    for (const Case& c : cases) {
        UserSettings user;
        ASSERT_TRUE(user.setValue(c.key, c.value));
        std::string error;
        EXPECT_EQ(checkUserSetting(c.key, c.value, error), c.reads) << c.key << "=" << c.value;
        EXPECT_EQ(error.empty(), c.reads) << c.key << "=" << c.value;
        // Any recording key counts as an override, readable or not.
        EXPECT_TRUE(hasRecordingOverrides(user));
        const RecordSettings r = recordSettingsFor(record, user);
        const PostSettings p = postSettingsFor(after, user);
        const bool changed = r != record || p != after;
        EXPECT_EQ(changed, c.reads) << c.key << "=" << c.value;
    }

    // "hours" is not a recording key, so it is neither an override nor accepted by the check.
    UserSettings unrelated;
    unrelated.setValue("hours", "19-2");
    EXPECT_FALSE(hasRecordingOverrides(unrelated));
    std::string error;
    EXPECT_FALSE(checkUserSetting("hours", "19-2", error));
    EXPECT_TRUE(checkUserSetting("container", "", error));  // "" removes the key
}

} // namespace
} // namespace qingtong::post
