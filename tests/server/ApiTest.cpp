// The JSON API and the event stream on a loopback address: every endpoint does what the window's
// command does, and the event stream carries the table and each change.

#include <filesystem>
#include <regex>
#include <thread>

#include "app/Persistence.h"
#include "json/JsonDocument.h"
#include "monitor/MonitorTexts.h"
#include "support/RowCells.h"
#include "platform/codePage.h"
#include "server/ServerFixture.h"
#include "server/StrictJson.h"
#include "support/TestHttpServer.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::waitUntil;

class ApiTest : public test::ServerFixture {};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return out;
}

// The page and its files come from the program itself.
TEST_F(ApiTest, PageIsServedFromTheProgram)
{
    startServer();
    auto c = client();
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("青桐抖音直播间实时监控下载"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    for (const char* file : {"/app.js", "/app.css", "/icon.svg"}) {
        auto res = c.Get(file);
        ASSERT_TRUE(res) << file;
        EXPECT_EQ(res->status, 200) << file;
        EXPECT_FALSE(res->body.empty()) << file;
    }
    auto missing = c.Get("/../Config.ini");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// Adding answers line by line as the batch goes and saves the list; the mark, the removal
// and their errors work by user id.
TEST_F(ApiTest, UsersAreAddedMarkedAndRemoved)
{
    startServer();
    auto c = client();
    ASSERT_EQ(apiRows().size(), 1u);

    auto added = c.Post("/api/users", shortLink() + "\r\nnot a link at all\n\n", "text/plain");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200);
    EXPECT_EQ(added->get_header_value("Content-Type"), "application/x-ndjson");
    const std::vector<std::string> answer = lines(added->body);
    const std::vector<std::string> expected = {
        R"({"status":"正在解析 -> )" + shortLink() + R"("})",
        R"({"line":")" + shortLink() + R"(","added":true,"nickname":"青桐主播","account":"qingtong.tv","userId":"58712345678"})",
        R"({"status":"正在解析 -> not a link at all"})",
        R"({"line":"not a link at all","added":false})",
        R"({"status":"添加完毕 -> 成功：1   失败：1"})",
        R"({"done":true,"success":1,"failure":1})",
    };
    EXPECT_EQ(answer, expected);
    auto rows = apiRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cells[1], "青桐主播");
    EXPECT_EQ(rows[1].cells[0], "2");
    EXPECT_EQ(test::readWholeFile((m_root / "userList.txt").string()),
              utf8ToAnsi("安静的人--98765--3456789012345678901\r\n青桐主播--qingtong.tv--58712345678\r\n"));

    // The same lines as JSON.
    auto again = c.Post("/api/users", R"({"lines":[")" + shortLink() + R"("]})", "application/json");
    ASSERT_TRUE(again);
    EXPECT_NE(again->body.find(R"({"done":true,"success":1,"failure":0})"), std::string::npos);
    EXPECT_EQ(apiRows().size(), 2u);  // known users are updated, not added twice

    auto marked = c.Put("/api/users/3456789012345678901", R"({"notifyOnly":true})", "application/json");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->status, 200);
    EXPECT_TRUE(context.notify.notifyOnly(kQuietUser));
    EXPECT_TRUE(apiRows()[0].notifyOnly);
    EXPECT_EQ(test::readWholeFile((m_root / "notifyOnly.txt").string()), "3456789012345678901\r\n");

    // Watch hours and a cap, through the same check as the window and the terminal.
    auto scheduled = c.Put("/api/users/58712345678/schedule", R"({"hours":"19-2","maxMinutes":180})", "application/json");
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(scheduled->status, 200);
    EXPECT_EQ(scheduled->body,
              R"({"userId":"58712345678","hours":"19-2","maxMinutes":180,"text":"观看时段 19-2，最长录制 180 分钟"})");
    auto shown = c.Get("/api/users/58712345678/schedule");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, scheduled->body);
    auto wrong = c.Put("/api/users/58712345678/schedule", R"({"hours":"19-2","maxMinutes":"lots"})", "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_NE(wrong->body.find("is not a number of minutes"), std::string::npos) << wrong->body;

    // The user's own choice of live comments, kept in the per-user settings.
    auto chosen = c.Put("/api/users/3456789012345678901/danmaku", R"({"danmaku":"off"})", "application/json");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->status, 200);
    auto choice = c.Get("/api/users/3456789012345678901/danmaku");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->body, R"({"userId":"3456789012345678901","danmaku":"off"})");
    EXPECT_NE(test::readWholeFile((m_root / "userSettings.ini").string()).find("[3456789012345678901]\r\ndanmaku=off\r\n"),
              std::string::npos);

    struct Refused {
        const char* method;
        std::string path;
        std::string body;
        int status;
    };
    const Refused refused[] = {
        {"PUT", "/api/users/999", R"({"notifyOnly":true})", 404},
        {"PUT", "/api/users/999/schedule", R"({"hours":"1-2"})", 404},
        {"PUT", "/api/users/58712345678/schedule", R"({"hours":19})", 400},
        {"PUT", "/api/users/58712345678/schedule", R"({"days":"mon"})", 400},
        {"PUT", "/api/users/58712345678", R"({"notifyOnly":"yes"})", 400},
        {"PUT", "/api/users/58712345678", R"({"notifyOnly":true,"x":1})", 400},
        {"PUT", "/api/users/58712345678", "[]", 400},
        {"PUT", "/api/users/999/danmaku", R"({"danmaku":"on"})", 404},
        {"PUT", "/api/users/58712345678/danmaku", R"({"danmaku":"maybe"})", 400},
        {"PUT", "/api/users/58712345678/danmaku", R"({"danmaku":true})", 400},
        {"DELETE", "/api/users/999", "", 404},
        {"POST", "/api/users", R"({"lines":"one"})", 400},
        {"POST", "/api/users", R"({"lines":[1]})", 400},
    };
    for (const Refused& r : refused) {
        httplib::Result res = r.method == std::string("PUT") ? c.Put(r.path.c_str(), r.body, "application/json")
            : r.method == std::string("POST")             ? c.Post(r.path.c_str(), r.body, "application/json")
                                                           : c.Delete(r.path.c_str());
        ASSERT_TRUE(res) << r.method << " " << r.path;
        EXPECT_EQ(res->status, r.status) << r.method << " " << r.path << " " << r.body;
    }

    auto removed = c.Delete("/api/users/3456789012345678901");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    EXPECT_EQ(removed->body, R"({"removed":1})");
    rows = apiRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], "1");
    EXPECT_EQ(test::readWholeFile((m_root / "userList.txt").string()),
              utf8ToAnsi("青桐主播--qingtong.tv--58712345678\r\n"));
}

