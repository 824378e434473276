/*
 * Builds an in-process web-server test environment on top of the recording fixture. SetUp installs
 * the fake service with a live user, whose stream script ticks every 2 ms, and a quiet user; only
 * the quiet user is put in the list. startServer then wires an event hub, a notifier whose events
 * are published to that hub, a monitor controller and the web server on a system-chosen loopback
 * port. stopServer takes these down and points the context's status back at the fixture's own
 * sink. RawConnection gives tests a bare socket whose reads pile up in one buffer and which
 * remembers when the peer closed.
 */
#include "server/ServerFixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json/JsonDocument.h"
#include "platform/codePage.h"
#include "support/LoopbackSocket.h"

namespace qingtong::test {

using namespace std::chrono_literals;

// Fans each status text out to both the hub and the fixture's own sink, so a status set while the
// server runs reaches hub subscribers and the fixture alike.
class ServerFixture::HubStatus : public StatusSink {
public:
    HubStatus(EventHub& hub, StatusSink& also) : m_hub(hub), m_also(also) {}
    void setStatus(const Text& text) override
    {
        m_hub.setStatus(text);
        m_also.setStatus(text);
    }

private:
    EventHub& m_hub;
    StatusSink& m_also;
};

void ServerFixture::SetUp()
{
    RecordingFixture::SetUp();
    // A fatal assertion in SetUp ends SetUp here, so nothing below runs against a fake that failed
    // to start.
    ASSERT_TRUE(service.running());
    service.install();
    FlvStreamServer::Script endless;
    endless.interval = std::chrono::milliseconds(2);
    streams.setScript(endless);
    service.addUser({"MS4wLjABAAAAlive-Anchor_01", kLiveUser, "青桐主播", "qingtong.tv", "1024", true,
                     "7312345678901234567"});
    service.addUser({"MS4wLjABAAAAquiet-User_02", kQuietUser, "安静的人", "", "98765", false, ""});
    service.addUserShortLink("kP9xQ2mZr7L", "MS4wLjABAAAAlive-Anchor_01");
    service.setStreamUrl("7312345678901234567", streams.url("/live.flv"));
    // Only the quiet user gets a row; its account cell is set to the same short id "98765" given
    // to addUser above.
    const RowId quiet = addRow("安静的人", kQuietUser);
    test::setCell(context.list, quiet, CellAccount, "98765");
    // Short pauses between rows and sweeps keep monitor passes fast enough for tests to wait on.
    monitorOptions.rowPause = 10ms;
    monitorOptions.sweepPause = 100ms;
    context.notify.setMinFreeMegabytes(0);
}

void ServerFixture::TearDown()
{
    // The server objects were built over this fixture's context, so they are stopped before the
    // base fixture tears down.
    stopServer();
    RecordingFixture::TearDown();
}

void ServerFixture::startServer(WebServerOptions options, EventHubLimits hubLimits)
{
    // The hub comes first: both the status fan-out and the notifier listener below hold on to it.
    hub = std::make_unique<EventHub>(context, hubLimits);
    m_hubStatus = std::make_unique<HubStatus>(*hub, status);
    // While the server runs, status goes through HubStatus; stopServer restores &status before
    // destroying it.
    context.status = m_hubStatus.get();
    WebhookOptions webhook;
    webhook.firstDelay = 20ms;
    notifier = std::make_shared<Notifier>(context.notify, webhook);
    EventHub* events = hub.get();
    // The listener captures the raw hub pointer, so stopServer shuts the notifier down before it
    // resets the hub.
    notifier->addListener([events](const NotifyEvent& event) { events->publish("notify", eventJson(event)); });
    monitorOptions.events = notifier;
    controller = std::make_unique<MonitorController>(context, monitorOptions);
    // Port 0 lets the system pick a free port; port() and base() read it back from the server.
    options.listen = {"127.0.0.1", 0};
    server = std::make_unique<WebServer>(context, *controller, *hub, notifier.get(), options);
    std::string error;
    // A fatal assertion here returns only from startServer, not from the calling test.
    ASSERT_TRUE(server->start(error)) << error;
}

void ServerFixture::stopServer()
{
    // Each step is guarded because TearDown calls this even when startServer never ran or stopped
    // partway.
    if (server)
        server->stop();
    if (controller)
        controller->shutdown();
    if (notifier)
        notifier->shutdown(0ms);
    server.reset();
    controller.reset();
    hub.reset();
    context.status = &status;
    m_hubStatus.reset();
}

httplib::Client ServerFixture::client() const
{
    // A fresh client per call, with a 10 s read timeout and no keep-alive, so each request opens
    // its own connection.
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(10, 0);
    c.set_keep_alive(false);
    return c;
}

std::vector<ServerFixture::ApiRow> ServerFixture::apiRows()
{
    std::vector<ApiRow> rows;
    auto res = client().Get("/api/users");
    // EXPECT rather than ASSERT, since this function returns a value; with no response, the caller
    // gets an empty list.
    EXPECT_TRUE(res);
    if (!res)
        return rows;
    EXPECT_EQ(res->status, 200);
    JsonDocument doc;
    EXPECT_TRUE(doc.parseUtf8(res->body)) << res->body;
    // Each field is read by path, e.g. for index 2: "rows[2].id", "rows[2].cells[0]",
    // "rows[2].notifyOnly".
    const int count = doc.countOf("rows");
    for (int i = 0; i < count; ++i) {
        const std::string at = "rows[" + std::to_string(i) + "]";
        ApiRow row;
        row.id = static_cast<std::uint64_t>(doc.getInt64(at + ".id"));
        for (int c = 0; c < doc.countOf(at + ".cells"); ++c)
            row.cells.push_back(fromWide(doc.getTextW(toWide(at + ".cells[" + std::to_string(c) + "]")), Utf8));
        row.notifyOnly = doc.getBool(at + ".notifyOnly");
        // The field's presence alone marks a row as recording, whatever its value.
        row.recording = doc.exists(at + ".recording");
        rows.push_back(row);
    }
    return rows;
}

std::string ServerFixture::rowCell(const std::string& userId, int cell) const
{
    const int row = context.list.findUser(userId);
    // A negative row means the user is not in the list; the cell is stored in the ANSI code page
    // and converted for comparison.
    return row < 0 ? "<none>" : ansiToUtf8(test::cellAt(context.list, row, cell));
}

// A negative descriptor marks a failed connect; send and read then return false.
RawConnection::RawConnection(int port) : m_fd(connectLoopback(port)) {}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const std::string& data)
{
    return m_fd >= 0 && sendAll(m_fd, data);
}

bool RawConnection::read(std::chrono::milliseconds timeout)
{
    if (m_fd < 0 || m_closed)
        return false;
    pollfd fd {m_fd, POLLIN, 0};
    // Both a time-out (0) and a poll error (-1) count as "nothing arrived yet", and the connection
    // stays open.
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
        return true;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // recv gives 0 on an orderly close and a negative value on an error; both mark the connection
    // closed for good.
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_received.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool RawConnection::readUntil(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (m_received.find(text) == std::string::npos) {
        // Reads in 50 ms slices so the deadline is checked often; on the deadline or a close, the
        // buffer is checked once more, since the last read may have brought the text.
        if (std::chrono::steady_clock::now() >= end || !read(50ms))
            return m_received.find(text) != std::string::npos;
    }
    return true;
}

bool RawConnection::readUntilClosed(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!m_closed && std::chrono::steady_clock::now() < end)
        read(50ms);
    return m_closed;
}

} // namespace qingtong::test
