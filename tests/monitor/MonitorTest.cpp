#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

#include "app/Persistence.h"
#include "monitor/MonitorController.h"
#include "monitor/MonitorEvents.h"
#include "monitor/MonitorTexts.h"
#include "support/RecordingFixture.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"
#include "support/LogCapture.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::FlvStreamServer;
using test::waitUntil;
using Script = FlvStreamServer::Script;
namespace text = monitortext;

// Records which cells of which rows changed, from the moment it is made.
class ChangeLog {
public:
    struct CellChange {
        RowId id;
        int cell;
        Text text;
    };

    explicit ChangeLog(MonitorList& list) : m_list(list)
    {
        // The table as it is now. The listeners hear of a change after the table holds it, so
        // a change made before this log began may still be on its way: the first change of a
        // cell that brings the value the cell held here is such a one, not a new change.
        for (int r = 0; r < list.rowCount(); ++r)
            for (int c = 0; c < kCellCount; ++c)
                m_before[{list.idOf(r), c}] = test::cellAt(list, r, c);
        m_token = list.subscribe([this](const MonitorList::Change& change) {
            if (change.kind != MonitorList::ChangeKind::RowChanged)
                return;
            std::lock_guard lock(m_mutex);
            for (int c = 0; c < kCellCount; ++c) {
                if ((fieldsOfCell(c) & change.fields) == 0)
                    continue;
                const Text text = utf8ToAnsi(cellText(change.record, change.row, c));
                if (auto it = m_before.find({change.id, c}); it != m_before.end()) {
                    const bool old = it->second == text;
                    m_before.erase(it);
                    if (old)
                        continue;
                }
                m_changes.push_back({change.id, c, text});
            }
        });
    }
    ~ChangeLog() { m_list.unsubscribe(m_token); }
    std::set<int> cellsChanged(RowId id) const
    {
        std::lock_guard lock(m_mutex);
        std::set<int> cells;
        for (const auto& c : m_changes) {
            if (c.id == id)
                cells.insert(c.cell);
        }
        return cells;
    }
    bool saw(RowId id, int cell, const Text& value) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_changes) {
            if (c.id == id && c.cell == cell && c.text == value)
                return true;
        }
        return false;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_changes.size();
    }

private:
    MonitorList& m_list;
    int m_token = 0;
    mutable std::mutex m_mutex;
    std::map<std::pair<RowId, int>, Text> m_before;
    std::vector<CellChange> m_changes;
};

class MonitorTest : public test::RecordingFixture {
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        ASSERT_TRUE(service.running());
        service.install();
        options.rowPause = 10ms;
        options.sweepPause = 100ms;
        options.stallTimeout = 10s;
    }

    // A live user of the fake whose room streams from `path` of the stream server.
    RowId addLiveUser(const std::string& uid, const std::string& nickname, const std::string& path)
    {
        const std::string room = "73000000000000000" + uid;
        service.addUser({"sec" + uid, uid, nickname, "d" + uid, "5" + uid, true, room});
        service.setStreamUrl(room, streams.url(path));
        return addRow(nickname, uid);
    }

    std::uintmax_t fileBytes(RowId id) const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(cellUtf8(id, CellFilePath), error);
        return error ? 0 : size;
    }

    bool waitCell(RowId id, int c, const Text& value, std::chrono::milliseconds timeout = 5s)
    {
        return waitUntil([&] { return cell(id, c) == value; }, timeout);
    }

    FakeService service;
    FlvStreamServer streams;
    MonitorOptions options;
};