// Monitoring from the API: start, a recording with its figures in the table, one recording
// stopped, the answer for a row that does not record, stop; an empty list is refused.
TEST_F(ApiTest, MonitoringIsStartedStoppedAndOneRecordingEnded)
{
    startServer();
    auto c = client();
    ASSERT_EQ(c.Post("/api/users", shortLink(), "text/plain")->status, 200);

    auto started = c.Post("/api/monitor/start");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 200);
    EXPECT_EQ(started->body, R"({"monitoring":true,"status":"当前状态 -> 监控任务进行中.."})");
    ASSERT_TRUE(waitUntil([&] { return rowCell(kLiveUser, CellDownload) == "正在下载"; }, 5s));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& row : apiRows())
            if (row.cells[3] == kLiveUser && row.recording)
                return true;
        return false;
    }, 5s));
    auto users = c.Get("/api/users");
    JsonDocument doc;
    ASSERT_TRUE(doc.parseUtf8(users->body));
    EXPECT_TRUE(doc.getBool("monitoring"));
    EXPECT_GE(doc.getInt64("rows[1].recording.started"), 1);

    auto notRecording = c.Post("/api/recordings/3456789012345678901/stop");
    ASSERT_TRUE(notRecording);
    EXPECT_EQ(notRecording->status, 409);
    EXPECT_NE(notRecording->body.find("该对象未在下载状态，无需停止。"), std::string::npos);
    EXPECT_EQ(c.Post("/api/recordings/999/stop")->status, 404);

    auto stopping = c.Post("/api/recordings/58712345678/stop");
    ASSERT_TRUE(stopping);
    EXPECT_EQ(stopping->status, 200);
    ASSERT_TRUE(waitUntil([&] { return rowCell(kLiveUser, CellDownload) == "下载终止"; }, 5s));

    auto stopped = c.Post("/api/monitor/stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->body, R"({"monitoring":false,"status":"当前状态 -> 监控任务被停止。"})");
    EXPECT_FALSE(controller->isMonitoring());

    // With no row left, start is refused as the window refuses it.
    c.Delete("/api/users/58712345678");
    c.Delete("/api/users/3456789012345678901");
    auto empty = c.Post("/api/monitor/start");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 409);
    EXPECT_NE(empty->body.find("列表中没有被监控对象"), std::string::npos);
}

