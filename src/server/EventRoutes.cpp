// Routes of the web server: the event stream of the page.

#include "server/WebServer.h"

#include <chrono>
#include <thread>

#include "server/ApiReply.h"
#include "server/EventHub.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kEventsType = "text/event-stream";

} // namespace

void WebServer::eventRoutes()
{
    BoundedHttpServer& http = *m_http;

    // The event stream: the whole table first, then every change as it happens.
    http.Get("/api/events", [this](const Request&, Response& res) {
        auto client = m_hub.connect();
        if (!client) {
            sendError(res, 503, "tooManyClients", "too many event streams are open");
            return;
        }
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            kEventsType,
            [this, client](std::size_t, httplib::DataSink& sink) {
                std::string out;
                auto lastWrite = std::chrono::steady_clock::now();
                for (;;) {
                    out.clear();
                    // Short waits, so a client that went away is let go within a second.
                    if (!m_hub.next(*client, out, std::chrono::milliseconds(1000)))
                        return false;
                    if (out.empty()) {
                        if (!sink.is_writable())
                            return false;
                        if (std::chrono::steady_clock::now() - lastWrite < m_options.keepAliveEvery)
                            continue;
                        out = ": keep-alive\n\n";
                    }
                    if (!sink.write(out.data(), out.size()))
                        return false;
                    lastWrite = std::chrono::steady_clock::now();
                    // A large write (the snapshot) is not held for the connection's life.
                    if (out.capacity() > 64 * 1024)
                        std::string().swap(out);
                    // Changes that come close together go out together: a busy sweep costs a
                    // few writes a second per client, not one wake-up and write per change.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            },
            [this, client](bool) { m_hub.disconnect(client); });
    });
}

} // namespace qingtong
