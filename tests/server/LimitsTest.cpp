// What keeps other sites and oversized requests out: Host and Origin checks on the loopback
// address, bounds on heads, bodies, lines and connections.

#include <atomic>
#include <thread>

#include "platform/codePage.h"
#include "server/Auth.h"
#include "server/Password.h"
#include "server/ServerFixture.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::waitUntil;

class LimitsTest : public test::ServerFixture {};

// No request from a page of another site can change anything: a foreign Origin, the opaque
// "null" origin and a cross-site fetch are refused, and a request addressed to another host
// name (a name pointed at 127.0.0.1 by a foreign site) is refused even for reading.
TEST_F(LimitsTest, ForeignOriginAndHostAreRefused)
{
    startServer();
    const std::string self = "127.0.0.1:" + std::to_string(port());
    struct Case {
        const char* method;
        const char* path;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"POST", "/api/monitor/start", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/api/monitor/start", {{"Origin", "null"}}, 403},
        {"POST", "/api/monitor/start", {{"Origin", "http://" + self + ".evil.example"}}, 403},
        {"POST", "/api/monitor/start", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"DELETE", "/api/users/3456789012345678901", {{"Origin", "http://localhost"}}, 403},
        {"PUT", "/api/settings", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/api/users", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/api/login", {{"Origin", "http://evil.example"}}, 403},
        {"GET", "/api/users", {{"Host", "evil.example"}}, 403},
        {"GET", "/api/events", {{"Host", "rebind.evil.example:" + std::to_string(port())}}, 403},
        {"GET", "/", {{"Host", "evil.example"}}, 403},
        // Reading from the page's own origin, and scripts without an Origin, pass.
        {"GET", "/api/users", {{"Origin", "http://evil.example"}}, 200},
        {"GET", "/api/users", {{"Host", "localhost:" + std::to_string(port())}}, 200},
        {"GET", "/api/users", {{"Host", "[::1]:" + std::to_string(port())}}, 200},
    };
    for (const Case& c : cases) {
        httplib::Client http("127.0.0.1", port());
        httplib::Result res = std::string(c.method) == "GET" ? http.Get(c.path, c.headers)
            : std::string(c.method) == "POST"               ? http.Post(c.path, c.headers, "{}", "application/json")
            : std::string(c.method) == "PUT"                ? http.Put(c.path, c.headers, "{}", "application/json")
                                                              : http.Delete(c.path, c.headers);
        ASSERT_TRUE(res) << c.method << " " << c.path;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << " " << c.headers.begin()->second;
    }
    EXPECT_FALSE(controller->isMonitoring());
    EXPECT_EQ(context.list.rowCount(), 1);

    // The page's own origin may change things.
    httplib::Client http("127.0.0.1", port());
    auto own = http.Post("/api/monitor/start", {{"Origin", "http://" + self}, {"Sec-Fetch-Site", "same-origin"}}, "", "text/plain");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
}