// Settings: read, changed (Config.ini first, then what runs), and wrong values refused with
// nothing changed. The test button reaches every webhook address.
TEST_F(ApiTest, SettingsAreReadChangedAndChecked)
{
    test::TestHttpServer receiver;
    receiver.route("/hook", test::ScriptedResponse{});
    startServer();
    auto c = client();
    auto read = c.Get("/api/settings");
    ASSERT_TRUE(read);
    JsonDocument doc;
    ASSERT_TRUE(doc.parseUtf8(read->body));
    EXPECT_EQ(fromWide(doc.getTextW(u"downloadFolder"), Utf8), downloadFolder());
    EXPECT_EQ(doc.getInt64("minFreeMegabytes"), 0);

    const std::string hook = receiver.url("/hook");
    std::ofstream(m_root / "a-file") << "not a folder";
    const std::string folder = (m_root / "录像").string();   // made when the first recording needs it
    const std::string change = R"({"downloadFolder":")" + folder + R"(","perAuthorFolders":true,"minFreeMegabytes":2048,)"
                               R"("webhooks":[")" + hook + R"("],"desktopNotifications":false})";
    auto changed = c.Put("/api/settings", change, "application/json");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(context.settings.downloadFolder(), utf8ToAnsi(folder));
    EXPECT_TRUE(context.settings.perAuthorFolders());
    EXPECT_EQ(context.notify.minFreeMegabytes(), 2048u);
    EXPECT_EQ(context.notify.webhooks(), std::vector<Text>{hook});
    EXPECT_FALSE(context.notify.desktopNotifications());
    AppContext reloaded;
    reloaded.runDirectory = context.runDirectory;
    startupLoad(reloaded);
    EXPECT_EQ(reloaded.settings.downloadFolder(), utf8ToAnsi(folder));
    EXPECT_TRUE(reloaded.settings.perAuthorFolders());
    EXPECT_EQ(reloaded.notify.minFreeMegabytes(), 2048u);
    EXPECT_EQ(reloaded.notify.webhooks(), std::vector<Text>{hook});

    const std::string wrong[] = {
        R"({"minFreeMegabytes":-1})",
        R"({"minFreeMegabytes":"5"})",
        R"({"minFreeMegabytes":1.5})",
        R"({"perAuthorFolders":"真"})",
        R"({"webhooks":["file:///etc/passwd"]})",
        R"({"webhooks":"https://a/b"})",
        R"({"downloadFolder":"a\nb"})",
        R"({"save":"x"})",
        R"(not json)",
        // Folders that must not take recordings.
        R"({"downloadFolder":""})",
        R"({"downloadFolder":"../.."})",
        R"({"downloadFolder":"录像"})",
        R"({"downloadFolder":"/etc"})",
        R"({"downloadFolder":"/usr/lib/rec"})",
        R"({"downloadFolder":")" + folder + R"(/../../../etc"})",
        R"({"downloadFolder":")" + (m_root / "a-file").string() + R"("})",
        // Texts the settings could only keep altered.
        R"({"downloadFolder":")" + folder + R"(\u0000b"})",
        R"({"webhooks":["http://127.0.0.1/\ud800"]})",
        R"({"webhooks":["http://127.0.0.1/\udc00x"]})",
        R"({"webhooks":["http://127.0.0.1/\ud800\u0041"]})",
        "{\"downloadFolder\":\"" + folder + "\xff\xfe\"}",
        "{\"downloadFolder\":\"" + folder + "\xed\xa0\x80\"}",      // an encoded surrogate
        "{\"downloadFolder\":\"" + folder + "\xc0\xaf\"}",           // an overlong "/"
        std::string("{\"downloadFolder\":\"") + folder + '\0' + "b\"}",
        R"({"downloadFolder":")" + folder + R"(\ud83c\udfa5"})",         // fine JSON, but no GBK for it
    };
    for (const std::string& body : wrong) {
        auto res = c.Put("/api/settings", body, "application/json");
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 400) << body;
    }
    EXPECT_EQ(context.notify.minFreeMegabytes(), 2048u);
    EXPECT_EQ(context.notify.webhooks(), std::vector<Text>{hook});
    EXPECT_EQ(context.settings.downloadFolder(), utf8ToAnsi(folder));
    // The folder in use may be sent back unchanged with the other settings.
    auto same = c.Put("/api/settings", R"({"downloadFolder":")" + folder + R"(","minFreeMegabytes":1})", "application/json");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200) << same->body;

    auto test = c.Post("/api/notify/test");
    ASSERT_TRUE(test);
    EXPECT_EQ(test->body, R"({"results":[{"url":")" + hook + R"(","delivered":true,"status":200,"error":""}]})");
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_NE(receiver.requests()[0].body.find(R"("event":"test")"), std::string::npos);
}

