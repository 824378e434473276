#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "monitor/MonitorController.h"
#include "notify/Notifier.h"
#include "support/RecordingFixture.h"
#include "server/EventHub.h"
#include "server/WebServer.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"

namespace qingtong::test {

// A run directory, the fake service with one live user (endless stream) and one offline user
// in the list, and the web server over a controller and a notifier, all in this process.
class ServerFixture : public RecordingFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the server with `options` (its listen address is set here).
    void startServer(WebServerOptions options = {}, EventHubLimits hubLimits = {});
    void stopServer();

    httplib::Client client() const;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    int port() const { return server->port(); }

    // The table as GET /api/users gives it: one entry per row, cells in UTF-8.
    struct ApiRow {
        std::uint64_t id = 0;
        std::vector<std::string> cells;
        bool notifyOnly = false;
        bool recording = false;
    };
    std::vector<ApiRow> apiRows();
    std::string rowCell(const std::string& userId, int cell) const;

    static constexpr const char* kLiveUser = "58712345678";
    static constexpr const char* kQuietUser = "3456789012345678901";
    std::string shortLink() const { return service.shortLinkUrl("kP9xQ2mZr7L"); }

    FakeService service;
    FlvStreamServer streams;
    MonitorOptions monitorOptions;
    std::shared_ptr<Notifier> notifier;
    std::unique_ptr<EventHub> hub;
    std::unique_ptr<MonitorController> controller;
    std::unique_ptr<WebServer> server;

private:
    class HubStatus;
    std::unique_ptr<StatusSink> m_hubStatus;
};

// A raw connection to the server, for what an HTTP client library would not do: never read,
// send a head that does not end, read an event stream line by line.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& data);
    // Reads whatever arrives within `timeout` and appends it to received(); false when the
    // server closed the connection.
    bool read(std::chrono::milliseconds timeout);
    // Reads until `text` is in received(); false at the time-out or when closed.
    bool readUntil(const std::string& text, std::chrono::milliseconds timeout);
    // Reads until the server closes; false at the time-out.
    bool readUntilClosed(std::chrono::milliseconds timeout);
    const std::string& received() const { return m_received; }
    bool closed() const { return m_closed; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

} // namespace qingtong::test