// One visit of a live user sets cells 4 to 9 and starts a recording; later visits touch only
// cells 4, 5 and 8; stopping monitoring ends the recording with "下载终止" promptly, and the file
// holds a prefix of exactly what the stream sent.
TEST_F(MonitorTest, LiveUserIsRecordedUntilMonitoringStops)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId id = addLiveUser("1", "主播甲", "/a.flv");
    MonitorController controller(context, options);

    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    EXPECT_EQ(status.last(), text::kStatusMonitoring);
    EXPECT_TRUE(controller.isMonitoring());
    EXPECT_EQ(controller.startMonitoring(), StartResult::AlreadyRunning);

    ASSERT_TRUE(waitUntil([&] { return !cell(id, CellDownloadId).empty(); }, 5s));
    EXPECT_EQ(cell(id, CellLiveState), text::kLiveNow);
    EXPECT_EQ(cell(id, CellRoom), "730000000000000001");
    EXPECT_EQ(cellUtf8(id, CellStream), streams.url("/a.flv"));
    EXPECT_EQ(cell(id, CellDownload), text::kDownloading);
    EXPECT_FALSE(cell(id, CellThread).empty());
    EXPECT_EQ(controller.streamAddress(id), cell(id, CellStream));
    EXPECT_EQ(controller.runningRecordings(), 1);

    {
        ChangeLog log(context.list);
        const auto before = service.requests(FakeService::Endpoint::LiveStatus).size();
        ASSERT_TRUE(waitUntil(
            [&] { return service.requests(FakeService::Endpoint::LiveStatus).size() >= before + 3; }, 5s));
        // The table reports only real changes: the size grows, the rest stays as it was.
        const std::set<int> changed = log.cellsChanged(id);
        EXPECT_EQ(changed.count(CellFileSize), 1u);
        for (int c : changed)
            EXPECT_TRUE(c == CellLiveState || c == CellRoom || c == CellFileSize) << "cell " << c;
        EXPECT_EQ(service.requests(FakeService::Endpoint::RoomInfo).size(), 1u);
    }
    EXPECT_NE(cell(id, CellFileSize), text::kInitialSize);
    ASSERT_TRUE(waitUntil([&] { return fileBytes(id) > 0; }, 5s));

    const auto stopAt = std::chrono::steady_clock::now();
    controller.stopMonitoring();
    EXPECT_EQ(status.last(), text::kStatusStopped);
    EXPECT_FALSE(controller.isMonitoring());
    ASSERT_TRUE(waitCell(id, CellDownload, text::kDownloadStopped, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);
    EXPECT_EQ(cell(id, CellThread), "");
    EXPECT_EQ(cell(id, CellDownloadId), "");

    const std::string path = cellUtf8(id, CellFilePath);
    EXPECT_EQ(ansiToUtf8(controller.locateFilePath(id)), path);
    controller.shutdown();
    streams.stop();
    const std::string saved = test::readWholeFile(path);
    ASSERT_EQ(streams.connectionCount(), 1);
    const std::string sent = streams.connections().at(0).body;
    EXPECT_GT(saved.size(), 0u);
    EXPECT_EQ(sent.substr(0, saved.size()), saved);
}

// A stream that ends gives "下载完成"; while the user stays live the next visit records again
// into a new file. Going offline then shows "还未开播" and keeps the other cells.
TEST_F(MonitorTest, EndedStreamIsRecordedAgainAndOfflineKeepsCells)
{
    Script finite;
    finite.tags = 10;
    finite.interval = 0ms;
    streams.setScript(finite);
    const RowId id = addLiveUser("2", "乙", "/b.flv");
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);

    ASSERT_TRUE(streams.waitForConnections(2, 5s));
    ASSERT_TRUE(waitUntil([&] { return service.requests(FakeService::Endpoint::RoomInfo).size() >= 2; }, 5s));
    service.setLive("2", false);
    ASSERT_TRUE(waitCell(id, CellLiveState, text::kNotLive));
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 0; }, 5s));
    controller.stopMonitoring();
    controller.shutdown();

    EXPECT_EQ(cell(id, CellDownload), text::kDownloadDone);
    EXPECT_EQ(cell(id, CellRoom), "730000000000000002");
    EXPECT_EQ(cellUtf8(id, CellStream), streams.url("/b.flv"));
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(downloadFolder())) {
        files.insert(entry.path().string());
        EXPECT_EQ(test::readWholeFile(entry.path().string()), FlvStreamServer::makeStream(10, 512));
    }
    EXPECT_EQ(files.size(), static_cast<std::size_t>(streams.connectionCount()));
    EXPECT_GE(files.size(), 2u);
    EXPECT_EQ(files.count(cellUtf8(id, CellFilePath)), 1u);
}

