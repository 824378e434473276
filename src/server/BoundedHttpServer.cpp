#include "server/BoundedHttpServer.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SocketWait.h"
#include "server/ServerConfig.h"

namespace qingtong {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Set while the accepting thread runs a connection's job itself to turn it away.
thread_local bool t_refuse = false;

// The connection this thread serves: whether it came in on a reserved slot and has yet to
// show that it may stay there.
struct Connection {
    bool onReserve = false;
    bool closeAfterRequest = false;
};
thread_local Connection* t_connection = nullptr;

// Threads for connections: one per open connection, up to a maximum, started when needed
// and ended when they have waited long enough with nothing to do, keeping a few ready.
// Beyond the maximum a connection is turned away at once on the accepting thread.
class ElasticPool : public httplib::TaskQueue {
public:
    ElasticPool(std::size_t maxThreads, std::size_t keepIdle) : m_max(maxThreads), m_keepIdle(keepIdle) {}
    ~ElasticPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override
    {
        std::vector<std::thread> ended;
        {
            std::unique_lock lock(m_mutex);
            ended.swap(m_ended);
            if (m_busy + m_jobs.size() >= m_max) {
                lock.unlock();
                t_refuse = true;
                job();
                t_refuse = false;
            } else {
                m_jobs.push_back(std::move(job));
                if (m_idle < m_jobs.size())
                    startThread();
                m_wake.notify_one();
            }
        }
        for (std::thread& t : ended)
            t.join();
    }

    void shutdown() override
    {
        std::vector<std::thread> ended;
        {
            std::unique_lock lock(m_mutex);
            m_stopping = true;
            m_wake.notify_all();
            m_allEnded.wait(lock, [this] { return m_threads.empty(); });
            ended.swap(m_ended);
        }
        for (std::thread& t : ended)
            t.join();
    }

private:
    // Caller holds m_mutex.
    void startThread()
    {
        try {
            std::thread thread([this] { work(); });
            m_threads.emplace(thread.get_id(), std::move(thread));
            ++m_idle;
        } catch (...) {
            // No thread now: the job waits for one that frees up.
        }
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const bool woken = m_wake.wait_for(lock, std::chrono::seconds(30),
                                               [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty() && (m_stopping || (!woken && m_idle > m_keepIdle)))
                break;
            if (m_jobs.empty())
                continue;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            --m_idle;
            ++m_busy;
            lock.unlock();
            try {
                job();
            } catch (...) {
                // The library answers a failing handler itself; nothing may end this thread.
            }
            lock.lock();
            --m_busy;
            ++m_idle;
        }
        --m_idle;
        // This thread's handle goes to m_ended, to be joined by the next caller.
        auto it = m_threads.find(std::this_thread::get_id());
        if (it != m_threads.end()) {
            m_ended.push_back(std::move(it->second));
            m_threads.erase(it);
        }
        m_allEnded.notify_all();
    }

    const std::size_t m_max;
    const std::size_t m_keepIdle;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_allEnded;
    std::deque<std::function<void()>> m_jobs;
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread> m_ended;
    std::size_t m_idle = 0;
    std::size_t m_busy = 0;
    bool m_stopping = false;
};

// A connection's byte stream with the time-outs and the per-request budget: the head of a
// request (up to its blank line) may take maxHeadBytes, its body maxBodyBytes and a little
// for chunk framing. Past the budget reads fail, and the library answers 400 or drops the
// connection.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(socket_t sock, const HttpLimits& limits) : m_sock(sock), m_limits(limits) {}

    // Starts the budget of the next request, whose head must be in by `headTimeout` from now.
    void beginRequest(std::chrono::seconds headTimeout)
    {
        m_headDeadline = Clock::now() + headTimeout;
        m_headTimedOut = false;
        m_inHead = true;
        m_headEndMatch = 0;
        m_used = 0;
        m_head.clear();
        m_bodyless = false;
        m_chunked = false;
        m_bodyLength = 0;
    }

    bool hasBuffered() const { return m_offset < m_filled; }
    bool headTimedOut() const { return m_headTimedOut; }
    // The request went past its budget: what follows on the connection is not to be trusted.
    bool overflowed() const { return m_overflowed; }
    // The request's body was read to its end, so the next bytes are the next request. Not so
    // when a request was answered without reading its body (refused before it was needed),
    // or when it came in chunks, whose end this stream does not follow.
    bool requestFullyRead() const { return !m_inHead && !m_chunked && m_used == m_bodyLength; }

