#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <httplib.h>

namespace qingtong {

// Limits of the web server; every connection, request and response stays within them.
struct HttpLimits {
    std::size_t maxConnections = 256;       // open at once; more are answered 503 and closed
    // Of those, kept for trusted clients: loopback peers (when trustLoopback) and requests
    // that show a session. Other clients share the rest.
    std::size_t reservedConnections = 32;
    bool trustLoopback = true;
    std::size_t maxHeadBytes = 16 * 1024;   // request line and headers of one request
    // A request's line and headers arrive whole within this from their first byte, however
    // steadily they trickle in; a client let in on a reserved connection has less.
    std::chrono::seconds headTimeout{10};
    std::chrono::seconds reservedHeadTimeout{2};
    std::size_t maxBodyBytes = 1024 * 1024; // body of one request
    std::chrono::seconds readTimeout{10};   // a request that stalls this long is dropped
    std::chrono::seconds writeTimeout{10};  // a client that takes nothing for this long is dropped
    std::chrono::seconds keepAliveTimeout{5};
    std::size_t keepAliveRequests = 100;
    std::size_t idleThreads = 4;            // threads kept waiting for the next connection
};

// cpp-httplib's server with bounds it lacks by itself: a cap on open connections (served by
// threads that come and go with them) with a part of them kept for trusted clients, a cap on
// the bytes of a request's head (the library alone would take any number of header lines,
// and a line of any length) and on the time it may take to arrive, and a cap on the body.
// Handlers, routing and responses are the library's.
class BoundedHttpServer : public httplib::Server {
public:
    explicit BoundedHttpServer(HttpLimits limits = {});
    ~BoundedHttpServer() override;

    // Whether a request shows that its client may use a reserved connection (a session).
    // A connection let in on one is closed after its first request unless that passes.
    void setTrustedRequest(std::function<bool(const httplib::Request&)> trusted);
    // Runs before routing for every request that may be served, as the library's pre-routing
    // handler (which this server keeps for itself).
    void setPreRouting(HandlerWithResponse handler);
    Server& set_pre_routing_handler(HandlerWithResponse) = delete;

    // Binds host:port (port 0: one the system picks) and gets ready to listen; the port bound,
    // or -1. Serve with listen_after_bind().
    int bindTo(const std::string& host, int port);

    const HttpLimits& limits() const { return m_limits; }
    std::size_t openConnections() const { return m_open.load(); }
    std::size_t refusedConnections() const { return m_refused.load(); }

private:
    bool process_and_close_socket(socket_t sock) override;
    void refuse(socket_t sock);

    const HttpLimits m_limits;
    std::function<bool(const httplib::Request&)> m_trustedRequest;
    HandlerWithResponse m_preRouting;
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_untrusted{0};   // connections on the shared part
    std::atomic<std::size_t> m_refused{0};
};

} // namespace qingtong