// Stop requests are kept per recording: two in a row stop both, the third goes on.
TEST_F(MonitorTest, StoppingOneRecordingLeavesTheOthers)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId a = addLiveUser("3", "a", "/a.flv");
    const RowId b = addLiveUser("4", "b", "/b.flv");
    const RowId c = addLiveUser("5", "c", "/c.flv");
    const RowId idle = addRow("idle", "6");
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 3; }, 5s));
    ASSERT_TRUE(waitCell(idle, CellLiveState, text::kNotLive));
    ASSERT_TRUE(waitUntil([&] { return !cell(c, CellDownloadId).empty(); }, 3s));
    const Text runningC = cell(c, CellDownloadId);

    ChangeLog log(context.list);
    EXPECT_EQ(controller.stopDownload(idle), StopDownloadResult::NotRecording);
    EXPECT_EQ(controller.stopDownload(a), StopDownloadResult::Requested);
    EXPECT_EQ(controller.stopDownload(b), StopDownloadResult::Requested);
    // Each may already have been recorded again by the time the other is looked at.
    EXPECT_TRUE(waitUntil([&] { return log.saw(a, CellDownload, text::kDownloadStopped); }, 3s));
    EXPECT_TRUE(waitUntil([&] { return log.saw(b, CellDownload, text::kDownloadStopped); }, 3s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cell(c, CellDownload), text::kDownloading);
    EXPECT_EQ(cell(c, CellDownloadId), runningC);  // the same recording, never interrupted
    // The stopped rows stay live, so the monitor records them again at a later visit.
    EXPECT_TRUE(waitCell(a, CellDownload, text::kDownloading, 3s));
}

// Deleting a recording row stops its recording; no other row is ever written by it.
TEST_F(MonitorTest, DeletingARecordingRowStopsItsRecording)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId first = addLiveUser("7", "first", "/first.flv");
    const RowId second = addLiveUser("8", "second", "/second.flv");
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 2; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return fileBytes(first) > 0; }, 5s));
    const Text firstPath = cell(first, CellFilePath);

    EXPECT_TRUE(controller.deleteRow(first));
    EXPECT_FALSE(controller.deleteRow(first));
    EXPECT_EQ(context.list.rowCount(), 1);
    EXPECT_EQ(cell(second, CellSerial), "1");
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 1; }, 3s));
    EXPECT_EQ(cell(second, CellDownload), text::kDownloading);
    EXPECT_NE(cell(second, CellFilePath), firstPath);
    EXPECT_TRUE(std::filesystem::exists(ansiToUtf8(firstPath)));  // the recording is kept
    // The list on disk no longer has the row.
    EXPECT_EQ(test::readWholeFile(context.runDirectory + "/userList.txt"), "second--acc--8\r\n");
}

// Failures of the service: no room address gives "获取失败" and no recording; a stream that goes
// silent ends with "下载失败" and is started again at a later visit.
TEST_F(MonitorTest, RoomFailureAndStalledStream)
{
    Script stall;
    stall.failure = Script::Failure::Stall;
    stall.failAfter = 2000;
    streams.setScript(stall);
    const RowId id = addLiveUser("9", "stall", "/s.flv");
    options.stallTimeout = 1s;
    service.setFailure(FakeService::Endpoint::RoomInfo, FakeService::Failure::StatusCode, 1);
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitCell(id, CellStream, text::kFetchFailed));
    EXPECT_EQ(cell(id, CellDownload), "");

    ASSERT_TRUE(waitCell(id, CellDownload, text::kDownloadFailed, 5s));
    EXPECT_EQ(test::readWholeFile(cellUtf8(id, CellFilePath)).size(), 2000u);
    EXPECT_TRUE(streams.waitForConnections(2, 5s));
}

// A live-status query that fails says nothing about the user: the row keeps what it showed
// (here: nothing yet, never "还未开播"), and the log says why.
TEST_F(MonitorTest, FailedLiveStatusIsLoggedAndTheRowKeepsItsState)
{
    const RowId id = addLiveUser("5", "主播戊", "/e.flv");
    service.setFailure(FakeService::Endpoint::LiveStatus, FakeService::Failure::HtmlError);
    options.maxSweeps = 1;
    test::LogCapture log;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    controller.waitUntilIdle();

    EXPECT_EQ(cell(id, CellLiveState), "");
    EXPECT_EQ(cell(id, CellDownload), "");
    EXPECT_TRUE(service.requests(FakeService::Endpoint::RoomInfo).empty());
    const std::vector<std::string> warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("live status query for user 5 failed: HTTP status 502; answer: <html>", 0), 0u)
        << warnings[0];
    EXPECT_EQ(log.containing("monitoring started: 1 rows").size(), 1u);
}

