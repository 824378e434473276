// Webhooks against loopback receivers: what each event carries, retries after failures, and a
// receiver that hangs never holding up monitoring or a recording.

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "json/JsonDocument.h"
#include "monitor/MonitorController.h"
#include "support/RowCells.h"
#include "notify/Notifier.h"
#include "platform/codePage.h"
#include "support/RecordingFixture.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"
#include "support/TestHttpServer.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;
using test::TestHttpServer;
using test::waitUntil;

// Retry pauses start at 20 ms and are capped at 100 ms, so the retry test finishes in well under
// its 5 s wait. The two 2 s timeouts bound a single attempt; the hanging-receiver test overrides
// answerTimeout.
WebhookOptions fastRetries()
{
    WebhookOptions options;
    options.firstDelay = 20ms;
    options.maxDelay = 100ms;
    options.connectTimeout = 2s;
    options.answerTimeout = 2s;
    return options;
}

// A body that does not parse records a non-fatal failure showing the body, and the document is
// still returned. The caller's field checks then fail one by one instead of the test stopping.
JsonDocument parsed(const std::string& body)
{
    JsonDocument doc;
    EXPECT_TRUE(doc.parseUtf8(body)) << body;
    return doc;
}

// The document is read through wide-character paths and text. Converting the result back to UTF-8
// lets every expectation be written as a plain UTF-8 literal, the Chinese names included.
std::string utf8At(const JsonDocument& doc, const char* path)
{
    return fromWide(doc.getTextW(toWide(path)), Utf8);
}

// Each kind of event arrives as one JSON document with the fields its kind promises.
TEST(WebhookTest, EachEventArrivesWithItsFields)
{
    // A default ScriptedResponse answers every POST to /hook. The query string "token=1" must
    // reach the receiver unchanged in the request target, as checked further down.
    TestHttpServer receiver;
    receiver.route("/hook", ScriptedResponse{});
    NotifySettings settings;
    settings.setWebhooks({receiver.url("/hook?token=1")});
    Notifier notifier(settings, fastRetries());

    // The nickname is handed over in the program's code page. The JSON is expected to carry it as
    // UTF-8, so the expectation table compares it with the plain UTF-8 literal.
    const EventUser user{utf8ToAnsi("青桐主播"), "qt_tv", "58712345678"};
    const std::time_t when = 1714565703;
    LiveEvent live{user, "7312345678901234567", true, when};
    RecordingEvent done;
    done.user = user;
    done.room = "7312345678901234567";
    done.filePath = utf8ToAnsi("/rec/青桐主播_202405012015.flv");
    done.bytes = 123456789;
    done.seconds = 3725.5;
    done.end = RecordState::Done;
    done.completed = true;
    done.time = when;
    // The failed event starts as a copy of the finished one. Clearing the path and zeroing the
    // bytes is what makes its expected "file.path" empty and "file.bytes" "0".
    RecordingEvent failed = done;
    failed.end = RecordState::Failed;
    failed.reason = "the stream answered HTTP 404";
    failed.completed = false;
    failed.filePath.clear();
    failed.bytes = 0;
    // Both sizes are in bytes: 99 * 1024 * 1024 free and 1024 * 1024 * 1024 minimum. The JSON
    // reports them in megabytes, 99 and 1024.
    DiskEvent disk{utf8ToAnsi("/srv/录像"), 99 * 1024 * 1024ull, 1024 * 1024 * 1024ull, when};
    // The two rates are expected back with three decimals: 0.75 as "0.750" and 1.5 as "1.500".
    ThrottleEvent throttled{"webcast.example:8443", "HTTP status 444", 0.75, 1.5, when};
    PostEvent upload;
    upload.user = user;
    upload.room = "7312345678901234567";
    upload.files = {utf8ToAnsi("/rec/青桐主播_1.mp4"), utf8ToAnsi("/rec/青桐主播_2.mp4")};
    upload.step = "command";
    upload.reason = "exit status 3";
    upload.attempts = 4;
    upload.time = when;

    // The six events go to one receiver in this order. requests[i] is matched against expected[i],
    // so the test relies on delivery keeping the order of the calls.
    notifier.wentLive(live);
    notifier.recordingEnded(done);
    notifier.recordingEnded(failed);
    notifier.diskLow(disk);
    notifier.throttled(throttled);
    notifier.postFailed(upload);
    ASSERT_TRUE(waitUntil([&] { return receiver.requests().size() == 6; }, 5s));

    const auto requests = receiver.requests();
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/hook?token=1");
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    }
    struct Expect {
        const char* event;
        std::vector<std::pair<const char*, std::string>> fields;
        std::vector<const char*> absent;
    };
    // Each entry holds the event name, dotted paths with their expected text, and paths that must
    // be missing. Numbers and booleans are compared as text too, for example 3725.5 seconds as
    // "3725.500" and notifyOnly as "true".
    const Expect expected[] = {
        {"live",
         {{"user.nickname", "青桐主播"}, {"user.account", "qt_tv"}, {"user.userId", "58712345678"},
          {"room", "7312345678901234567"}, {"notifyOnly", "true"}},
         {"file", "disk"}},
        {"recordingFinished",
         {{"file.path", "/rec/青桐主播_202405012015.flv"}, {"file.bytes", "123456789"}, {"file.seconds", "3725.500"},
          {"endText", "下载完成"}, {"reason", ""}, {"user.userId", "58712345678"}},
         {"notifyOnly", "disk"}},
        {"recordingFailed",
         {{"endText", "下载失败"}, {"reason", "the stream answered HTTP 404"}, {"file.path", ""}, {"file.bytes", "0"}},
         {"disk"}},
        {"diskLow", {{"disk.folder", "/srv/录像"}, {"disk.freeMegabytes", "99"}, {"disk.minFreeMegabytes", "1024"}},
         {"user", "file", "room"}},
        {"throttled",
         {{"throttle.host", "webcast.example:8443"}, {"throttle.sign", "HTTP status 444"},
          {"throttle.requestsPerSecond", "0.750"}, {"throttle.configuredRequestsPerSecond", "1.500"}},
         {"user", "file", "room", "disk"}},
        {"postFailed",
         {{"user.nickname", "青桐主播"}, {"post.step", "command"}, {"post.files[0]", "/rec/青桐主播_1.mp4"},
          {"post.files[1]", "/rec/青桐主播_2.mp4"}, {"post.attempts", "4"}, {"reason", "exit status 3"},
          {"endText", "上传失败"}},
         {"disk", "notifyOnly"}},
    };
    // Every kind must carry timestamp equal to `when` and a non-empty "text". Of the formatted
    // "time", only the leading "20" is checked.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const JsonDocument doc = parsed(requests[i].body);
        EXPECT_EQ(utf8At(doc, "event"), expected[i].event);
        EXPECT_EQ(doc.getInt64("timestamp"), when);
        EXPECT_EQ(utf8At(doc, "time").substr(0, 2), "20");
        EXPECT_FALSE(utf8At(doc, "text").empty());
        for (const auto& [path, value] : expected[i].fields)
            EXPECT_EQ(utf8At(doc, path), value) << expected[i].event << " " << path;
        for (const char* path : expected[i].absent)
            EXPECT_FALSE(doc.exists(path)) << expected[i].event << " " << path;
    }
}

