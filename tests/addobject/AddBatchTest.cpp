// The add batch: counts, row updates, progress texts and the saved list.
#include "support/ServiceFixture.h"

#include <filesystem>
#include <thread>

#include "addobject/AddObject.h"
#include "platform/textRoutines.h"
#include "support/RowCells.h"
#include "support/TempFolder.h"

namespace qingtong::test {
namespace {

class RecordingView : public AddView {
public:
    explicit RecordingView(Text input) : m_input(std::move(input)) {}
    Text inputText() override { return m_input; }
    // Every view call is recorded in order, so a test can check the full sequence of button, label
    // and status changes.
    void setButtonEnabled(bool enabled) override { events.push_back(enabled ? "enabled" : "disabled"); }
    void setLabel(const Text& text) override { events.push_back("label " + ansiToUtf8(text)); }
    void setStatus(const Text& text) override { events.push_back("status " + ansiToUtf8(text)); }

    std::vector<std::string> events;

private:
    Text m_input;
};

class AddBatch : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // Pointing the run directory at the temporary folder makes the saved userList.txt land
        // there.
        context.runDirectory = dir;
        // One short link resolves to the live user and one share code to the offline user; the
        // tests add only these two.
        fake.addUserShortLink("kP9xQ2mZr7L", liveUser().secUid);
        fake.addUserShareCode("aB3dE5fG7hJ", offlineUser().secUid);
    }
    void addRows(int count, const std::string& userIdOfLast = "")
    {
        for (int i = 0; i < count; ++i) {
            MonitorRecord row;
            row.nickname = "n" + numberText(i);
            row.account = "a" + numberText(i);
            // Only the last row can take the given id. For example, addRows(5, "X") gives ids
            // "1000" to "1003", then "X".
            row.userId = i == count - 1 && !userIdOfLast.empty() ? userIdOfLast : "100" + numberText(i);
            // Every row starts as live, so a test can see whether adding a user changes the run
            // state.
            row.live = LiveState::Live;  // run state, which adding a user leaves as it is
            context.list.appendRow(row);
        }
    }

    BatchCounts run(const std::vector<Text>& lines, RecordingView** viewOut = nullptr)
    {
        Text input;
        // Each line is ended with CR LF, so an empty entry becomes a blank line in the box. For
        // example, {"a", ""} becomes "a\r\n\r\n".
        for (const Text& l : lines)
            input += l + "\r\n";
        // A fresh view for each run means events from an earlier case never mix in.
        view = std::make_unique<RecordingView>(input);
        if (viewOut)
            *viewOut = view.get();
        return addObjectBatch(context, *view);
    }

    std::string savedList() const { return readWholeFile(dir + "/userList.txt"); }

    TempFolder folder;
    const std::string dir = folder.path();
    AppContext context;
    std::unique_ptr<RecordingView> view;
};