// A stopped monitor writes nothing more, even when an exchange was in flight at the stop; a new
// start works at once beside it, and shutdown does not wait for the exchange's time-out.
TEST_F(MonitorTest, StoppedMonitorWritesNoCell)
{
    const RowId id = addRow("offline", "10");
    service.addUser({"sec10", "10", "offline", "d10", "510", false, ""});
    service.setSlowDelay(4s);
    service.setFailure(FakeService::Endpoint::LiveStatus, FakeService::Failure::Slow, 1);
    options.shutdownGrace = 200ms;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return !service.requests(FakeService::Endpoint::LiveStatus).empty(); }, 3s));
    ChangeLog log(context.list);
    controller.stopMonitoring();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.size(), 0u);

    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    EXPECT_TRUE(waitCell(id, CellLiveState, text::kNotLive));
    controller.stopMonitoring();
    const auto before = std::chrono::steady_clock::now();
    controller.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_EQ(log.size(), 1u);  // only the new run's "还未开播"
}

TEST_F(MonitorTest, EmptyListAndLimitedSweeps)
{
    MonitorController controller(context, options);
    EXPECT_EQ(controller.startMonitoring(), StartResult::EmptyList);
    EXPECT_EQ(status.last(), text::kStatusEmptyList);
    EXPECT_FALSE(controller.isMonitoring());

    addRow("x", "11");
    service.addUser({"sec11", "11", "x", "d11", "511", false, ""});
    MonitorOptions limited = options;
    limited.maxSweeps = 2;
    MonitorController counted(context, limited);
    ASSERT_EQ(counted.startMonitoring(), StartResult::Started);
    counted.waitUntilIdle();
    EXPECT_FALSE(counted.isMonitoring());
    EXPECT_EQ(service.requests(FakeService::Endpoint::LiveStatus).size(), 2u);
}


// A stop abandons the live-status exchange under way instead of waiting for its time-out:
// shutting down returns promptly even when no grace period would cover the silent service.
TEST_F(MonitorTest, StopAbandonsTheExchangeInFlight)
{
    addRow("silent", "11");
    service.addUser({"sec11", "11", "silent", "d11", "511", false, ""});
    service.setSlowDelay(30s);
    service.setFailure(FakeService::Endpoint::LiveStatus, FakeService::Failure::Slow);
    options.shutdownGrace = 60s;
    test::LogCapture log;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return !service.requests(FakeService::Endpoint::LiveStatus).empty(); }, 3s));
    const auto before = std::chrono::steady_clock::now();
    controller.stopMonitoring();
    controller.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // The abandoned exchange is no failure of the service and is not logged as one.
    EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];
    EXPECT_EQ(log.containing("monitoring stopped").size(), 1u);
}

// A service that answers one byte a second holds one row for the whole-exchange deadline,
// which then reads as the failure it is; the other rows are visited as ever.
TEST_F(MonitorTest, TricklingAnswerHoldsOneRowOnlyForTheDeadline)
{
    ServiceConfig config = service.config();
    config.queryTimeout = 1s;
    setServiceConfig(config);
    const RowId slow = addRow("slow", "21");
    const RowId next = addRow("next", "22");
    service.addUser({"sec21", "21", "slow", "d21", "521", true, "7300000000000000021"});
    service.addUser({"sec22", "22", "next", "d22", "522", false, ""});
    service.setFailure(FakeService::Endpoint::LiveStatus, FakeService::Failure::Trickle, 1);
    test::LogCapture log;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    EXPECT_TRUE(waitCell(next, CellLiveState, text::kNotLive, 6s));
    EXPECT_EQ(cell(slow, CellLiveState), "");  // a time-out says nothing about the user
    EXPECT_EQ(log.containing("live status query for user 21 failed: time-out: no complete answer within 1 s").size(),
              1u);
    controller.stopMonitoring();
    controller.shutdown();
    setServiceConfig(service.config());
}

