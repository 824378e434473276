#include "app/MonitorList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

using namespace qingtong;

namespace {

// Sets the user id of a row.
MonitorList::Edit userId(const std::string& id)
{
    return [id](MonitorRecord& row) { row.userId = id; };
}

TEST(MonitorList, PositionAndIdentityOperations)
{
    MonitorList list;
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_FALSE(list.recordAt(0).has_value());
    EXPECT_FALSE(list.updateAt(0, userId("x")));
    EXPECT_FALSE(list.deleteRow(0));

    const RowId firstId = list.appendRow();
    const RowId second = list.appendRow();
    EXPECT_EQ(list.indexOf(firstId), 0);
    EXPECT_EQ(list.indexOf(second), 1);
    EXPECT_TRUE(list.updateAt(0, userId("11")));
    EXPECT_TRUE(list.updateById(second, userId("22")));
    EXPECT_FALSE(list.updateAt(2, userId("out of range")));
    EXPECT_EQ(list.findUser("22"), 1);
    EXPECT_EQ(list.findUser("33"), -1);

    EXPECT_EQ(list.idOf(0), firstId);
    EXPECT_TRUE(list.deleteRow(0));
    // The second row moved up; its identity still finds it, the deleted one finds nothing.
    EXPECT_EQ(list.indexOf(second), 0);
    EXPECT_EQ(list.indexOf(firstId), -1);
    EXPECT_FALSE(list.updateById(firstId, [](MonitorRecord& row) { row.live = LiveState::Live; }));
    EXPECT_FALSE(list.recordById(firstId).has_value());
    EXPECT_EQ(list.recordById(second)->userId, "22");

    // Identities are never reused.
    const RowId third = list.appendRow();
    EXPECT_NE(third, firstId);
    EXPECT_NE(third, second);

    list.clear();
    EXPECT_EQ(list.rowCount(), 0);
}

// A row appended with its cells reaches listeners as an insertion followed by its cells, as
// a row filled afterwards does; a conditional delete leaves a row that no longer matches.
// Identities keep finding their rows however many rows before them go.
TEST(MonitorList, FilledRowsConditionalDeletesAndIdentitiesAfterRemovals)
{
    MonitorList list;
    std::vector<MonitorList::Change> seen;
    list.subscribe([&](const MonitorList::Change& c) { seen.push_back(c); });
    MonitorRecord cells;
    cells.nickname = "A";
    cells.userId = "11";
    const RowId a = list.appendRow(cells);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, MonitorList::ChangeKind::RowInserted);
    EXPECT_EQ(seen[1].kind, MonitorList::ChangeKind::RowChanged);
    EXPECT_EQ(seen[1].fields, FieldNickname | FieldUserId);
    EXPECT_EQ(seen[1].record.userId, "11");
    EXPECT_EQ(list.recordById(a)->nickname, "A");

    const auto isA = [](const MonitorRecord& row) { return row.nickname == "A"; };
    const auto nickname = [&list, a](const char* name) {
        list.updateById(a, [name](MonitorRecord& row) { row.nickname = name; });
    };
    nickname("A2");
    EXPECT_FALSE(list.deleteRowById(a, isA));
    EXPECT_EQ(list.rowCount(), 1);
    nickname("A");
    EXPECT_TRUE(list.deleteRowById(a, isA));

    std::vector<RowId> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(list.appendRow());
    for (int i : {0, 10, 11, 30, 49})
        ASSERT_TRUE(list.deleteRowById(ids[static_cast<std::size_t>(i)]));
    const std::vector<RowId> left = list.ids();
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(list.indexOf(left[i]), static_cast<int>(i));
        EXPECT_TRUE(list.updateById(left[i], userId(std::to_string(i))));
        EXPECT_EQ(list.recordAt(static_cast<int>(i))->userId, std::to_string(i));
    }
    EXPECT_EQ(list.indexOf(ids[10]), -1);
    list.clear();
    EXPECT_EQ(list.indexOf(left[0]), -1);
}

TEST(MonitorList, UpdateReportsOnlyChangedFields)
{
    MonitorList list;
    const RowId id = list.appendRow();
    std::vector<MonitorList::Change> seen;
    list.subscribe([&](const MonitorList::Change& c) { seen.push_back(c); });
    ASSERT_TRUE(list.updateById(id, [](MonitorRecord& row) {
        row.live = LiveState::Live;
        row.room = "";  // unchanged
        row.downloadId = 7;
    }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fields, FieldLive | FieldDownloadId);
    EXPECT_EQ(seen[0].record.downloadId, 7u);
    // An edit that changes nothing tells nobody.
    ASSERT_TRUE(list.updateById(id, [](MonitorRecord& row) { row.live = LiveState::Live; }));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(list.updateById(id + 100, [](MonitorRecord&) {}));
}

// Adders that look a user up and append it when missing: done in one step of the table,
// two adders of the same user never both append it, and each edit sees its row's index.
TEST(MonitorList, UpdateOrAppendFindsOrAddsInOneStep)
{
    MonitorList list;
    list.appendRow();

    std::atomic<int> inserted{0};
    list.subscribe([&](const MonitorList::Change& c) {
        if (c.kind == MonitorList::ChangeKind::RowInserted)
            ++inserted;
    });
    constexpr int kThreads = 4;
    constexpr int kUsers = 50;
    // Every thread adds the same users in the same order, all starting at once.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&list, &start, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kUsers; ++i) {
                const std::string user = std::to_string(i);
                list.updateOrAppendUser(user, [&](MonitorRecord& row, int index) {
                    row.room = std::to_string(index + 1);
                    row.userId = user;
                    row.nickname = "by " + std::to_string(t);
                });
            }
        });
    }
    for (auto& th : threads)
        th.join();

    EXPECT_EQ(inserted.load(), kUsers);
    ASSERT_EQ(list.rowCount(), kUsers + 1);
    std::set<std::string> users;
    for (int row = 1; row <= kUsers; ++row) {
        EXPECT_EQ(list.recordAt(row)->room, std::to_string(row + 1));  // each edit saw its index
        users.insert(list.recordAt(row)->userId);
    }
    EXPECT_EQ(users.size(), static_cast<std::size_t>(kUsers));

    // A listed user is edited where it stands; nothing is appended.
    const RowId id = list.updateOrAppendUser(list.recordAt(3)->userId, [](MonitorRecord& row, int index) {
        row.account = "at " + std::to_string(index);
    });
    EXPECT_EQ(id, list.idOf(3));
    EXPECT_EQ(list.recordAt(3)->account, "at 3");
    EXPECT_EQ(list.rowCount(), kUsers + 1);
}

