/*
 * Tests BroadcastHistory, a per-user list of broadcasts, each held as start, end (0 while still
 * open) and UTC offset in minutes, together with its text form and its file on disk. The first two
 * tests drive started() and ended() directly to show which calls change the list, how long a list
 * may grow and what prune() and keepOnly() drop. The third sends text() through parse() and counts
 * how damaged or foreign text is taken. The last runs historyPath, saveHistory and loadHistory
 * against a real temporary folder.
 */
#include "schedule/BroadcastHistory.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

using namespace qingtong;
using namespace qingtong::schedule;
using qingtong::test::TempFolder;

namespace {

// The file keeps whole seconds and parse() multiplies them by 1000 (1000 becomes 1'000'000 in the
// last parse case), so a kNow with leftover milliseconds would not compare equal after a round
// trip.
constexpr Millis kNow = 1'765'620'000'000;  // seconds on the minute, as the file keeps them

TEST(BroadcastHistoryTest, KeepsStartsAndEndsInOrder)
{
    BroadcastHistory history;
    history.started("1", kNow - 3 * kHour, 480);
    history.started("1", kNow - 2 * kHour, 480);  // seen live again while open: the same broadcast
    EXPECT_TRUE(history.liveNow("1"));
    EXPECT_EQ(history.lastSeenLive("1"), kNow - 3 * kHour);
    history.ended("1", kNow - kHour);
    history.ended("1", kNow);                      // no open broadcast: nothing changes
    history.started("1", kNow - 30 * kMinute, 480);
    history.ended("2", kNow);                      // an unknown user: nothing
    // The repeated start did not add an entry and both stray ends were ignored, so exactly two
    // broadcasts remain, the second still open with end 0.
    EXPECT_EQ(history.of("1"), (std::vector<Broadcast>{{kNow - 3 * kHour, kNow - kHour, 480}, {kNow - 30 * kMinute, 0, 480}}));
    EXPECT_TRUE(history.of("2").empty());
    EXPECT_EQ(history.lastSeenLive("2"), 0);
    history.started("with blank", kNow, 0);        // a user id the file can not hold is not kept
    history.started("", kNow, 0);
    // Only "1" counts: ended() on the unknown "2" created nothing, and both rejected ids were
    // dropped.
    EXPECT_EQ(history.userCount(), 1u);
}

TEST(BroadcastHistoryTest, StaysBounded)
{
    BroadcastHistory history;
    for (int day = 0; day < 100; ++day) {
        // Broadcasts go in oldest first, so the cap keeps the newest kMaxPerUser and the last one
        // kept is from the final pass, day 99, one day before kNow.
        history.started("daily", kNow - (100 - day) * kDay, 0);
        history.ended("daily", kNow - (100 - day) * kDay + kHour);
    }
    ASSERT_EQ(history.of("daily").size(), BroadcastHistory::kMaxPerUser);
    EXPECT_EQ(history.of("daily").back().start, kNow - kDay);
    history.started("old", kNow - 9 * kWeek, 0);
    history.ended("old", kNow - 9 * kWeek + kHour);
    history.started("open", kNow - 9 * kWeek, 0);
    // prune() drops broadcasts nine weeks old whether they ended or are still open, and a user
    // left with none disappears, while the capped daily list is all recent enough to stay whole.
    history.prune(kNow);
    EXPECT_TRUE(history.of("old").empty());
    EXPECT_TRUE(history.of("open").empty());
    EXPECT_EQ(history.of("daily").size(), BroadcastHistory::kMaxPerUser);
    // A keep list that names none of the present users removes every one of them.
    history.keepOnly({"other"});
    EXPECT_EQ(history.userCount(), 0u);
}

TEST(BroadcastHistoryTest, TextRoundTripsAndDamageCostsOnlyItsLines)
{
    BroadcastHistory history;
    history.started("100", kNow - 2 * kDay, 480);
    history.ended("100", kNow - 2 * kDay + 90 * kMinute);
    history.started("100", kNow - kHour, 480);
    // A negative offset has to survive the text form as well.
    history.started("200", kNow - kDay, -300);
    // Both users end with an open broadcast, so the round trip must also keep end 0.
    const BroadcastHistory::Parsed again = BroadcastHistory::parse(history.text());
    EXPECT_FALSE(again.foreign);
    EXPECT_EQ(again.badLines, 0);
    EXPECT_EQ(again.history, history);

    const std::string s = std::to_string(kNow / 1000);
    // Each line reads user, start in seconds, end in seconds (0 for open) and offset, separated by
    // tabs, under a header line.
    const std::string damaged = "qingtong broadcast history 1\r\n"
                                "100\t" + s + "\t0\t480\r\n"   // good, CR LF
                                "100\t" + s + "\n"              // too few fields
                                "100\tx\t0\t480\n"              // not a number
                                "100\t" + s + "\t1\t480\n"      // ends before it starts
                                "100\t" + s + "\t0\t9999\n"     // no such offset
                                "1 0\t" + s + "\t0\t0\n"        // a blank in the user id
                                "\x01\xff garbage\n"
                                "200\t" + s + "\t0\t0";         // good, last line without end
    const BroadcastHistory::Parsed parsed = BroadcastHistory::parse(damaged);
    EXPECT_FALSE(parsed.foreign);
    // Each of the six middle lines is counted and skipped on its own, while the good lines around
    // them are still read, one with CR LF and one with no final line end.
    EXPECT_EQ(parsed.badLines, 6);
    EXPECT_EQ(parsed.history.of("100"), (std::vector<Broadcast>{{kNow, 0, 480}}));
    EXPECT_EQ(parsed.history.of("200"), (std::vector<Broadcast>{{kNow, 0, 0}}));

    // Only the newest broadcast of a user may still go on.
    const BroadcastHistory::Parsed open = BroadcastHistory::parse(
        "qingtong broadcast history 1\n1\t1000\t0\t0\n1\t2000\t0\t0\n");
    // Two open broadcasts for one user: the older is closed at its own start (1000 s, so start and
    // end are both 1'000'000), leaving only the newest open.
    EXPECT_EQ(open.history.of("1"), (std::vector<Broadcast>{{1'000'000, 1'000'000, 0}, {2'000'000, 0, 0}}));

    // Empty text, text of another layout, bytes with a NUL in them and a header with another
    // version number are all foreign, and none of their lines is read.
    for (const std::string& foreign : {std::string(), std::string("[users]\nx=1\n"), std::string("\xff\xfeq\0i", 5),
                                       std::string("qingtong broadcast history 2\n1\t1000\t0\t0\n")}) {
        const BroadcastHistory::Parsed other = BroadcastHistory::parse(foreign);
        EXPECT_TRUE(other.foreign);
        EXPECT_EQ(other.history.userCount(), 0u);
    }
}

TEST(BroadcastHistoryTest, FileSurvivesARestartAndNeverEatsAForeignFile)
{
    TempFolder dir;
    const Text path = historyPath(dir.path());
    BroadcastHistory history;
    // A file that does not exist yet is Missing, a state apart from Unreadable and Foreign.
    EXPECT_EQ(loadHistory(path, history, kNow).state, HistoryLoad::State::Missing);

    history.started("100", kNow - kDay, 480);
    history.ended("100", kNow - kDay + kHour);
    history.started("old", kNow - 10 * kWeek, 480);
    ASSERT_TRUE(saveHistory(path, history));
    BroadcastHistory loaded;
    const HistoryLoad load = loadHistory(path, loaded, kNow);
    EXPECT_EQ(load.state, HistoryLoad::State::Read);
    EXPECT_EQ(loaded.of("100"), history.of("100"));
    // loadHistory prunes against the time it is given, so the open broadcast from ten weeks back
    // is dropped while the one a day old is kept.
    EXPECT_TRUE(loaded.of("old").empty()) << "pruned when loaded";

    // Someone else's file under our name: read as nothing, kept aside when we write.
    const std::string foreign = "my own notes\n";
    ASSERT_TRUE(writeTextFile(path, foreign));
    EXPECT_EQ(loadHistory(path, loaded, kNow).state, HistoryLoad::State::Foreign);
    EXPECT_EQ(loaded.userCount(), 0u);
    // Saving over a foreign file first keeps its bytes under the path plus ".unreadable", then
    // writes a history that the next load reads.
    ASSERT_TRUE(saveHistory(path, history));
    EXPECT_EQ(test::readWholeFile(path + ".unreadable"), foreign);
    EXPECT_EQ(loadHistory(path, loaded, kNow).state, HistoryLoad::State::Read);

    // A folder where the file belongs: nothing read, nothing crashes.
    const Text folder = dir / "asFolder";
    ASSERT_TRUE(createDirectory(folder));
    // A folder in place of the file is Unreadable rather than Missing, and saving to it returns
    // false.
    EXPECT_EQ(loadHistory(folder, loaded, kNow).state, HistoryLoad::State::Unreadable);
    EXPECT_FALSE(saveHistory(folder, history));
}

} // namespace