// Another run of the program (an "add" or a "remove" in a second terminal) changes the list
// while monitoring runs: the next sweep takes the change in, visits the new user, and ends
// the recording of the user that was removed (its file stays).
TEST_F(MonitorTest, ListChangedByAnotherRunIsTakenInAtTheNextSweep)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const std::string room = "7300000000000000031";
    service.addUser({"sec31", "31", "recorded", "d31", "531", true, room});
    service.setStreamUrl(room, streams.url("/31.flv"));
    service.addUser({"sec32", "32", "stays", "d32", "532", false, ""});
    service.addUser({"sec33", "33", "newcomer", "d33", "533", false, ""});
    std::ofstream(m_root / "userList.txt", std::ios::binary) << "recorded--d31--31\r\nstays--d32--32\r\n";
    startupLoad(context);
    ASSERT_EQ(context.list.rowCount(), 2);
    const RowId recorded = context.list.idOf(0);
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 1 && fileBytes(recorded) > 0; }, 5s));
    const std::string file = cellUtf8(recorded, CellFilePath);

    AppContext other;
    other.runDirectory = context.runDirectory;
    startupLoad(other);
    ASSERT_TRUE(other.list.deleteRow(0));
    const RowId added = other.list.appendRow();
    other.list.updateById(added, [](MonitorRecord& row) {
        row.nickname = "newcomer";
        row.account = "d33";
        row.userId = "33";
    });
    ASSERT_TRUE(saveMonitorList(other));

    EXPECT_TRUE(waitUntil([&] { return context.list.rowCount() == 2 && test::cellAt(context.list, 1, CellUserId) == "33"; },
                          5s));
    EXPECT_EQ(test::cellAt(context.list, 0, CellUserId), "32");
    EXPECT_EQ(test::cellAt(context.list, 1, CellSerial), "2");
    EXPECT_TRUE(waitUntil([&] { return test::cellAt(context.list, 1, CellLiveState) == text::kNotLive; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return controller.runningRecordings() == 0; }, 5s));
    EXPECT_TRUE(std::filesystem::exists(file));
    controller.stopMonitoring();
    controller.shutdown();
    EXPECT_EQ(test::readWholeFile(context.runDirectory + "/userList.txt"), "stays--d32--32\r\nnewcomer--d33--33\r\n");
}

// Keeps every event the controller reports, in order.
class EventLog : public MonitorEvents {
public:
    struct Entry {
        std::string kind;     // live, started, ended, disk
        std::string nickname; // UTF-8
        LiveEvent live;
        RecordingEvent recording;
        DiskEvent disk;
    };
    void wentLive(const LiveEvent& e) override { add({"live", ansiToUtf8(e.user.nickname), e, {}, {}}); }
    void recordingStarted(const RecordingEvent& e) override { add({"started", ansiToUtf8(e.user.nickname), {}, e, {}}); }
    void recordingEnded(const RecordingEvent& e) override { add({"ended", ansiToUtf8(e.user.nickname), {}, e, {}}); }
    void diskLow(const DiskEvent& e) override { add({"disk", "", {}, {}, e}); }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> kinds(const std::string& nickname = "") const
    {
        std::vector<std::string> out;
        for (const Entry& e : entries()) {
            if (nickname.empty() || e.nickname == nickname || e.kind == "disk")
                out.push_back(e.kind);
        }
        return out;
    }
    std::size_t count(const std::string& kind) const
    {
        std::size_t n = 0;
        for (const Entry& e : entries())
            n += e.kind == kind;
        return n;
    }

private:
    void add(Entry entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

class MonitorEventsTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        options.events = events;
        options.freeSpace = [this](const Text&) { return std::optional<std::uint64_t>(freeBytes.load()); };
        context.notify.setMinFreeMegabytes(100);
    }
    static constexpr std::uint64_t kMiB = 1024 * 1024;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::atomic<std::uint64_t> freeBytes{500 * kMiB};
};

