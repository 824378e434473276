#include "server/BoundedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace qingtong {

namespace {

// Set while the accepting thread runs a connection's job itself to turn it away.
thread_local bool t_refuse = false;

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

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
        port = ntohs(v6->sin6_port);
    }
    ip = buffer;
}

// A connection's byte stream with the time-outs and the per-request budget: the head of a
// request (up to its blank line) may take maxHeadBytes, its body maxBodyBytes and a little
// for chunk framing. Past the budget reads fail, and the library answers 400 or drops the
// connection.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(int sock, const HttpLimits& limits) : m_sock(sock), m_limits(limits) {}

    // Starts the budget of the next request.
    void beginRequest()
    {
        m_inHead = true;
        m_headEndMatch = 0;
        m_used = 0;
        m_head.clear();
        m_bodyless = false;
        m_chunked = false;
        m_bodyLength = 0;
    }

    bool hasBuffered() const { return m_offset < m_filled; }
    // The request went past its budget: what follows on the connection is not to be trusted.
    bool overflowed() const { return m_overflowed; }
    // The request's body was read to its end, so the next bytes are the next request. Not so
    // when a request was answered without reading its body (refused before it was needed),
    // or when it came in chunks, whose end this stream does not follow.
    bool requestFullyRead() const { return !m_inHead && !m_chunked && m_used == m_bodyLength; }

    bool is_readable() const override { return hasBuffered() || waitFor(POLLIN, m_limits.readTimeout); }

    // Also false once the peer has closed its end: a client that went away is noticed before
    // anything more is written to it.
    bool is_writable() const override
    {
        pollfd fd {m_sock, static_cast<short>(POLLOUT | POLLRDHUP), 0};
        const int n = ::poll(&fd, 1, static_cast<int>(m_limits.writeTimeout.count() * 1000));
        return n > 0 && (fd.revents & POLLOUT) && !(fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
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
            const ssize_t n = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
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
        if (!waitFor(POLLOUT, m_limits.writeTimeout))
            return -1;
        return ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }

    // The library asks only to turn away descriptors that select() can not watch; this
    // stream waits with poll(), which has no such limit.
    socket_t socket() const override { return m_sock < FD_SETSIZE ? m_sock : FD_SETSIZE - 1; }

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

    bool waitFor(short events, std::chrono::seconds timeout) const
    {
        pollfd fd {m_sock, events, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(timeout.count() * 1000));
        return n > 0 && (fd.revents & (events | POLLHUP)) && !(fd.revents & (POLLERR | POLLNVAL));
    }

    int m_sock;
    const HttpLimits& m_limits;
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
}

BoundedHttpServer::~BoundedHttpServer()
{
    stop();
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
        ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock)
{
    if (t_refuse) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";
        ++m_refused;
        (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    ++m_open;
    BoundedStream stream(sock, m_limits);
    bool ok = false;
    for (std::size_t left = m_limits.keepAliveRequests; left > 0; --left) {
        // Wait for the next request in short steps, so a stopping server is not kept waiting.
        bool ready = stream.hasBuffered();
        const auto until = std::chrono::steady_clock::now() + m_limits.keepAliveTimeout;
        while (!ready && svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until) {
            pollfd fd {sock, POLLIN, 0};
            const int n = ::poll(&fd, 1, 200);
            if (n < 0)
                break;
            ready = n > 0;
        }
        if (!ready || svr_sock_ == INVALID_SOCKET)
            break;
        stream.beginRequest();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || stream.overflowed() || !stream.requestFullyRead())
            break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    --m_open;
    return ok;
}

} // namespace qingtong