// A receiver that fails with 500 gets the event again after growing pauses until it takes it;
// one that refuses with 400 is not asked again; events keep their order.
TEST(WebhookTest, ServerErrorsAreRetriedClientErrorsAreNot)
{
    TestHttpServer flaky;
    std::mutex mutex;
    int calls = 0;
    // The counter is shared by every request to this server and guarded by the mutex. The first
    // two calls get 500 and every later one gets the default answer.
    flaky.setHandler([&](const test::RecordedRequest&) {
        std::lock_guard lock(mutex);
        ScriptedResponse r;
        if (++calls <= 2) {
            r.status = 500;
            r.reason = "Internal Server Error";
        }
        return r;
    });
    TestHttpServer refusing;
    ScriptedResponse bad;
    bad.status = 400;
    bad.reason = "Bad Request";
    refusing.route("/hook", bad);

    NotifySettings settings;
    settings.setWebhooks({flaky.url("/hook"), refusing.url("/hook")});
    Notifier notifier(settings, fastRetries());
    // Trace of the flaky receiver: event 1 is tried three times (500, 500, then accepted), and
    // event 2 is accepted at the fourth request. Four requests in all; the first three carry
    // timestamp 1 and the last carries 2, which shows event 2 waited behind event 1.
    notifier.notify(testEvent(1));
    notifier.notify(testEvent(2));
    ASSERT_TRUE(waitUntil([&] { return flaky.requests().size() == 4; }, 5s));
    // The 300 ms wait is longer than the 100 ms retry cap. Any extra retry would show up as a
    // fifth request and break the exact count below.
    std::this_thread::sleep_for(300ms);

    const auto sent = flaky.requests();
    ASSERT_EQ(sent.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(parsed(sent[static_cast<std::size_t>(i)].body).getInt64("timestamp"), 1) << i;
    EXPECT_EQ(parsed(sent[3].body).getInt64("timestamp"), 2);
    // The 400 receiver gets each event once and is never retried. That gives two requests and two
    // failures in its counts.
    EXPECT_EQ(refusing.requests().size(), 2u);

    const auto counts = notifier.counts();
    EXPECT_EQ(counts.at(flaky.url("/hook")).delivered, 2u);
    EXPECT_EQ(counts.at(flaky.url("/hook")).attempts, 4u);
    EXPECT_EQ(counts.at(refusing.url("/hook")).failed, 2u);
}

// The test button: one try per address, each answered with its own result.
TEST(WebhookTest, TestSendsOnceToEveryAddressAndReportsEach)
{
    TestHttpServer receiver;
    receiver.route("/ok", ScriptedResponse{});
    NotifySettings settings;
    // refusedPort gives a loopback port with nothing listening, so the second address is expected
    // to fail with "can not connect".
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/hook";
    settings.setWebhooks({receiver.url("/ok"), refused});
    Notifier notifier(settings, fastRetries());
    std::vector<std::string> heard;
    // The listener sees notified events by name. Only "test" may appear, exactly once, though the
    // test goes to two addresses.
    notifier.addListener([&](const NotifyEvent& e) { heard.push_back(eventName(e.kind)); });

    // sendTest returns its results at once, one pair per address in settings order. The receiver's
    // single request is checked without waiting, which also shows there was no retry.
    const auto results = notifier.sendTest();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].second.delivered);
    EXPECT_EQ(results[0].second.status, 200);
    EXPECT_FALSE(results[1].second.delivered);
    EXPECT_EQ(results[1].second.error, "can not connect");
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(utf8At(parsed(receiver.requests()[0].body), "event"), "test");
    EXPECT_EQ(heard, std::vector<std::string>{"test"});
}

