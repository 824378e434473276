/*
 * Tests per-user settings: typed watch hours and a minute cap stored beside free keys, the
 * sectioned text form parsed per user id and written back, and the settings file on disk. Values
 * go in through setters, out through userSettingsText, and back through parseUserSettings.
 * loadUserSettings returns a state, which each test checks before reading its users.
 */
#include "app/UserSettings.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::schedule::WatchHours;
using qingtong::test::TempFolder;

namespace {

TEST(UserSettingsTest, TypedKeysAndEveryOtherKeyKept)
{
    UserSettings settings;
    EXPECT_EQ(settings.watchHours(), std::nullopt);
    EXPECT_EQ(settings.maxMinutes(), 0);
    settings.setWatchHours(WatchHours{19 * 60, 2 * 60});
    EXPECT_TRUE(settings.setMaxMinutes(180));
    EXPECT_TRUE(settings.setValue("quality", "origin"));
    // Key lookup ignores case here, and the hours are stored as start and end hour: 19*60 and 2*60
    // minutes give "19-2", a span past midnight.
    EXPECT_EQ(settings.value("HOURS"), "19-2");
    EXPECT_EQ(settings.watchHours(), (WatchHours{19 * 60, 2 * 60}));
    EXPECT_EQ(settings.maxMinutes(), 180);

    EXPECT_FALSE(settings.setMaxMinutes(-1));
    EXPECT_FALSE(settings.setMaxMinutes(UserSettings::kMaxMinutesLimit + 1));
    EXPECT_EQ(settings.maxMinutes(), 180);
    EXPECT_FALSE(settings.setValue("bad key", "x"));
    EXPECT_FALSE(settings.setValue("", "x"));
    EXPECT_TRUE(settings.setValue("note", "two\r\nlines "));
    // Each of the two line-break characters becomes a space and the trailing space is trimmed, so
    // "two\r\nlines " reads "two  lines".
    EXPECT_EQ(settings.value("note"), "two  lines");

    // Clearing removes the key; the whole day is no limit at all.
    settings.setWatchHours(WatchHours{});
    EXPECT_TRUE(settings.setMaxMinutes(0));
    settings.setValue("note", "");
    // An empty WatchHours, a zero cap and an empty text each remove their key, leaving only
    // "quality".
    EXPECT_EQ(settings.entries(), (std::vector<std::pair<std::string, std::string>>{{"quality", "origin"}}));

    // A value that is not what its key takes is kept, read as unset.
    settings.setValue("hours", "evenings");
    settings.setValue("maxMinutes", "3h");
    // The typed getters read a value that does not parse as unset, while value() still returns the
    // text as stored.
    EXPECT_EQ(settings.watchHours(), std::nullopt);
    EXPECT_EQ(settings.maxMinutes(), 0);
    EXPECT_EQ(settings.value("hours"), "evenings");

    int minutes = -1;
    struct Case {
        const char* text;
        bool ok;
        int minutes;
    };
    // Surrounding spaces are accepted, but signs, exponents, empty text and a figure too large for
    // an int are refused.
    for (const Case& c : {Case{"180", true, 180}, Case{" 0 ", true, 0}, Case{"100000", true, 100000},
                          Case{"100001", false, 0}, Case{"-5", false, 0}, Case{"1e3", false, 0}, Case{"", false, 0},
                          Case{"9999999999", false, 0}}) {
        // Resetting to -1 before each case means a successful parse must write its result, not
        // leave the previous one.
        minutes = -1;
        EXPECT_EQ(parseMaxMinutes(c.text, minutes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(minutes, c.minutes) << c.text;
        }
    }
}

TEST(UserSettingsTest, FileTextRoundTripsAndToleratesHandEdits)
{
    // This text mixes a byte-order mark, comments, CRLF endings and a repeated section whose later
    // value wins. The five bad lines are the stray key, the line without '=', "[]", the key under
    // it and the unterminated "[1003".
    const std::string text = "\xEF\xBB\xBF; made by hand\n"
                             "stray=before any section\n"
                             "[ 1001 ]\n"
                             "hours = 19-2\n"
                             "maxMinutes=180\n"
                             "danmaku=on\n"
                             "no equals sign\n"
                             "[1002]\r\n"
                             "# nothing but a comment\r\n"
                             "[1001]\n"
                             "danmaku=off\n"
                             "[]\n"
                             "orphan=1\n"
                             "[1003\n"
                             "[1004]\n"
                             "folder=\xe4\xb8\xbb\xe6\x92\xad/\xe5\xbd\x95\xe5\x83\x8f\n";
    const UserSettingsParse parsed = parseUserSettings(text);
    EXPECT_EQ(parsed.badLines, 5);
    // 1003's header is broken, so only 1001 and 1004 hold settings.
    ASSERT_EQ(parsed.users.size(), 2u);  // 1002 has no settings
    const UserSettings& first = parsed.users.at("1001");
    EXPECT_EQ(first.watchHours(), (WatchHours{19 * 60, 2 * 60}));
    EXPECT_EQ(first.maxMinutes(), 180);
    EXPECT_EQ(first.value("danmaku"), "off");
    EXPECT_EQ(parsed.users.at("1004").value("folder"), "\xe4\xb8\xbb\xe6\x92\xad/\xe5\xbd\x95\xe5\x83\x8f");

    // The written form of the parsed table reads back with no bad lines and equal contents.
    const UserSettingsParse again = parseUserSettings(userSettingsText(parsed.users));
    EXPECT_EQ(again.badLines, 0);
    EXPECT_EQ(again.users, parsed.users);
}

TEST(UserSettingsTest, FileIsWrittenWholeAndADamagedOneIsKeptAside)
{
    TempFolder dir;
    const Text path = userSettingsPath(dir.path());
    // A file that does not exist yet has a state of its own.
    EXPECT_EQ(loadUserSettings(path).state, UserSettingsLoad::State::Missing);

    UserSettingsTable users;
    users["1001"].setWatchHours(WatchHours{19 * 60, 2 * 60});
    users["1002"].setMaxMinutes(90);
    users["1003"];  // nothing set: not written
    ASSERT_TRUE(saveUserSettings(path, users));
    UserSettingsLoad load = loadUserSettings(path);
    EXPECT_EQ(load.state, UserSettingsLoad::State::Read);
    EXPECT_EQ(load.users.size(), 2u);
    EXPECT_EQ(load.users["1002"].maxMinutes(), 90);

    // The length is given because the leading NUL would otherwise end the literal.
    const std::string binary("\x00\x01\x02junk", 7);
    ASSERT_TRUE(writeWholeFile(path, Bytes(binary.begin(), binary.end())));
    load = loadUserSettings(path);
    EXPECT_EQ(load.state, UserSettingsLoad::State::NotText);
    EXPECT_FALSE(load.why.empty());
    EXPECT_TRUE(load.users.empty());
    ASSERT_TRUE(saveUserSettings(path, users));
    // Saving over a file that loaded as NotText first keeps its old bytes under the ".unreadable"
    // name.
    EXPECT_EQ(test::readWholeFile(path + ".unreadable"), binary);
    EXPECT_EQ(loadUserSettings(path).users.size(), 2u);

    const Text folder = dir / "folder.ini";
    // A folder at the settings path reads as Unreadable, not as Missing.
    ASSERT_TRUE(createDirectory(folder));
    EXPECT_EQ(loadUserSettings(folder).state, UserSettingsLoad::State::Unreadable);
}

} // namespace