TEST_F(AddBatch, CountsSuccessesAndFailures)
{
    const Text user = fake.shortLinkUrl("kP9xQ2mZr7L");
    const Text code = gbk("看看##aB3dE5fG7hJ##");
    const Text bad = "https://" + fake.host() + "/Unknown1/";
    struct Case {
        const char* name;
        std::vector<Text> lines;
        int success;
        int failure;
        int rows;
    };
    // "Same user twice" counts two successes but leaves one row, because the second line updates
    // the row the first one added. Blank lines, including full-width spaces, count neither as
    // success nor as failure.
    const Case cases[] = {
        {"empty input", {}, 0, 0, 0},
        {"three lines: one empty, one failing", {user, "", bad}, 1, 1, 1},
        {"blank lines are skipped", {"   ", gbk("　　"), code}, 1, 0, 1},
        {"same user twice", {user, "  " + user}, 2, 0, 1},
        {"two users", {user, code}, 2, 0, 2},
        {"instruction text left in the box", {gbk("支持格式如下："), gbk("用户主页口令（app口令）")}, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared across cases, so it is emptied before each one.
        context.list.clear();
        const BatchCounts counts = run(c.lines);
        EXPECT_EQ(counts.success, c.success);
        EXPECT_EQ(counts.failure, c.failure);
        EXPECT_EQ(context.list.rowCount(), c.rows);
        const std::string done = "添加完毕 -> 成功：" + std::to_string(c.success) + "   失败：" + std::to_string(c.failure);
        // Whatever the input, the events must begin with the button disabled and the busy label,
        // and end with the summary as status, then as label, then the button enabled.
        ASSERT_GE(view->events.size(), 3u);
        EXPECT_EQ(view->events.front(), "disabled");
        EXPECT_EQ(view->events[1], "label 正在添加..");
        EXPECT_EQ(view->events[view->events.size() - 3], "status " + done);
        EXPECT_EQ(view->events[view->events.size() - 2], "label " + done);
        EXPECT_EQ(view->events.back(), "enabled");
    }
}

TEST_F(AddBatch, ShowsEachLineItResolves)
{
    RecordingView* v = nullptr;
    // The surrounding spaces are trimmed from the shown text, and the empty line produces no
    // status.
    run({"  " + fake.shortLinkUrl("kP9xQ2mZr7L") + "  ", "", gbk("看看##aB3dE5fG7hJ##")}, &v);
    std::vector<std::string> statuses;
    for (const std::string& e : v->events)
        if (e.rfind("status ", 0) == 0)
            statuses.push_back(e.substr(7));
    const std::vector<std::string> expected = {
        "正在解析 -> " + fake.shortLinkUrl("kP9xQ2mZr7L"),
        "正在解析 -> 看看##aB3dE5fG7hJ##",
        "添加完毕 -> 成功：2   失败：0",
    };
    EXPECT_EQ(statuses, expected);
}

TEST_F(AddBatch, NewRowGoesAtTheEndAndTheListIsSaved)
{
    addRows(7);
    run({fake.shortLinkUrl("kP9xQ2mZr7L")});
    ASSERT_EQ(context.list.rowCount(), 8);
    // After seven existing rows the new user goes at index 7, and its serial is one-based, so it
    // shows "8".
    EXPECT_EQ(test::cellAt(context.list, 7, CellSerial), "8");
    EXPECT_EQ(test::cellAt(context.list, 7, CellNickname), gbk("青桐主播") + "?");
    EXPECT_EQ(test::cellAt(context.list, 7, CellAccount), "qingtong.tv");
    EXPECT_EQ(test::cellAt(context.list, 7, CellUserId), "58712345678");
    // A newly added row shows no live state until a run sets it.
    EXPECT_EQ(test::cellAt(context.list, 7, CellLiveState), "");
    const std::string saved = savedList();
    // Each saved line is nickname, account and id joined by "--" and ended by CR LF. The existing
    // rows are saved as well.
    EXPECT_NE(saved.find(gbk("青桐主播") + "?--qingtong.tv--58712345678\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("n0--a0--1000\r\n"), std::string::npos);
}

TEST_F(AddBatch, ListedUserIsUpdatedInPlace)
{
    addRows(5, "3456789012345678901");  // the user is row 4 (0-based) with stale texts
    // The share code matches the last row's id, so that row is rewritten in place rather than
    // appended.
    run({gbk("##aB3dE5fG7hJ##")});
    ASSERT_EQ(context.list.rowCount(), 5);
    EXPECT_EQ(test::cellAt(context.list, 4, CellSerial), "5");
    EXPECT_EQ(test::cellAt(context.list, 4, CellNickname), gbk("安静的人"));
    EXPECT_EQ(test::cellAt(context.list, 4, CellAccount), "98765");
    EXPECT_EQ(test::cellAt(context.list, 4, CellLiveState), monitortext::kLiveNow);  // run state untouched
}

TEST_F(AddBatch, FailedLinesChangeNothing)
{
    addRows(2);
    const auto before = context.list.snapshot();
    // Every endpoint answers with text that is not JSON, so both lines fail.
    fake.setFailure(FakeService::Endpoint::Any, FakeService::Failure::NotJson);
    const BatchCounts counts = run({fake.shortLinkUrl("kP9xQ2mZr7L"), gbk("##aB3dE5fG7hJ##")});
    EXPECT_EQ(counts.failure, 2);
    EXPECT_EQ(context.list.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(dir + "/userList.txt"));  // nothing to save
}

TEST_F(AddBatch, ServiceTextsCanNotBreakTheListFile)
{
    // A hostile nickname with a line break and the field separator, and a user without an id.
    fake.addUser({"MS4wLjABAAAAbad-User_03", "777", "evil\r\nX--Y--1", "a--b", "", false, ""});
    fake.addUserShareCode("Bad0User0Cd", "MS4wLjABAAAAbad-User_03");
    // A user whose id is empty must fail, so it counts once under failure and adds no row.
    fake.addUser({"MS4wLjABAAAAno-Id_04", "", "nobody", "nobody", "", false, ""});
    fake.addUserShareCode("NoId0User0C", "MS4wLjABAAAAno-Id_04");
    const BatchCounts counts = run({"Bad0User0Cd", "NoId0User0C"});
    EXPECT_EQ(counts.success, 1);
    EXPECT_EQ(counts.failure, 1);
    ASSERT_EQ(context.list.rowCount(), 1);
    EXPECT_EQ(savedList(), "evil  X-Y-1--a-b--777\r\n");
}


// A batch started while the start-up load still fills the table waits for it, so a user whose
// row is not loaded yet is updated in place rather than added a second time.
TEST_F(AddBatch, WaitsForTheStartupLoad)
{
    // Marking the load as running before the batch starts is what makes the batch wait for
    // endLoad.
    context.beginLoad();
    std::thread loader([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The loaded row carries the same id the short link resolves to, so a batch that did not
        // wait would add a second row.
        addRows(1, liveUser().uid);
        context.endLoad();
    });
    const BatchCounts counts = run({fake.shortLinkUrl("kP9xQ2mZr7L")});
    loader.join();
    EXPECT_EQ(counts.success, 1);
    EXPECT_EQ(context.list.rowCount(), 1);
}

} // namespace
} // namespace qingtong::test