// Each way a recording ends reaches the observers once, after its start, with the file's
// path, size and end text; a user is announced live once per broadcast, not at every visit.
TEST_F(MonitorEventsTest, LiveStartAndEachKindOfEndAreReported)
{
    Script finite;
    finite.tags = 20;
    finite.interval = 0ms;
    streams.setScript("/done.flv", finite);
    Script missing;
    missing.status = 404;
    streams.setScript("/missing.flv", missing);
    Script endless;
    endless.interval = 2ms;
    streams.setScript("/endless.flv", endless);
    const RowId done = addLiveUser("1", "完成", "/done.flv");
    addLiveUser("2", "失败", "/missing.flv");
    const RowId stopped = addLiveUser("3", "终止", "/endless.flv");

    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return events->count("ended") >= 2 && fileBytes(stopped) > 0; }, 10s));
    service.setLive("1", false);
    service.setLive("2", false);
    ASSERT_TRUE(waitCell(done, CellLiveState, text::kNotLive));
    controller.stopMonitoring();
    controller.shutdown();

    for (const std::string name : {"完成", "失败", "终止"}) {
        const auto kinds = events->kinds(name);
        ASSERT_GE(kinds.size(), 3u) << name;
        EXPECT_EQ(kinds[0], "live") << name;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "live"), 1) << name;
        EXPECT_EQ(kinds[1], "started") << name;
    }
    std::map<std::string, RecordingEvent> lastEnd;
    for (const auto& e : events->entries()) {
        if (e.kind == "ended")
            lastEnd[e.nickname] = e.recording;
    }
    const RecordingEvent& ok = lastEnd.at("完成");
    EXPECT_EQ(ok.end, RecordState::Done);
    EXPECT_TRUE(ok.completed);
    EXPECT_EQ(ok.reason, "");
    EXPECT_EQ(ok.bytes, FlvStreamServer::makeStream(20, 512).size());
    EXPECT_EQ(std::filesystem::file_size(ansiToUtf8(ok.filePath)), ok.bytes);
    EXPECT_EQ(ok.user.userId, "1");
    EXPECT_EQ(ok.room, "730000000000000001");

    const RecordingEvent& failed = lastEnd.at("失败");
    EXPECT_EQ(failed.end, RecordState::Failed);
    EXPECT_FALSE(failed.completed);
    EXPECT_EQ(failed.reason, "HTTP status 404");  // as the log says it
    EXPECT_EQ(failed.filePath, "");  // nothing arrived, so no file was kept

    const RecordingEvent& cut = lastEnd.at("终止");
    EXPECT_EQ(cut.end, RecordState::Stopped);
    EXPECT_TRUE(cut.completed);
    EXPECT_EQ(cut.filePath, cell(stopped, CellFilePath));
    EXPECT_EQ(cut.bytes, fileBytes(stopped));
    EXPECT_GT(cut.seconds, 0.0);
    EXPECT_EQ(events->count("disk"), 0u);
}

// Below the free-space limit no recording starts and the row says why; a running recording
// ends with its file closed and intact; observers hear of the low disk once per spell; with
// room again (a tenth above the limit) recording resumes.
TEST_F(MonitorEventsTest, LowDiskHoldsBackRecordings)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId running = addLiveUser("1", "甲", "/a.flv");
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return fileBytes(running) > 0; }, 5s));

    freeBytes = 99 * kMiB;
    ASSERT_TRUE(waitCell(running, CellDownload, text::kDiskLow));
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 0; }, 3s));
    const RowId waiting = addLiveUser("2", "乙", "/b.flv");
    ASSERT_TRUE(waitCell(waiting, CellDownload, text::kDiskLow));
    const int connections = streams.connectionCount();
    const auto sweeps = service.requests(FakeService::Endpoint::LiveStatus).size();
    freeBytes = 105 * kMiB;  // above the limit, but not by a tenth: the spell goes on
    ASSERT_TRUE(waitUntil(
        [&] { return service.requests(FakeService::Endpoint::LiveStatus).size() >= sweeps + 6; }, 5s));
    EXPECT_EQ(streams.connectionCount(), connections);
    EXPECT_EQ(events->count("disk"), 1u);
    const DiskEvent disk = [&] {
        for (const auto& e : events->entries())
            if (e.kind == "disk")
                return e.disk;
        return DiskEvent{};
    }();
    EXPECT_EQ(disk.freeBytes, 99 * kMiB);
    EXPECT_EQ(disk.minFreeBytes, 100 * kMiB);

    freeBytes = 111 * kMiB;
    ASSERT_TRUE(waitCell(waiting, CellDownload, text::kDownloading));
    ASSERT_TRUE(waitCell(running, CellDownload, text::kDownloading));
    controller.stopMonitoring();
    controller.shutdown();

    // The recording ended by the low disk holds a clean prefix of what was sent.
    streams.stop();
    const auto sent = streams.connections().at(0).body;
    bool found = false;
    for (const auto& e : events->entries()) {
        if (e.kind == "ended" && e.recording.end == RecordState::DiskLow) {
            found = true;
            EXPECT_TRUE(e.recording.completed);
            EXPECT_EQ(e.recording.reason, "free space below the limit");
            const std::string saved = test::readWholeFile(ansiToUtf8(e.recording.filePath));
            EXPECT_GT(saved.size(), 0u);
            EXPECT_EQ(sent.substr(0, saved.size()), saved);
        }
    }
    EXPECT_TRUE(found);
}

