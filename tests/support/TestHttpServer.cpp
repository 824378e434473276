/*
 * Implements the scripted loopback server: the LoopbackServer listener passes each accepted socket
 * and its connection number to serve, on its own thread. serve reads requests one after another on
 * the connection, records each under m_mutex, gets a ScriptedResponse from answerFor (handler
 * first, then routes, then 404) and writes it with the framing, delays, close or reset it asks
 * for. Stream hides whether the bytes go through TLS, and its buffer carries bytes read ahead from
 * one request into the next.
 */
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/LoopbackSocket.h"
#include "support/TestCert.h"

namespace qingtong::test {

// Status 200, reason "OK" and Sized framing come from the ScriptedResponse defaults.
ScriptedResponse answer(std::string body, std::vector<std::string> headers)
{
    ScriptedResponse r;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

ScriptedResponse redirect(const std::string& location, std::vector<std::string> headers)
{
    ScriptedResponse r;
    r.status = 302;
    r.reason = "Found";
    r.headers = std::move(headers);
    // Location comes after the caller's header lines.
    r.headers.push_back("Location: " + location);
    r.body = "moved";
    return r;
}

namespace {

// A plain or TLS stream over one accepted socket.
class Stream {
public:
    // Owns only the SSL object, which it frees; the socket itself is never closed here.
    Stream(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Stream()
    {
        if (m_ssl != nullptr)
            SSL_free(m_ssl);
    }
    // Reads some bytes; 0 at the end or on an error.
    std::size_t readSome(char* out, std::size_t n)
    {
        if (m_ssl != nullptr) {
            const int r = SSL_read(m_ssl, out, static_cast<int>(n));
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
        const ssize_t r = ::recv(m_fd, out, n, 0);
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    bool writeAll(const std::string& data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            if (m_ssl != nullptr) {
                const int w = SSL_write(m_ssl, data.data() + done, static_cast<int>(data.size() - done));
                if (w <= 0)
                    return false;
                done += static_cast<std::size_t>(w);
            } else {
                // MSG_NOSIGNAL makes a send to a peer that has gone fail with an error instead of
                // raising SIGPIPE.
                const ssize_t w = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (w <= 0)
                    return false;
                done += static_cast<std::size_t>(w);
            }
        }
        return true;
    }
    // A line ended by CR LF (without it); false at the end of the stream.
    bool readLine(std::string& line)
    {
        line.clear();
        for (;;) {
            // Bytes read past the line stay in m_buffer, so a body or next request that arrived in
            // the same chunk is kept for the next readLine or readExactly.
            const auto pos = m_buffer.find("\r\n");
            if (pos != std::string::npos) {
                line = m_buffer.substr(0, pos);
                m_buffer.erase(0, pos + 2);
                return true;
            }
            // A line with no CR LF after more than 1 MiB ends the connection.
            if (m_buffer.size() > 1024 * 1024)
                return false;
            char chunk[16384];
            const std::size_t n = readSome(chunk, sizeof chunk);
            if (n == 0)
                return false;
            m_buffer.append(chunk, n);
        }
    }
    // Takes exactly n bytes from the buffer, reading more as needed; anything beyond n stays for
    // the next request.
    bool readExactly(std::size_t n, std::string& out)
    {
        while (m_buffer.size() < n) {
            char chunk[16384];
            const std::size_t got = readSome(chunk, sizeof chunk);
            if (got == 0)
                return false;
            m_buffer.append(chunk, got);
        }
        out = m_buffer.substr(0, n);
        m_buffer.erase(0, n);
        return true;
    }

private:
    int m_fd;
    SSL* m_ssl;
    std::string m_buffer;
};

// Sleeps in 5 ms steps so a stopping server does not wait out a long scripted delay; 0 or less
// returns at once.
void sleepUnlessStopped(int ms, const std::atomic<bool>& stop)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    return headerValue(headerLines, name);
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    // Names are compared with letter case ignored, as header() does through headerValue.
    for (const auto& n : headerNames())
        if (iequal(n, name))
            return true;
    return false;
}

std::vector<std::string> RecordedRequest::headerNames() const
{
    std::vector<std::string> names;
    // A line without ':' gives the whole line as its name.
    for (const auto& line : headerLines)
        names.push_back(line.substr(0, line.find(':')));
    return names;
}

TestHttpServer::TestHttpServer(bool tls) : m_tls(tls)
{
    // The TLS context is set up before the listener exists, because the listener starts serving as
    // soon as it is made.
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        const TestCert& cert = testCert();
        if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, cert.certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, cert.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TestHttpServer: TLS setup failed");
        m_sslCtx = ctx;
    }
    m_listener.emplace("TestHttpServer", [this](int fd, int number) { serve(fd, number); });
}

TestHttpServer::~TestHttpServer()
{
    m_listener->stop();   // every serving thread ends before what they use goes
    if (m_sslCtx != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_sslCtx));
}

std::string TestHttpServer::base() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void TestHttpServer::route(const std::string& target, ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_routes[target] = std::move(response);
}

void TestHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RecordedRequest TestHttpServer::lastRequest() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

// Binding to port 0 on loopback lets the system choose a free port, which is read back and then
// released by closing the socket without ever listening.
int TestHttpServer::refusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

ScriptedResponse TestHttpServer::answerFor(const RecordedRequest& request)
{
    // The handler is copied under the lock and called outside it, so a handler may itself call
    // route, requests or lastRequest without deadlocking.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (handler)
        return handler(request);
    std::lock_guard lock(m_mutex);
    // The exact target wins; otherwise the part before '?' is tried, so "/room?id=1" falls back to
    // a route for "/room".
    auto it = m_routes.find(request.target);
    if (it == m_routes.end())
        it = m_routes.find(request.target.substr(0, request.target.find('?')));
    if (it != m_routes.end())
        return it->second;
    ScriptedResponse notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    notFound.body = "not found";
    return notFound;
}

void TestHttpServer::serve(int fd, int number)
{
    SSL* ssl = nullptr;
    bool ok = true;
    if (m_tls) {
        ssl = SSL_new(static_cast<SSL_CTX*>(m_sslCtx));
        SSL_set_fd(ssl, fd);
        // A failed handshake is counted and the request loop is skipped; no TLS shutdown is sent
        // for it.
        if (SSL_accept(ssl) != 1) {
            ++m_handshakeFailures;
            ok = false;
        }
    }
    Stream stream(fd, ssl);
    bool resetConnection = false;
    while (ok && !m_listener->stopping().load()) {
        RecordedRequest req;
        req.connection = number;
        std::string line;
        if (!stream.readLine(line))
            break;
        const auto sp1 = line.find(' ');
        // The target lies between the first and last space, so "GET /a b HTTP/1.1" gives "/a b"; a
        // line with fewer than two spaces ends the connection.
        const auto sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1)
            break;
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        bool headersOk = true;
        // Header lines are gathered until the empty line; an end of stream before it drops the
        // request unrecorded.
        while ((headersOk = stream.readLine(line)) && !line.empty())
            req.headerLines.push_back(line);
        if (!headersOk)
            break;
        // Each chunk is a hex size line followed by that many bytes plus CR LF; size 0 ends the
        // body, and a stream ending early returns without recording the request.
        if (iequal(req.header("Transfer-Encoding"), "chunked")) {
            for (;;) {
                if (!stream.readLine(line))
                    return;
                const std::size_t size = std::stoul(line, nullptr, 16);
                std::string piece;
                if (!stream.readExactly(size + 2, piece))
                    return;
                if (size == 0)
                    break;
                req.body += piece.substr(0, size);
            }
        } else if (req.hasHeader("Content-Length")) {
            if (!stream.readExactly(std::stoul(req.header("Content-Length")), req.body))
                break;
        }
        {
            // Recorded before answering, so requests that get a reset or a delayed answer still
            // show in requests().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req);
        }
        const ScriptedResponse r = answerFor(req);
        // A reset answer writes nothing; the linger setting below turns the close of the socket
        // into a reset.
        if (r.reset) {
            resetConnection = true;
            break;
        }
        sleepUnlessStopped(r.delayBeforeHeadersMs, m_listener->stopping());
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
        for (const auto& h : r.headers)
            head += h + "\r\n";
        // A HEAD request gets the full head, including the Content-Length of the body, but no body
        // bytes.
        const bool head_ = req.method == "HEAD";
        bool closeAfter = r.close;
        // Sized framing sends Content-Length unless noContentLength is set; Chunked sends
        // Transfer-Encoding; any other case closes after the body so the end of the stream marks
        // where the body ends.
        if (r.framing == ScriptedResponse::Framing::Sized && !r.noContentLength)
            head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        else if (r.framing == ScriptedResponse::Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            closeAfter = true;
        if (closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!stream.writeAll(head))
            break;
        sleepUnlessStopped(r.delayBeforeBodyMs, m_listener->stopping());
        if (!head_) {
            if (r.framing == ScriptedResponse::Framing::Chunked) {
                std::string out;
                // The body goes in pieces of at most 1000 bytes: 2500 bytes become sizes "3e8",
                // "3e8" and "1f4", then the final "0" chunk; an empty body sends only the final
                // chunk.
                for (std::size_t at = 0; at < r.body.size(); at += 1000) {
                    const std::string piece = r.body.substr(at, 1000);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    out += size + piece + "\r\n";
                }
                out += "0\r\n\r\n";
                if (!stream.writeAll(out))
                    break;
            } else if (!stream.writeAll(r.body)) {
                break;
            }
        }
        if (closeAfter)
            break;
    }
    if (resetConnection) {
        // Linger on with time 0 makes the close send RST instead of an orderly FIN.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (ssl != nullptr && ok) {
        // Close-notify is sent only on a connection whose handshake succeeded and that was not
        // reset.
        SSL_shutdown(ssl);
    }
}

} // namespace qingtong::test
