#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "app/Persistence.h"
#include "app/ServiceSettings.h"
#include "app/UserSettings.h"
#include "monitor/MonitorController.h"
#include "monitor/MonitorEvents.h"
#include "platform/files.h"
#include "schedule/BroadcastHistory.h"
#include "schedule/ScheduleTexts.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"
#include "support/LogCapture.h"
#include "support/RecordingFixture.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::waitUntil;
namespace text = monitortext;

struct Throttles : MonitorEvents {
    void throttled(const ThrottleEvent& event) override
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    void recordingEnded(const RecordingEvent& event) override
    {
        std::lock_guard lock(mutex);
        ends.push_back(event);
    }
    std::vector<RecordingEvent> ended()
    {
        std::lock_guard lock(mutex);
        return ends;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
    std::mutex mutex;
    std::vector<ThrottleEvent> events;
    std::vector<RecordingEvent> ends;
};

// Monitoring as the programs run it: the scheduler picks the users, the request budget of
// Config.ini paces the queries.
class ScheduledMonitorTest : public test::RecordingFixture {
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        ASSERT_TRUE(service.running());
        service.install();
        options.scheduled = true;
        options.stallTimeout = 10s;
        options.events = throttles;
        Script endless;
        endless.interval = 5ms;
        streams.setScript(endless);
        service.setRequestObserver([this](const FakeService::Request& request) {
            if (request.endpoint != FakeService::Endpoint::LiveStatus && request.endpoint != FakeService::Endpoint::RoomInfo)
                return;
            std::lock_guard lock(mutex);
            asked.push_back({std::chrono::steady_clock::now(), request.body});
        });
    }

    using Script = test::FlvStreamServer::Script;

    void setPace(double requestsPerSecond)
    {
        ServiceSettings pace;
        pace.requestsPerSecond = requestsPerSecond;
        ASSERT_TRUE(saveServiceSettings(context.runDirectory, pace));
    }

    RowId addUser(const std::string& uid, bool live)
    {
        const std::string room = "731" + std::string(16 - uid.size(), '0') + uid;  // 19 digits
        service.addUser({"sec" + uid, uid, "u" + uid, "d" + uid, "5" + uid, live, room});
        service.setStreamUrl(room, streams.url("/" + uid + ".flv"));
        return addRow("u" + uid, uid);
    }

    // Live-status queries about the user so far.
    int askedAbout(const std::string& uid)
    {
        std::lock_guard lock(mutex);
        int count = 0;
        for (const auto& [when, body] : asked)
            count += body.find("user_ids=" + uid + "&") != std::string::npos || body.ends_with("user_ids=" + uid) ? 1 : 0;
        return count;
    }

    // Queries (live status and room) within [from, to).
    int askedBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
    {
        std::lock_guard lock(mutex);
        int count = 0;
        for (const auto& [when, body] : asked)
            count += when >= from && when < to ? 1 : 0;
        return count;
    }

    bool statusShown(const Text& part) const
    {
        for (const Text& line : status.texts())
            if (line.find(part) != Text::npos)
                return true;
        return false;
    }

    FakeService service;
    test::FlvStreamServer streams;
    MonitorOptions options;
    std::shared_ptr<Throttles> throttles = std::make_shared<Throttles>();
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> asked;
};

// A user that goes live while monitoring runs is found within seconds on a short list and
// recorded; its broadcast goes into the history beside the list; the status line tells how
// far behind the least recently checked user is.
TEST_F(ScheduledMonitorTest, StartIsCaughtRecordedAndKeptInTheHistory)
{
    setPace(10);
    const RowId quiet = addUser("11", false);
    const RowId later = addUser("12", false);
    addUser("13", false);
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return askedAbout("11") > 0 && askedAbout("12") > 0 && askedAbout("13") > 0; }, 5s));
    EXPECT_EQ(cell(later, CellLiveState), text::kNotLive);

    service.setLive("12", true);
    const auto wentLive = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return cell(later, CellDownload) == text::kDownloading; }, 10s));
    const auto caught = std::chrono::steady_clock::now() - wentLive;
    EXPECT_LE(caught, 7s);  // the list's floor: 5 s, and a query's time
    EXPECT_EQ(cell(quiet, CellLiveState), text::kNotLive);
    ASSERT_TRUE(waitUntil([&] { return statusShown(schedule::oldestCheckText(0)); }, 5s));

    controller.shutdown();  // the monitor's thread has ended: the history is written
    schedule::BroadcastHistory history;
    ASSERT_EQ(schedule::loadHistory(schedule::historyPath(context.runDirectory), history, schedule::SystemClock().now()).state,
              schedule::HistoryLoad::State::Read);
    ASSERT_EQ(history.of("12").size(), 1u);
    EXPECT_TRUE(history.of("11").empty());
}