// What happens after a recording: set through the page's API by the same reading as the
// other faces, stored in Config.ini, and the file-name template's example for the form.
TEST_F(ApiTest, AfterRecordingSettingsAreCheckedStoredAndExplained)
{
    startServer();
    auto c = client();
    const std::string change = R"({"post":{"fileName":"{userId}/{nickname}_{part}","container":"mp4",)"
                               R"("when":"broadcast","command":"cp -- {broadcastFiles} /mnt/nas/","deleteAfter":"真"}})";
    auto changed = c.Put("/api/settings", change, "application/json");
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->status, 200) << changed->body;
    EXPECT_NE(changed->body.find(R"("fileNameExample":"1234567890/主播甲_1.flv")"), std::string::npos) << changed->body;
    const PostSettings expected = context.settings.post();
    EXPECT_EQ(expected.container, Container::Mp4);
    EXPECT_EQ(expected.when, PostWhen::Broadcast);
    EXPECT_TRUE(expected.deleteAfter);
    AppContext reloaded;
    reloaded.runDirectory = context.runDirectory;
    startupLoad(reloaded);
    EXPECT_EQ(reloaded.settings.post(), expected);

    for (const char* body :
         {R"({"post":{"container":"mkv"}})", R"({"post":{"fileName":"../{nickname}"}})", R"({"post":{"command":"x {size}"}})",
          R"({"post":{"bogus":"1"}})", R"({"post":"mp4"})", R"({"post":{"retries":3}})",
          R"({"post":{"when":"file","deleteAfter":"maybe"}})"}) {
        auto res = c.Put("/api/settings", body, "application/json");
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 400) << body;
    }
    EXPECT_EQ(context.settings.post(), expected);

    auto example = c.Get("/api/fileNameExample?template=%7Broom%7D%2F%7Bnickname%7D");
    ASSERT_TRUE(example);
    EXPECT_EQ(example->body, R"({"example":"7300000000000000001/主播甲.flv","error":""})");
    auto refused = c.Get("/api/fileNameExample?template=%7Bnick%7D");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->body.find(R"("example":"")"), std::string::npos) << refused->body;
    EXPECT_EQ(refused->body.find(R"("error":"")"), std::string::npos) << refused->body;
}