class HangingWebhookTest : public test::RecordingFixture {};

// A receiver that accepts and never answers: notifications queue up behind it (the oldest
// dropped when the queue is full), while monitoring goes on and the recording runs as usual.
// At the end the notifier gives up within its grace.
TEST_F(HangingWebhookTest, HangingReceiverDelaysNoRecording)
{
    TestHttpServer hanging;
    ScriptedResponse never;
    // 600000 ms is ten minutes. With answerTimeout raised to 600 s, the first request stays open
    // for the rest of the test.
    never.delayBeforeHeadersMs = 600000;
    hanging.route("/hook", never);

    test::FakeService service;
    service.install();
    test::FlvStreamServer streams;
    test::FlvStreamServer::Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    service.addUser({"sec1", "1", "主播", "d1", "51", true, "7300000000000000001"});
    service.setStreamUrl("7300000000000000001", streams.url("/a.flv"));
    const RowId id = addRow("主播", "1");

    context.notify.setWebhooks({hanging.url("/hook")});
    WebhookOptions options = fastRetries();
    options.answerTimeout = 600s;
    // At most four events may wait behind the hanging request. The expectation of at least 46
    // dropped is the 50 flooded events minus that limit.
    options.queueLimit = 4;
    auto notifier = std::make_shared<Notifier>(context.notify, options);

    // Flooding the notifier returns at once, whatever the receiver does.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i)
        notifier->notify(testEvent(i));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    MonitorOptions monitorOptions;
    monitorOptions.rowPause = 10ms;
    monitorOptions.sweepPause = 50ms;
    // The monitor reports its live and recording events to the same notifier, so they also land in
    // the full queue.
    monitorOptions.events = notifier;
    MonitorController controller(context, monitorOptions);
    ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
    ASSERT_TRUE(waitUntil([&] { return cell(id, CellDownload) == monitortext::kDownloading; }, 5s));
    // A recording file past 100000 bytes shows the stream was written while the receiver hung.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(cellUtf8(id, CellFilePath), ec) > 100000;
        },
        10s));
    // Stopping ends the recording, which the row then shows as stopped. Shutdown ends the monitor
    // before the notifier is shut down.
    controller.stopMonitoring();
    controller.shutdown();
    EXPECT_EQ(cell(id, CellDownload), monitortext::kDownloadStopped);

    const auto counts = notifier->counts().at(hanging.url("/hook"));
    EXPECT_GE(counts.dropped, 46u);
    EXPECT_EQ(counts.delivered, 0u);
    const auto ending = std::chrono::steady_clock::now();
    // Shutdown is given 300 ms of grace and must return within 2.5 s, far short of the 600 s
    // answer timeout. Only one request ever reached the receiver, the one that hung.
    notifier->shutdown(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 2500ms);
    EXPECT_EQ(hanging.requests().size(), 1u);
}

} // namespace
} // namespace qingtong
