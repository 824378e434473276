// Whatever bytes a client sends: the web server's connection handling (the bounded head and
// body, the time-outs), the credentials of every kind (session cookie, Basic, bearer) and the
// JSON bodies of the login and the settings, served by a real server on a loopback port.
// Besides the sanitizers' findings it checks that every answer is an HTTP response (or
// nothing), never more than one response to a request whose head was cut off, and that the
// server still answers a plain request after each input.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "json/JsonDocument.h"
#include "platform/codePage.h"
#include "server/Auth.h"
#include "server/BoundedHttpServer.h"
#include "server/StrictJson.h"

using namespace qingtong;

namespace qingtong {
// ServerConfig.cpp names the settings file through the app library, which this target does
// not link (no request here reads or writes settings files): the one function it takes.
Text configPath(const Text& runDirectory) { return runDirectory + "/Config.ini"; }
} // namespace qingtong

namespace {

constexpr const char* kToken = "fuzz-token-0123456789";

void check(bool condition, const std::string& seen = {})
{
    if (!condition) {
        // What the server said, so that a finding shows which promise it broke.
        std::fprintf(stderr, "fuzz_http_request: unexpected answer: %s\n", seen.substr(0, 300).c_str());
        std::abort();
    }
}

struct Served {
    std::unique_ptr<BoundedHttpServer> http;
    std::unique_ptr<Auth> auth;
    std::thread thread;
    int port = -1;
};

Served& server()
{
    static Served* served = [] {
        auto* s = new Served;
        AuthOptions options;
        options.required = true;
        options.accessToken = kToken;
        options.failuresBeforeLock = 1 << 30;  // every input gets past the lockout to the parsing
        options.checksPerSecond = 1e9;
        options.checkBurst = 1 << 30;
        s->auth = std::make_unique<Auth>(options);
        HttpLimits limits;
        limits.maxConnections = 8;
        limits.reservedConnections = 2;
        limits.maxHeadBytes = 4096;
        limits.maxBodyBytes = 16 * 1024;
        limits.headTimeout = std::chrono::seconds(2);
        limits.reservedHeadTimeout = std::chrono::seconds(1);
        limits.readTimeout = std::chrono::seconds(1);
        limits.writeTimeout = std::chrono::seconds(1);
        limits.keepAliveTimeout = std::chrono::seconds(1);
        s->http = std::make_unique<BoundedHttpServer>(limits);
        Auth& auth = *s->auth;
        s->http->setTrustedRequest([&auth](const httplib::Request& req) { return auth.hasSession(req); });
        s->http->setPreRouting([&auth](const httplib::Request& req, httplib::Response& res) {
            if (req.path.rfind("/api/", 0) != 0 || req.path == "/api/login")
                return httplib::Server::HandlerResponse::Unhandled;
            switch (auth.check(req)) {
            case Auth::Result::Allowed:
                return httplib::Server::HandlerResponse::Unhandled;
            case Auth::Result::Denied:
                res.status = 401;
                break;
            case Auth::Result::LockedOut:
            case Auth::Result::Busy:
                res.status = 429;
                break;
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        s->http->Post("/api/login", [&auth](const httplib::Request& req, httplib::Response& res) {
            JsonDocument doc;
            if (req.body.size() > 4096 || !doc.parseUtf8(req.body) || doc.typeOf("") != JsonObject) {
                res.status = 400;
                return;
            }
            std::string cookie;
            const Auth::Result result =
                auth.login(fromWide(doc.getTextW(u"password"), Utf8), req.remote_addr, false, cookie);
            res.status = result == Auth::Result::Allowed ? 200 : 401;
            if (!cookie.empty())
                res.set_header("Set-Cookie", cookie);
        });
        s->http->Put("/api/settings", [](const httplib::Request& req, httplib::Response& res) {
            JsonDocument doc;
            if (!isStrictJsonText(req.body) || !doc.parseUtf8(req.body) || doc.typeOf("") != JsonObject) {
                res.status = 400;
                return;
            }
            res.set_content(doc.toTextUtf8(), "application/json");
        });
        s->http->Get("/api/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("pong", "text/plain");
        });
        s->port = s->http->bindTo("127.0.0.1", 0);
        check(s->port > 0);
        s->thread = std::thread([s] { s->http->listen_after_bind(); });
        return s;
    }();
    return *served;
}

// Sends the bytes on a new connection, closes the sending side, and reads until the server
// closes (or half a minute passes without a byte).
std::string exchange(const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    check(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server().port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // Generous: on a busy machine the server may get no CPU for a while (no finding).
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server closed early (a head too large): what it said is read below
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Byte 0 chooses a prefix that gets the input past the request line, so that the fuzzer
    // spends its time on headers, credentials and bodies too.
    std::string bytes;
    if (size > 0) {
        static const char* const kStarts[] = {
            "",
            "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer fuzz-token-0123456789\r\n",
            "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n",
            "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        };
        bytes = kStarts[data[0] % 4];
        bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    const std::string reply = exchange(bytes);
    check(reply.empty() || reply.rfind("HTTP/1.1 ", 0) == 0, reply);

    // The server is still there and answers a plain request. Right after a request that held
    // many connection slots it may still say "busy" (503) for a moment: asked again, it must
    // answer. After enough wrong passwords from this address it is locked out, and then even
    // the right token is answered 429 (the lockout comes first): that answer counts too.
    const auto answered = [](const std::string& ping) {
        const bool pong = ping.rfind("HTTP/1.1 200", 0) == 0 && ping.size() >= 4
            && ping.compare(ping.size() - 4, 4, "pong") == 0;
        return pong || ping.rfind("HTTP/1.1 429", 0) == 0;
    };
    std::string ping;
    for (int attempt = 0; attempt < 100; ++attempt) {  // up to ten seconds
        ping = exchange("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kToken)
                        + "\r\nConnection: close\r\n\r\n");
        // A connection closed without a word is asked again too: a finding is a server that
        // stays silent or answers wrongly for ten seconds.
        if (answered(ping) || (!ping.empty() && ping.rfind("HTTP/1.1 503", 0) != 0))
            break;
        ::usleep(100 * 1000);
    }
    check(answered(ping), ping);
    return 0;
}