// What makes a JSON text one that could only be read altered, as escapes and as bytes; an
// escaped backslash before "u0000" is plain text, not an escape.
TEST(StrictJsonTest, EscapesAndBytesThatWouldBeAltered)
{
    struct Case {
        std::string json;
        bool strict;
    };
    const Case cases[] = {
        {R"({"a":"plain 青桐 \n \" \\"})", true},
        {R"({"a":"\u0041\u00e9\u9752"})", true},
        {R"({"a":"\ud83c\udfa5"})", true},
        {R"({"a":"\\u0000"})", true},
        {R"({"a":"\\\u0000"})", false},
        {R"({"a":"\u0000"})", false},
        {R"({"a":"\ud83c"})", false},
        {R"({"a":"\ud83c\n"})", false},
        {R"({"a":"\udfa5\ud83c"})", false},
        {R"({"a":"\uDC00"})", false},
        {"{\"a\":\"\xff\"}", false},
        {"{\"a\":\"\xe9\x9d\"}", false},       // a cut character
        {std::string("{\"a\":\"\0\"}", 9), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isStrictJsonText(c.json), c.strict) << c.json;
}

// The event stream: the whole table first, then each change as it happens, the status texts
// and the notifications; a hundred clients at once all get all of it.
TEST_F(ApiTest, HundredClientsFollowTheTable)
{
    startServer();
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(clients.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    for (auto& c : clients) {
        ASSERT_TRUE(c->readUntil("event: snapshot\n", 10s)) << c->received();
        EXPECT_NE(c->received().find("Content-Type: text/event-stream"), std::string::npos);
        EXPECT_NE(c->received().find(R"("cells":["1","安静的人","98765","3456789012345678901")"), std::string::npos);
    }
    EXPECT_EQ(hub->clientCount(), 100u);
    // The table did not change while they came: they share one snapshot.
    EXPECT_EQ(hub->snapshotsMade(), 1u);

    auto c = client();
    ASSERT_EQ(c.Post("/api/users", shortLink(), "text/plain")->status, 200);
    ASSERT_EQ(c.Post("/api/monitor/start")->status, 200);
    ASSERT_TRUE(waitUntil([&] { return rowCell(kLiveUser, CellDownload) == "正在下载"; }, 5s));
    const std::string cellEvent = R"("cell":7,"text":"正在下载"})";
    for (auto& client : clients) {
        ASSERT_TRUE(client->readUntil(cellEvent, 10s)) << client->received();
        const std::string& got = client->received();
        EXPECT_NE(got.find("event: insert\n"), std::string::npos);
        EXPECT_NE(got.find(R"(event: status)" "\n" R"(data: {"text":"当前状态 -> 监控任务进行中.."})"), std::string::npos);
        EXPECT_NE(got.find(R"("cell":4,"text":"正在直播"})"), std::string::npos);
        EXPECT_NE(got.find(R"(event: notify)" "\n" R"(data: {"event":"live")"), std::string::npos);
        EXPECT_LT(got.find("event: insert\n"), got.find(cellEvent));
    }
    c.Post("/api/monitor/stop");

    // What every client has taken is not kept for long; with nobody following, nothing is.
    const RowId first = context.list.idOf(0);
    for (int i = 0; i < 10000; ++i)
        test::setCell(context.list, first, CellStream, "x" + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] {
        for (auto& client : clients)
            client->read(0ms);
        return hub->backlogEvents() < 4096;
    }, 20s)) << hub->backlogEvents();
    clients.clear();
    ASSERT_TRUE(waitUntil([&] { return hub->clientCount() == 0; }, 10s));
    for (int i = 0; i < 1000; ++i)
        test::setCell(context.list, first, CellStream, "y" + std::to_string(i));
    EXPECT_EQ(hub->backlogEvents(), 0u);
}