// The service blocks an address that asks too often (more than 15 requests a second), and
// the pace is set too high on purpose (20 a second, which 200 users use up): the monitor
// slows down at the first refusal (log, status line, one throttled event), and a refused
// query changes no row: the live user stays live and its recording goes on, the others keep
// what they showed.
TEST_F(ScheduledMonitorTest, RefusalsSlowThePaceAndKeepEveryRow)
{
    setPace(20);
    const RowId live = addUser("2000", true);
    std::vector<RowId> others;
    for (int i = 2001; i < 2200; ++i)
        others.push_back(addUser(std::to_string(i), false));
    test::LogCapture log;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return cell(live, CellDownload) == text::kDownloading; }, 10s));
    // Every user has been seen: now the blocking begins.
    ASSERT_TRUE(waitUntil([&] {
        for (RowId id : others)
            if (cell(id, CellLiveState) != text::kNotLive)
                return false;
        return true;
    }, 30s));
    auto now = std::chrono::steady_clock::now();
    EXPECT_GE(askedBetween(now - 4s, now), 60) << "requests in the 4 s before the block";
    service.setBlockingRule(30, 2s, 3s);
    const auto blockedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return throttles->count() > 0; }, 60s));
    EXPECT_LE(std::chrono::steady_clock::now() - blockedAt, 10s);
    EXPECT_TRUE(waitUntil([&] { return statusShown(schedule::kThrottledText); }, 3s));
    EXPECT_FALSE(log.containing("the service refused a query (HTTP status 444)").empty());

    // Half the pace stays under the block: after the first spell no other begins.
    std::this_thread::sleep_for(8s);
    now = std::chrono::steady_clock::now();
    EXPECT_LE(askedBetween(now - 4s, now), 4 * 10 + 4) << "requests in the last 4 s";
    EXPECT_EQ(throttles->count(), 1u);
    EXPECT_EQ(service.blockingSpells(), 1);
    EXPECT_EQ(cell(live, CellLiveState), text::kLiveNow);
    EXPECT_EQ(cell(live, CellDownload), text::kDownloading);
    for (RowId id : others)
        EXPECT_EQ(cell(id, CellLiveState), text::kNotLive);
    controller.stopMonitoring();
}

// Outside its watch hours a user costs no request at all; the others are asked as usual.
TEST_F(ScheduledMonitorTest, UserOutsideItsWatchHoursIsNeverAsked)
{
    setPace(10);
    addUser("31", false);
    addUser("32", false);
    // Hours that end an hour ago and begin in two: now is outside them, whatever the time.
    const schedule::SystemClock clock;
    const int minute = schedule::minuteOfDay(clock.now(), clock.utcOffsetMinutes(clock.now()));
    schedule::WatchHours hours;
    hours.fromMinute = (minute + 120) % 1440 / 60 * 60;
    hours.toMinute = ((minute + 1440 - 60) % 1440 / 60 * 60);
    if (hours.toMinute == 0)
        hours.toMinute = 1440;
    ASSERT_FALSE(hours.contains(minute));
    UserSettingsTable table;
    table["32"].setWatchHours(hours);
    ASSERT_TRUE(saveUserSettings(userSettingsPath(context.runDirectory), table));

    options.maxSweeps = 3;
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    controller.waitUntilIdle();
    EXPECT_GE(askedAbout("31"), 3);
    EXPECT_EQ(askedAbout("32"), 0);
}

// A broadcast is recorded for at most the user's maxMinutes: the recording ends with
// "已达时长上限" and says why, and the same broadcast is not recorded again while it goes on.
TEST_F(ScheduledMonitorTest, RecordingEndsAtTheUsersCap)
{
    auto clock = std::make_shared<schedule::SimulatedClock>(schedule::SystemClock().now());
    options.clock = clock;
    options.scheduled = false;
    options.rowPause = 10ms;
    options.sweepPause = 50ms;
    const RowId id = addUser("41", true);
    UserSettingsTable table;
    table["41"].setMaxMinutes(180);
    ASSERT_TRUE(saveUserSettings(userSettingsPath(context.runDirectory), table));
    MonitorController controller(context, options);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return cell(id, CellDownload) == text::kDownloading; }, 10s));

    clock->advance(179 * schedule::kMinute);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cell(id, CellDownload), text::kDownloading);
    clock->advance(schedule::kMinute);
    const Text capReached = utf8ToAnsi("已达时长上限");
    ASSERT_TRUE(waitUntil([&] { return cell(id, CellDownload) == capReached; }, 5s));
    std::this_thread::sleep_for(500ms);  // many sweeps: the user is still live in the same room
    EXPECT_EQ(cell(id, CellDownload), capReached);
    EXPECT_EQ(cell(id, CellLiveState), text::kLiveNow);
    EXPECT_EQ(service.requests(FakeService::Endpoint::RoomInfo).size(), 1u);
    const std::vector<RecordingEvent> ends = throttles->ended();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].end, RecordState::CapReached);
    EXPECT_TRUE(ends[0].completed);
    EXPECT_NE(ends[0].reason.find("180 minutes"), std::string::npos) << ends[0].reason;

    // A new broadcast (another room) is recorded again.
    service.setLive("41", true, "7310000000000000042");
    service.setStreamUrl("7310000000000000042", streams.url("/41b.flv"));
    EXPECT_TRUE(waitUntil([&] { return cell(id, CellDownload) == text::kDownloading; }, 5s));
    controller.stopMonitoring();
}

} // namespace
} // namespace qingtong