// A user marked "notify only" is announced when live and never recorded: no room query, no
// stream connection; without the mark the next visit records.
TEST_F(MonitorEventsTest, NotifyOnlyUserIsAnnouncedNotRecorded)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId id = addLiveUser("1", "只通知", "/a.flv");
    context.notify.setNotifyOnly("1", true);
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitCell(id, CellDownload, text::kNotifyOnly));
    ASSERT_TRUE(waitUntil([&] { return service.requests(FakeService::Endpoint::LiveStatus).size() >= 3; }, 5s));
    EXPECT_EQ(service.requests(FakeService::Endpoint::RoomInfo).size(), 0u);
    EXPECT_EQ(streams.connectionCount(), 0);
    ASSERT_EQ(events->kinds(), std::vector<std::string>{"live"});
    EXPECT_TRUE(events->entries()[0].live.notifyOnly);

    context.notify.setNotifyOnly("1", false);
    ASSERT_TRUE(waitCell(id, CellDownload, text::kDownloading));
    EXPECT_EQ(events->count("live"), 1u);
    controller.stopMonitoring();
    controller.shutdown();
}

} // namespace
} // namespace qingtong

namespace qingtong {
namespace {

std::size_t countLines(const char* procFile)
{
    std::ifstream in(procFile);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

std::size_t countEntries(const char* procFolder)
{
    std::error_code error;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(procFolder, error), {}));
}

// A flaky stream ends again and again while its user stays live: each ended recording's
// thread must be gone as it ends, not held (with its stack) until monitoring stops. Threads
// and memory maps stay flat over two thousand recordings in one run.
TEST_F(MonitorTest, EndedRecordingsAreReapedAsTheyEnd)
{
    Script brief;
    brief.tags = 1;
    brief.interval = 0ms;
    streams.setScript(brief);
    for (int i = 0; i < 4; ++i)
        addLiveUser(std::to_string(60 + i), "flaky" + std::to_string(i), "/f" + std::to_string(i) + ".flv");
    options.rowPause = 0ms;
    options.sweepPause = 0ms;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);

    ASSERT_TRUE(streams.waitForConnections(100, 60s));
    const std::size_t threadsBefore = countEntries("/proc/self/task");
    const std::size_t mapsBefore = countLines("/proc/self/maps");
    ASSERT_TRUE(streams.waitForConnections(2100, 240s));
    const std::size_t threadsAfter = countEntries("/proc/self/task");
    const std::size_t mapsAfter = countLines("/proc/self/maps");
    controller.stopMonitoring();
    controller.shutdown();

    // A few recordings may be running at either moment; two thousand held stacks would show as
    // two maps each.
    EXPECT_LE(threadsAfter, threadsBefore + 6);
    EXPECT_LE(mapsAfter, mapsBefore + 40) << mapsBefore << " maps before, " << mapsAfter << " after";
}

// The quality the settings ask for is recorded when the room offers it, else the next lower
// one; cell 6 shows the address actually recorded. The recording's figures are there while it runs.
TEST_F(MonitorTest, TheQualityAskedForIsRecordedWithItsFigures)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId id = addLiveUser("12", "q", "/own.flv");
    service.setStreamQualities("7300000000000000012",
                               {{"FULL_HD1", streams.url("/full.flv")}, {"SD1", streams.url("/sd1.flv")}});
    RecordSettings record = context.settings.record();
    record.quality = "HD1";
    record.repair = true;
    context.settings.setRecord(record);
    const RowId idle = addRow("idle", "13");
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitCell(id, CellDownload, text::kDownloading));
    EXPECT_EQ(cellUtf8(id, CellStream), streams.url("/sd1.flv"));
    ASSERT_TRUE(streams.waitForConnections(1, 5s));
    EXPECT_EQ(streams.connections().at(0).path, "/sd1.flv");

    ASSERT_TRUE(waitUntil(
        [&] {
            const auto figures = controller.recordingFigures(id);
            return figures && figures->mediaMs > 0 && figures->bitrateKbps > 0;
        },
        5s));
    EXPECT_TRUE(controller.recordingFigures(id)->repairing);
    EXPECT_FALSE(controller.recordingFigures(idle));
    controller.stopMonitoring();
    controller.shutdown();
}