// Bodies, lines and heads past their bounds are refused without taking them in, and a head
// that does not end loses its connection.
TEST_F(LimitsTest, OversizedRequestsAreRefused)
{
    WebServerOptions options;
    options.http.maxHeadBytes = 4096;
    options.http.maxBodyBytes = 64 * 1024;
    options.maxAddBytes = 8192;
    options.maxAddLines = 10;
    options.maxLineBytes = 100;
    startServer(options);
    auto c = client();

    struct Case {
        std::string body;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {std::string(9000, 'a'), 413, "tooLarge"},
        {std::string(11, '\n'), 413, "tooManyLines"},
        {std::string(101, 'a'), 413, "lineTooLong"},
    };
    for (const Case& k : cases) {
        auto res = c.Post("/api/users", k.body, "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        EXPECT_NE(res->body.find(k.error), std::string::npos) << res->body;
    }
    auto settings = c.Put("/api/settings", "{\"downloadFolder\":\"" + std::string(70 * 1024, 'a') + "\"}", "application/json");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->status, 413);
    EXPECT_EQ(context.list.rowCount(), 1);

    // A body announced larger than the bound is answered at once, not read.
    RawConnection big(port());
    ASSERT_TRUE(big.send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 1073741824\r\n\r\n"));
    ASSERT_TRUE(big.readUntil("\r\n\r\n", 5s));
    EXPECT_EQ(big.received().rfind("HTTP/1.1 413", 0), 0u) << big.received();

    // Header lines without end: refused once the head passes its bound, and the connection
    // is closed rather than read on as further requests.
    RawConnection flood(port());
    ASSERT_TRUE(flood.send("GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    for (int i = 0; i < 200 && flood.send("X-Pad: " + std::string(100, 'a') + "\r\n"); ++i) {
    }
    EXPECT_TRUE(flood.readUntilClosed(5s));
    EXPECT_EQ(flood.received().rfind("HTTP/1.1 400", 0), 0u) << flood.received().substr(0, 100);
    EXPECT_EQ(flood.received().find("HTTP/1.1", 1), std::string::npos);

    // A request line longer than the head's bound.
    RawConnection longLine(port());
    ASSERT_TRUE(longLine.send("GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n"));
    EXPECT_TRUE(longLine.readUntilClosed(5s));

    // A POST without a body is answered at once (not after waiting for one).
    const auto before = std::chrono::steady_clock::now();
    RawConnection bodyless(port());
    ASSERT_TRUE(bodyless.send("POST /api/monitor/stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(bodyless.readUntil("\"monitoring\":false", 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// Connections past the bound are answered 503 at once; the ones already open go on, and
// when they close the server takes new ones again.
TEST_F(LimitsTest, ConnectionsPastTheBoundAreTurnedAway)
{
    WebServerOptions options;
    options.http.maxConnections = 8;
    options.http.keepAliveTimeout = 30s;
    startServer(options);
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(open.back()->send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(open.back()->readUntil("\"required\":false", 5s));
    }
    RawConnection extra(port());
    ASSERT_TRUE(extra.readUntilClosed(5s));
    EXPECT_EQ(extra.received().rfind("HTTP/1.1 503", 0), 0u) << extra.received();
    EXPECT_EQ(server->http().refusedConnections(), 1u);

    // The open ones still work (kept alive).
    ASSERT_TRUE(open[0]->send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(open[0]->readUntil("HTTP/1.1 200", 5s));
    open.clear();
    ASSERT_TRUE(waitUntil([&] { return server->http().openConnections() == 0; }, 5s));
    auto res = client().Get("/api/session");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// Heads that trickle in a byte at a time hold a connection no longer than the head's bound,
// and however many of them come, they can not take the connections kept for clients with a
// session. (Loopback counts as any other address here, as a remote client would.)
TEST_F(LimitsTest, SlowHeadsCanNotHoldEverySlot)
{
    WebServerOptions options;
    options.requireLogin = true;
    options.passwordHash = hashPassword("pw", 1000);
    options.http.maxConnections = 12;
    options.http.reservedConnections = 4;
    options.http.trustLoopback = false;
    options.http.headTimeout = 4s;
    options.http.reservedHeadTimeout = 1s;
    startServer(options);
    auto login = client().Post("/api/login", R"({"password":"pw"})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const std::string cookie = login->get_header_value("Set-Cookie");
    const httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};

    // As many slow clients as there are connections, each sending a byte every 200 ms.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (std::size_t i = 0; i < options.http.maxConnections; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(slow.back()->send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    // Those past the shared part may already have lost their reserved slot again.
    const std::size_t shared = options.http.maxConnections - options.http.reservedConnections;
    ASSERT_TRUE(waitUntil([&] { return server->http().openConnections() >= shared; }, 5s));
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling) {
            for (auto& c : slow)
                c->send("a");
            std::this_thread::sleep_for(200ms);
        }
    });

    // The owner's session gets in while they trickle on.
    int status = 0;
    waitUntil([&] {
        auto res = client().Get("/api/users", session);
        status = res ? res->status : -1;
        return status == 200;
    }, 10s);
    EXPECT_EQ(status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.http.headTimeout);
    // A client without one is not let in on the reserve.
    RawConnection stranger(port());
    ASSERT_TRUE(stranger.send("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(stranger.readUntilClosed(5s));
    EXPECT_EQ(stranger.received().rfind("HTTP/1.1 503", 0), 0u) << stranger.received();

    // Every slow head loses its connection once its time is up, though bytes keep coming.
    const auto end = start + options.http.headTimeout + 5s;
    for (auto& c : slow)
        EXPECT_TRUE(c->readUntilClosed(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())));
    trickling = false;
    trickle.join();
    EXPECT_TRUE(waitUntil([&] { return server->http().openConnections() == 0; }, 5s));
    auto after = client().Get("/api/session");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(RequestGuardTest, OriginMustNameTheHostTheRequestWentTo)
{
    struct Case {
        std::string host;
        std::string origin;   // "-": none
        std::string fetchSite;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8020", "-", "", true},
        {"127.0.0.1:8020", "http://127.0.0.1:8020", "same-origin", true},
        {"example.lan", "http://example.lan:80", "", true},
        {"example.lan:443", "https://EXAMPLE.lan", "", true},
        {"127.0.0.1:8020", "http://127.0.0.1:8021", "", false},
        {"127.0.0.1:8020", "http://127.0.0.1:8020/", "", false},
        {"127.0.0.1:8020", "null", "", false},
        {"127.0.0.1:8020", "file://", "", false},
        {"127.0.0.1:8020", "-", "cross-site", false},
        {"127.0.0.1:8020", "-", "same-site", false},
        {"127.0.0.1:8020", "-", "none", true},
        {"", "http://127.0.0.1:8020", "", false},
    };
    for (const Case& c : cases) {
        httplib::Request req;
        req.method = "POST";
        if (!c.host.empty())
            req.set_header("Host", c.host);
        if (c.origin != "-")
            req.set_header("Origin", c.origin);
        if (!c.fetchSite.empty())
            req.set_header("Sec-Fetch-Site", c.fetchSite);
        EXPECT_EQ(originAllowed(req), c.allowed) << c.host << " " << c.origin << " " << c.fetchSite;
    }
}

} // namespace
} // namespace qingtong