    bool is_readable() const override
    {
        if (hasBuffered())
            return true;
        milliseconds wait = m_limits.readTimeout;
        if (m_inHead) {
            // The head's time runs out for good: it is not waited for again.
            const auto left = std::chrono::duration_cast<milliseconds>(m_headDeadline - Clock::now());
            if (left <= milliseconds(0)) {
                m_headTimedOut = true;
                return false;
            }
            wait = std::min(wait, left);
        }
        const bool ready = sock::waitReadable(m_sock, wait) == sock::Ready::Yes;
        if (!ready && m_inHead && Clock::now() >= m_headDeadline)
            m_headTimedOut = true;
        return ready;
    }

    // Also false once the peer has closed its end: a client that went away is noticed before
    // anything more is written to it.
    bool is_writable() const override
    {
        return sock::waitWritable(m_sock, m_limits.writeTimeout, true) == sock::Ready::Yes;
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (!m_inHead && m_bodyless)
            return 0;  // the request has no body: its end comes at once
        if (!m_inHead && m_bodyLength > m_limits.maxBodyBytes) {
            // Announced beyond the bound: refused without waiting for a byte of it.
            m_overflowed = true;
            return -1;
        }
        if (!hasBuffered()) {
            if (!is_readable())
                return -1;
            const std::ptrdiff_t n = sock::receive(m_sock, m_buffer, sizeof m_buffer);
            if (n <= 0)
                return n;
            m_offset = 0;
            m_filled = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, m_filled - m_offset);
        const std::size_t budget = m_inHead ? m_limits.maxHeadBytes : m_limits.maxBodyBytes + kFramingAllowance;
        if (m_used >= budget) {
            m_overflowed = true;
            return -1;
        }
        n = std::min(n, budget - m_used);
        if (m_inHead) {
            for (std::size_t i = 0; i < n; ++i) {
                if (noteHeadByte(m_buffer[m_offset + i])) {
                    // The head ends here: what follows counts against the body's budget.
                    n = i + 1;
                    m_head.append(m_buffer + m_offset, n);
                    m_inHead = false;
                    m_used = 0;
                    readBodyAnnouncement();
                    break;
                }
            }
            if (m_inHead)
                m_head.append(m_buffer + m_offset, n);
        } else {
            m_used += n;
        }
        std::memcpy(ptr, m_buffer + m_offset, n);
        m_offset += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // Only room to write is waited for: a client that closed its sending half after its
        // request still gets the answer.
        if (sock::waitWritable(m_sock, m_limits.writeTimeout) != sock::Ready::Yes)
            return -1;
        return sock::send(m_sock, ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { sock::peerAddress(m_sock, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { sock::localAddress(m_sock, ip, port); }

    // The library asks only to turn away descriptors that select() can not watch; this
    // stream waits with poll(), which has no such limit.
    socket_t socket() const override { return sock::selectSafeAlias(m_sock); }

private:
    static constexpr std::size_t kFramingAllowance = 64 * 1024;

    // What the head says of the body: its length (Content-Length), or that it comes in
    // chunks, or (neither) that there is none. The library would otherwise wait for the
    // connection to close to find the end of a POST sent without a body.
    void readBodyAnnouncement()
    {
        m_bodyLength = 0;
        m_chunked = false;
        std::size_t pos = m_head.find('\n');
        while (pos != std::string::npos && pos + 1 < m_head.size()) {
            const std::size_t start = pos + 1;
            pos = m_head.find('\n', start);
            const std::size_t colon = m_head.find(':', start);
            if (colon == std::string::npos || (pos != std::string::npos && colon > pos))
                continue;
            std::string name = m_head.substr(start, colon - start);
            for (char& c : name)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (name == "transfer-encoding") {
                m_chunked = true;
            } else if (name == "content-length") {
                const std::string value = m_head.substr(colon + 1, (pos == std::string::npos ? m_head.size() : pos) - colon - 1);
                std::uint64_t length = 0;
                for (const char c : value) {
                    if (c >= '0' && c <= '9')
                        length = std::min<std::uint64_t>(length * 10 + static_cast<std::uint64_t>(c - '0'), UINT64_MAX / 16);
                }
                m_bodyLength = length;
            }
        }
        m_bodyless = !m_chunked && m_bodyLength == 0;
    }

    // True when `c` completes the blank line that ends the head.
    bool noteHeadByte(char c)
    {
        static const char kEnd[] = "\r\n\r\n";
        if (c == kEnd[m_headEndMatch])
            ++m_headEndMatch;
        else
            m_headEndMatch = c == '\r' ? 1 : 0;
        ++m_used;
        return m_headEndMatch == 4;
    }

    socket_t m_sock;
    const HttpLimits& m_limits;
    Clock::time_point m_headDeadline;
    mutable bool m_headTimedOut = false;
    char m_buffer[8192];
    std::size_t m_offset = 0;
    std::size_t m_filled = 0;
    bool m_inHead = true;
    bool m_bodyless = false;
    bool m_chunked = false;
    std::uint64_t m_bodyLength = 0;
    bool m_overflowed = false;
    std::string m_head;          // the head so far (at most maxHeadBytes)
    int m_headEndMatch = 0;
    std::size_t m_used = 0;
};

} // namespace

BoundedHttpServer::BoundedHttpServer(HttpLimits limits) : m_limits(limits)
{
    new_task_queue = [this] { return new ElasticPool(m_limits.maxConnections, m_limits.idleThreads); };
    set_payload_max_length(m_limits.maxBodyBytes);
    set_read_timeout(static_cast<time_t>(m_limits.readTimeout.count()));
    set_write_timeout(static_cast<time_t>(m_limits.writeTimeout.count()));
    set_keep_alive_timeout(static_cast<time_t>(m_limits.keepAliveTimeout.count()));
    set_keep_alive_max_count(m_limits.keepAliveRequests);
    Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        Connection* connection = t_connection;
        if (connection && connection->onReserve) {
            if (!m_trustedRequest || !m_trustedRequest(req)) {
                // Only trusted clients may use the reserve: this one waits for a shared slot.
                connection->closeAfterRequest = true;
                res.status = 503;
                res.set_header("Retry-After", "5");
                return HandlerResponse::Handled;
            }
            connection->onReserve = false;
        }
        return m_preRouting ? m_preRouting(req, res) : HandlerResponse::Unhandled;
    });
}

BoundedHttpServer::~BoundedHttpServer()
{
    stop();
}

void BoundedHttpServer::setTrustedRequest(std::function<bool(const httplib::Request&)> trusted)
{
    m_trustedRequest = std::move(trusted);
}

void BoundedHttpServer::setPreRouting(HandlerWithResponse handler)
{
    m_preRouting = std::move(handler);
}

int BoundedHttpServer::bindTo(const std::string& host, int port)
{
    int bound = port;
    if (port == 0)
        bound = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        bound = -1;
    // The library listens with a backlog of 5, too short for a hundred pages connecting at
    // once: the rest would wait for the client's SYN to be sent again, a second or more.
    if (bound > 0)
        sock::widenBacklog(svr_sock_);
    return bound;
}

void BoundedHttpServer::refuse(socket_t sock)
{
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";
    ++m_refused;
    (void)sock::sendNow(sock, kBusy, sizeof kBusy - 1);
    sock::close(sock);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock)
{
    if (t_refuse) {
        refuse(sock);
        return false;
    }
    // Peers that are not trusted by their address share the connections but the reserved
    // ones; past that they come in on the reserve only to show a session, quickly.
    std::string ip;
    int port = 0;
    const bool trustedPeer = m_limits.trustLoopback && sock::peerAddress(sock, ip, port) && isLoopbackHost(ip);
    const std::size_t shared = m_limits.maxConnections - std::min(m_limits.reservedConnections, m_limits.maxConnections);
    Connection connection;
    bool counted = false;
    if (!trustedPeer) {
        counted = m_untrusted.fetch_add(1) < shared;
        if (!counted) {
            m_untrusted.fetch_sub(1);
            connection.onReserve = true;
        }
    }
    ++m_open;
    t_connection = &connection;
    BoundedStream stream(sock, m_limits);
    bool ok = false;
    for (std::size_t left = m_limits.keepAliveRequests; left > 0; --left) {
        // Wait for the next request in short steps, so a stopping server is not kept waiting.
        bool ready = stream.hasBuffered();
        const auto until = Clock::now() + m_limits.keepAliveTimeout;
        while (!ready && svr_sock_ != INVALID_SOCKET && Clock::now() < until) {
            const sock::Ready r = sock::waitReadable(sock, milliseconds(200));
            if (r == sock::Ready::Failed)
                break;
            ready = r == sock::Ready::Yes;
        }
        if (!ready || svr_sock_ == INVALID_SOCKET)
            break;
        stream.beginRequest(connection.onReserve ? m_limits.reservedHeadTimeout : m_limits.headTimeout);
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || connection.closeAfterRequest || stream.overflowed() || stream.headTimedOut()
            || !stream.requestFullyRead())
            break;
    }
    t_connection = nullptr;
    sock::close(sock);
    if (counted)
        --m_untrusted;
    --m_open;
    return ok;
}

} // namespace qingtong