// One broadcast, one recording: a user listed twice is recorded by one of its rows, and a
// second run of the program on the same download folder (another context here; the claim
// is a file lock, alike between processes) leaves the broadcast to the first. Once that
// recording ends, another takes over.
TEST_F(MonitorTest, OneBroadcastIsRecordedOnce)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    const RowId first = addLiveUser("7", "丙", "/c.flv");
    const RowId again = addRow("丙", "7");
    AppContext other;
    test::TempFolder otherRun;
    other.runDirectory = otherRun.path();
    other.settings.setDownloadFolder(downloadFolder());
    other.settings.setRecord(context.settings.record());
    test::CollectingStatus otherStatus;
    other.status = &otherStatus;
    MonitorRecord row;
    row.nickname = "丙";
    row.userId = "7";
    const RowId third = other.list.appendRow(row);

    MonitorController controller(context, options);
    MonitorController second(other, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return controller.runningRecordings() == 1; }, 5s));
    ASSERT_EQ(second.startMonitoring(), StartResult::Started);
    const auto sweeps = service.requests(FakeService::Endpoint::LiveStatus).size();
    ASSERT_TRUE(waitUntil(
        [&] { return service.requests(FakeService::Endpoint::LiveStatus).size() >= sweeps + 9; }, 5s));
    EXPECT_EQ(controller.runningRecordings() + second.runningRecordings(), 1);
    EXPECT_EQ(second.runningRecordings(), 0);
    EXPECT_EQ(streams.connectionCount(), 1);
    const RowId recording = cell(first, CellDownload) == text::kDownloading ? first : again;
    EXPECT_EQ(cell(recording, CellDownload), text::kDownloading);
    EXPECT_EQ(cell(recording == first ? again : first, CellDownload), "");
    EXPECT_EQ(test::cellOf(other.list, third, CellDownload).value_or("<gone>"), "");

    controller.stopMonitoring();
    controller.shutdown();
    EXPECT_TRUE(waitUntil([&] { return streams.connectionCount() == 2; }, 5s));
    second.stopMonitoring();
    second.shutdown();
    EXPECT_EQ(streams.connectionCount(), 2);
    for (const auto& entry : std::filesystem::directory_iterator(downloadFolder()))
        EXPECT_EQ(entry.path().extension(), ".flv") << entry.path();
}

// A disk that fills up during a recording (the free-space limit does not see it coming:
// here the check says there is room) ends it as "磁盘已满" with the system's reason, and no
// recording is tried again into that disk before a pause has passed.
TEST_F(MonitorEventsTest, FullDiskEndsTheRecordingAndHoldsOffTheNext)
{
    const std::filesystem::path small = m_root / "small";
    std::filesystem::create_directories(small);
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a small file system can not be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    context.settings.setDownloadFolder(small.string());
    Script endless;
    endless.interval = 1ms;
    streams.setScript(endless);
    options.diskFullPause = 1500ms;
    const RowId id = addLiveUser("8", "丁", "/d.flv");
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);

    ASSERT_TRUE(waitUntil([&] { return events->count("ended") == 1; }, 10s));
    const RecordingEvent ended = [&] {
        for (const auto& e : events->entries())
            if (e.kind == "ended")
                return e.recording;
        return RecordingEvent{};
    }();
    EXPECT_EQ(ended.end, RecordState::DiskFull);
    EXPECT_EQ(ended.reason, "磁盘已满 (" + std::error_code(ENOSPC, std::generic_category()).message() + ")");
    EXPECT_EQ(cell(id, CellDownload), utf8ToAnsi("磁盘已满"));
    // The pause: sweeps go on, the row stays "磁盘已满", no stream is asked for.
    const auto sweeps = service.requests(FakeService::Endpoint::LiveStatus).size();
    ASSERT_TRUE(waitUntil(
        [&] { return service.requests(FakeService::Endpoint::LiveStatus).size() >= sweeps + 4; }, 5s));
    EXPECT_EQ(streams.connectionCount(), 1);
    EXPECT_EQ(cell(id, CellDownload), utf8ToAnsi("磁盘已满"));
    // After it, one more try (the disk is still full: it ends alike).
    EXPECT_TRUE(waitUntil([&] { return events->count("ended") == 2; }, 10s));
    controller.stopMonitoring();
    controller.shutdown();
}

} // namespace
} // namespace qingtong
