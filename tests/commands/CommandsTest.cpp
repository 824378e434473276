/*
 * Tests Commands, the layer each front end calls to change an AppContext. Each test builds a
 * context with a run directory, wraps it in Commands, calls one command, and checks three things:
 * the returned CommandStatus, the state held in the context, and whether the file appeared on
 * disk. A run directory inside a folder that does not exist makes every save fail, which produces
 * NotSaved. Commands is built before the run directory changes in one test and still writes to the
 * new place, so it reads the context at each call rather than keeping a copy of it.
 */
#include "commands/Commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/NotifySettings.h"
#include "app/Persistence.h"
#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

// Only the id and nickname are set; every other field keeps its default, which these tests do not
// look at.
MonitorRecord user(const std::string& userId, const std::string& nickname)
{
    MonitorRecord record;
    record.userId = userId;
    record.nickname = nickname;
    return record;
}

// Every face calls the same command, so what a failed save means is decided here once: the
// change holds for this run, and the status says which file did not take it.
TEST(CommandsTest, SettingsHoldForTheRunWhenConfigCanNotBeWritten)
{
    // set fills one field of the change and applied checks that field in the context; both are
    // captureless lambdas stored as plain function pointers.
    struct Case {
        const char* name;
        void (*set)(SettingsChange&);
        bool (*applied)(const AppContext&);
    };
    const Case cases[] = {
        {"folder", [](SettingsChange& s) { s.downloadFolder = "/data/new"; },
         [](const AppContext& c) { return c.settings.downloadFolder() == "/data/new"; }},
        {"perAuthor", [](SettingsChange& s) { s.perAuthorFolders = true; },
         [](const AppContext& c) { return c.settings.perAuthorFolders(); }},
        {"record",
         [](SettingsChange& s) {
             s.record = RecordSettings();
             s.record->splitMinutes = 30;
         },
         [](const AppContext& c) { return c.settings.record().splitMinutes == 30; }},
        {"minFree", [](SettingsChange& s) { s.minFreeMegabytes = 77; },
         [](const AppContext& c) { return c.notify.minFreeMegabytes() == 77; }},
        {"webhooks", [](SettingsChange& s) { s.webhooks = std::vector<Text>{"https://a/1"}; },
         [](const AppContext& c) { return c.notify.webhooks() == std::vector<Text>{"https://a/1"}; }},
        {"desktop", [](SettingsChange& s) { s.desktopNotifications = false; },
         [](const AppContext& c) { return !c.notify.desktopNotifications(); }},
    };
    for (const Case& c : cases) {
        // Each case runs twice, once with a run directory that can be written and once with one
        // that cannot.
        for (const bool writable : {true, false}) {
            TempFolder dir;
            AppContext context;
            // missing/run does not exist under the temporary folder, so Config.ini cannot be saved
            // there.
            context.runDirectory = writable ? dir.path() : dir / "missing/run";
            Commands commands(context);
            SettingsChange change;
            c.set(change);
            const CommandStatus status = commands.changeSettings(change);
            EXPECT_EQ(status.code, writable ? CommandCode::Ok : CommandCode::NotSaved) << c.name;
            if (!writable) {
                EXPECT_NE(status.reason.find("Config.ini"), std::string::npos) << c.name;
            }
            // In the failing run nothing is written into the temporary folder itself either.
            EXPECT_EQ(std::filesystem::exists(dir / "Config.ini"), writable) << c.name;
            // The change is in the context whether or not it was saved, so the running program
            // uses it until it exits.
            EXPECT_TRUE(c.applied(context)) << c.name << (writable ? " (saved)" : " (not saved)");
        }
    }
}

TEST(CommandsTest, NotifyOnlyMarksListedUsersOnly)
{
    TempFolder dir;
    AppContext context;
    context.runDirectory = dir.path();
    context.list.appendRow(user("42", "a"));
    Commands commands(context);

    // A user no row lists is refused before anything is written.
    EXPECT_EQ(commands.setNotifyOnly({{"42", true}, {"7", true}}).code, CommandCode::NoSuchUser);
    EXPECT_FALSE(context.notify.notifyOnly("42"));
    EXPECT_FALSE(std::filesystem::exists(dir / kNotifyOnlyFileName));

    EXPECT_TRUE(commands.setNotifyOnly({{"42", true}}).ok());
    EXPECT_TRUE(context.notify.notifyOnly("42"));
    // A fresh context loaded from the same folder shows that the mark reached the file, not only
    // memory.
    AppContext reread;
    reread.runDirectory = dir.path();
    loadNotifySettings(reread);
    EXPECT_TRUE(reread.notify.notifyOnly("42"));

    // The file can not be written: the mark still changes, and the status says why.
    context.runDirectory = dir / "missing/run";
    const CommandStatus status = commands.setNotifyOnly({{"42", false}});
    EXPECT_EQ(status.code, CommandCode::NotSaved);
    EXPECT_NE(status.reason.find(kNotifyOnlyFileName), std::string::npos);
    EXPECT_FALSE(context.notify.notifyOnly("42"));
}

TEST(CommandsTest, DeletingAUserRemovesEachOfItsRowsAndSaves)
{
    TempFolder dir;
    AppContext context;
    context.runDirectory = dir.path();
    context.list.appendRow(user("42", "a"));
    context.list.appendRow(user("7", "b"));
    context.list.appendRow(user("42", "c"));
    Commands commands(context);

    int removed = 0;
    // Both rows with user id 42 go, whatever their nicknames, and removed reports 2.
    EXPECT_TRUE(commands.deleteUser("42", removed).ok());
    EXPECT_EQ(removed, 2);
    ASSERT_EQ(context.list.rowCount(), 1);
    EXPECT_EQ(context.list.recordAt(0)->userId, "7");
    EXPECT_TRUE(std::filesystem::exists(dir / kListFileName));

    // When the user is gone, the call reports NoSuchUser and sets removed back to 0 rather than
    // leaving the previous count.
    EXPECT_EQ(commands.deleteUser("42", removed).code, CommandCode::NoSuchUser);
    EXPECT_EQ(removed, 0);
}

} // namespace