// When the table changes faster than a client reads, the client that never reads is dropped
// once it falls behind the backlog; the table's writers (the monitor) never wait for it, and a
// client that reads gets every change.
TEST_F(ApiTest, ClientThatNeverReadsHoldsUpNobody)
{
    WebServerOptions options;
    options.http.writeTimeout = 2s;
    EventHubLimits limits;
    limits.backlogEvents = 5000;
    startServer(options, limits);

    RawConnection stuck(port());
    int small = 4096;
    ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stuck.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    RawConnection reader(port());
    ASSERT_TRUE(reader.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(reader.readUntil("event: snapshot", 5s));
    ASSERT_TRUE(waitUntil([&] { return hub->clientCount() == 2; }, 5s));

    // 40,000 changes with long texts, far more than the stuck client's socket and the backlog
    // hold. The reader drains alongside, as a page does. Nobody waits for the stuck one: a
    // writer that did would wait out the write time-out (2 s) again and again, for hours, so
    // the bound below is loose enough for a loaded machine and still tells the two apart.
    std::atomic<bool> writing{true};
    std::thread drain([&] {
        while (writing.load() || reader.received().find("row 39999 ") == std::string::npos) {
            if (!reader.read(100ms))
                break;
            if (!writing.load() && reader.received().find("row 39999 ") != std::string::npos)
                break;
        }
    });
    const RowId id = context.list.idOf(0);
    const std::string padding(200, 'x');
    std::chrono::steady_clock::duration took{};
    for (int burst = 0; burst < 40; ++burst) {
        const auto before = std::chrono::steady_clock::now();
        for (int i = burst * 1000; i < (burst + 1) * 1000; ++i)
            test::setCell(context.list, id, CellStream, "row " + std::to_string(i) + " " + padding);
        took += std::chrono::steady_clock::now() - before;
        std::this_thread::sleep_for(20ms);   // the pace of a busy monitor, not of a tight loop
    }
    writing = false;
    drain.join();
    EXPECT_LT(took, 60s);
    EXPECT_NE(reader.received().find("row 39999 "), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return hub->droppedClients() >= 1 || hub->clientCount() == 1; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return hub->clientCount() == 1; }, 10s));

    // The monitor goes on as ever while the stuck connection is still open on our side.
    ASSERT_EQ(client().Post("/api/users", shortLink(), "text/plain")->status, 200);
    ASSERT_EQ(client().Post("/api/monitor/start")->status, 200);
    ASSERT_TRUE(waitUntil([&] { return rowCell(kLiveUser, CellDownload) == "正在下载"; }, 5s));
}

// With 2,000 users the sweep comes back to a row only every few minutes; a recording's size
// and figures reach the page every few seconds all the same, each larger than the last.
TEST_F(ApiTest, RecordingSizeReachesThePageWhileTheSweepIsAway)
{
    monitorOptions.rowPause = 50ms;   // a sweep over the list takes more than a minute and a half
    monitorOptions.reportInterval = 300ms;
    const RowId live = addRow("青桐主播", kLiveUser);
    for (int i = 0; i < 1998; ++i)
        addRow("user" + std::to_string(i), std::to_string(1000000 + i));
    startServer();
    RawConnection events(port());
    ASSERT_TRUE(events.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(events.readUntil("event: snapshot\n", 10s));
    ASSERT_EQ(client().Post("/api/monitor/start")->status, 200);

    // The live user's size events, with the bytes the recording had received by then.
    const std::regex sizeEvent("\"id\":" + std::to_string(live) + R"re(,"cell":8,"text":"([^"]*)","recording":\{"bytes":(\d+))re");
    std::vector<std::uint64_t> bytes;
    std::string lastText;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bytes.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        events.read(200ms);
        bytes.clear();
        const std::string& got = events.received();
        for (auto it = std::sregex_iterator(got.begin(), got.end(), sizeEvent); it != std::sregex_iterator(); ++it) {
            bytes.push_back(std::stoull((*it)[2].str()));
            lastText = (*it)[1].str();
        }
    }
    ASSERT_GE(bytes.size(), 4u) << events.received().substr(0, 2000);
    EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
    EXPECT_LT(bytes.front(), bytes.back());
    EXPECT_NE(lastText, "0 kb");
    // The sweep is still far from coming back to the row.
    EXPECT_LT(service.requests(test::FakeService::Endpoint::LiveStatus).size(), 2000u);
    controller->stopMonitoring();
}

} // namespace
} // namespace qingtong