// A copy of the table kept only from the notifications. If they arrived out of order, an
// index would point at the wrong row and the copy would drift from the table.
struct Mirror {
    struct Row {
        RowId id;
        MonitorRecord record;
    };
    std::vector<Row> rows;
    int mismatches = 0;

    void apply(const MonitorList::Change& c)
    {
        const auto at = static_cast<std::size_t>(c.row);
        switch (c.kind) {
        case MonitorList::ChangeKind::RowInserted:
            if (at != rows.size())
                ++mismatches;
            rows.insert(rows.begin() + static_cast<long>(std::min(at, rows.size())), Row{c.id, {}});
            break;
        case MonitorList::ChangeKind::RowRemoved:
            if (at >= rows.size() || rows[at].id != c.id) {
                ++mismatches;
                return;
            }
            rows.erase(rows.begin() + c.row);
            break;
        case MonitorList::ChangeKind::RowChanged:
            if (at >= rows.size() || rows[at].id != c.id) {
                ++mismatches;
                return;
            }
            rows[at].record = c.record;
            break;
        }
    }
};

TEST(MonitorList, ConcurrentWritersKeepIdentityAndListenersSeeOneOrder)
{
    MonitorList list;
    Mirror mirror;
    std::atomic<int> reads{0};
    list.subscribe([&](const MonitorList::Change& c) {
        mirror.apply(c);  // deliveries never overlap, so no lock is needed here
        reads += list.rowCount() >= 0 ? 1 : 0;  // a listener may read the table
    });

    constexpr int kThreads = 4;
    constexpr int kRows = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&list, t] {
            std::vector<RowId> mine;
            for (int i = 0; i < kRows; ++i) {
                const RowId id = list.appendRow();
                mine.push_back(id);
                const std::string tag = std::to_string(t) + ":" + std::to_string(i);
                list.updateById(id, [&](MonitorRecord& row) { row.nickname = tag; });
                list.updateById(id, userId(tag));
                // Every third row of this thread goes again, the oldest one still there.
                if (i % 3 == 2) {
                    list.deleteRowById(mine.front());
                    mine.erase(mine.begin());
                }
                // Writers by position must land on some row, never crash.
                list.updateAt(list.rowCount() - 1, [](MonitorRecord& row) { row.room = "x"; });
            }
            // Whatever happened around them, this thread's rows still hold its own texts.
            for (const RowId id : mine) {
                const auto row = list.recordById(id);
                ASSERT_TRUE(row.has_value());
                EXPECT_EQ(row->nickname, row->userId);
                EXPECT_EQ(row->nickname.substr(0, 2), std::to_string(t) + ":");
            }
        });
    }
    for (auto& th : threads)
        th.join();

    EXPECT_EQ(list.rowCount(), kThreads * (kRows - kRows / 3));
    EXPECT_EQ(mirror.mismatches, 0);
    const auto snapshot = list.snapshot();
    const auto ids = list.ids();
    ASSERT_EQ(mirror.rows.size(), snapshot.size());
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        EXPECT_EQ(mirror.rows[i].id, ids[i]);
        EXPECT_EQ(mirror.rows[i].record, snapshot[i]);
    }
    EXPECT_GT(reads.load(), 0);
}

TEST(MonitorList, UnsubscribedListenerIsNotCalledAndAChangeFromAListenerIsDelivered)
{
    MonitorList list;
    int calls = 0;
    const int token = list.subscribe([&](const MonitorList::Change&) { ++calls; });
    list.appendRow();
    list.unsubscribe(token);
    list.appendRow();
    EXPECT_EQ(calls, 1);

    // Not what listeners are for, but it must neither hang nor lose the change.
    std::vector<MonitorList::ChangeKind> kinds;
    list.subscribe([&](const MonitorList::Change& c) {
        kinds.push_back(c.kind);
        if (c.kind == MonitorList::ChangeKind::RowInserted)
            list.updateById(c.id, userId("n"));
    });
    list.appendRow();
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[1], MonitorList::ChangeKind::RowChanged);
}

} // namespace
