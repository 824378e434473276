// The password: its stored form, and a server that requires it (as on an address other than
// loopback): nothing without it, the page's session cookie, Basic and bearer for scripts,
// and an address locked out after many wrong passwords.

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log.h"
#include "server/Auth.h"
#include "server/Password.h"
#include "server/ServerConfig.h"
#include "server/ServerFixture.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;

TEST(PasswordTest, StoredHashIsSaltedAndChecked)
{
    const std::string a = hashPassword("青桐 secret", 1000);
    const std::string b = hashPassword("青桐 secret", 1000);
    ASSERT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u) << a;
    EXPECT_NE(a, b);   // a salt of its own each time
    EXPECT_EQ(a.find("secret"), std::string::npos);
    EXPECT_TRUE(verifyPassword("青桐 secret", a));
    EXPECT_TRUE(verifyPassword("青桐 secret", b));
    for (const char* wrong : {"", "青桐 secreT", "青桐 secret ", "青桐"})
        EXPECT_FALSE(verifyPassword(wrong, a)) << wrong;
    // Stored values that are not such a hash never match anything.
    const std::string salt = a.substr(a.find('$', 14) + 1, 24);
    for (const std::string& stored : {std::string(), std::string("青桐 secret"), "plain$1000$" + a.substr(19),
                                      "pbkdf2-sha256$0$" + a.substr(19), "pbkdf2-sha256$99999999999$" + a.substr(19),
                                      "pbkdf2-sha256$1000$" + salt + "$", std::string("pbkdf2-sha256$1000$!!!!$AAAA")})
        EXPECT_FALSE(verifyPassword("青桐 secret", stored)) << stored;
}

TEST(ListenAddressTest, AddressesAndWhatIsLoopback)
{
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8020", true, "127.0.0.1", 8020, true},
        {"127.5.6.7:1", true, "127.5.6.7", 1, true},
        {"localhost:0", true, "localhost", 0, true},
        {"[::1]:8020", true, "::1", 8020, true},
        {"[::ffff:127.0.0.1]:80", true, "::ffff:127.0.0.1", 80, true},
        {"0.0.0.0:8020", true, "0.0.0.0", 8020, false},
        {"[::]:8020", true, "::", 8020, false},
        {"192.168.1.5:8020", true, "192.168.1.5", 8020, false},
        {"128.0.0.1:8020", true, "128.0.0.1", 8020, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"::1:8020", false, "", 0, false},
        {"example.com:80", false, "", 0, false},
        {":8020", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
    };
    for (const Case& c : cases) {
        ListenAddress address;
        EXPECT_EQ(parseListenAddress(c.text, address), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(isLoopbackHost(address.host), c.loopback) << c.text;
    }
}

// Every log line while it lives.
class LogCapture {
public:
    LogCapture()
    {
        log::setCapture([this](log::Level, const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { log::setCapture({}); }
    std::size_t count(const std::string& part)
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                      [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class AuthTest : public test::ServerFixture {
protected:
    void startProtected()
    {
        WebServerOptions options;
        options.requireLogin = true;
        options.passwordHash = hashPassword(kPassword, 1000);
        startServer(options);
    }
    static constexpr const char* kPassword = "青桐 secret";
};

// The three ways of sending a password, as requests of the API.
enum class Way { Form, Basic, Bearer };

int sendPassword(int port, Way way, const std::string& password)
{
    httplib::Client http("127.0.0.1", port);
    if (way == Way::Basic)
        http.set_basic_auth("anyone", password);
    else if (way == Way::Bearer)
        http.set_bearer_token_auth(password);
    httplib::Result res = way == Way::Form
        ? http.Post("/api/login", R"({"password":")" + password + R"("})", "application/json")
        : http.Get("/api/settings");
    return res ? res->status : -1;
}

TEST_F(AuthTest, NothingWithoutThePassword)
{
    startProtected();
    struct Call {
        const char* method;
        const char* path;
    };
    const Call calls[] = {
        {"GET", "/api/users"},        {"POST", "/api/users"},         {"DELETE", "/api/users/3456789012345678901"},
        {"PUT", "/api/users/1"},      {"POST", "/api/monitor/start"}, {"POST", "/api/monitor/stop"},
        {"POST", "/api/recordings/1/stop"}, {"GET", "/api/settings"}, {"PUT", "/api/settings"},
        {"POST", "/api/notify/test"}, {"GET", "/api/events"},         {"POST", "/api/logout"},
    };
    auto refusedEverywhere = [&](const httplib::Headers& headers, std::size_t count) {
        for (std::size_t i = 0; i < count && i < std::size(calls); ++i) {
            const Call& call = calls[i];
            httplib::Client http("127.0.0.1", port());
            const std::string m = call.method;
            httplib::Result res = m == "GET" ? http.Get(call.path, headers)
                : m == "POST"                ? http.Post(call.path, headers, "{}", "application/json")
                : m == "PUT"                 ? http.Put(call.path, headers, "{}", "application/json")
                                             : http.Delete(call.path, headers);
            ASSERT_TRUE(res) << call.method << " " << call.path;
            EXPECT_EQ(res->status, 401) << call.method << " " << call.path;
            EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer realm=\"qingtong\"");
        }
    };
    // No credentials and sessions that do not exist: every call.
    refusedEverywhere({}, std::size(calls));
    refusedEverywhere({{"Cookie", "qingtong_session=" + std::string(64, '0')}}, std::size(calls));
    refusedEverywhere({{"Authorization", "Bearer"}}, std::size(calls));
    // Wrong passwords count towards the lock-out below, so a few calls each.
    refusedEverywhere({{"Authorization", "Basic YWRtaW46d3Jvbmc="}}, 4);  // admin:wrong
    refusedEverywhere({{"Authorization", "Bearer wrong"}}, 4);
    EXPECT_EQ(context.list.rowCount(), 1);
    EXPECT_FALSE(controller->isMonitoring());

    // What stays open: the page itself (it holds no data) and the question whether a login is needed.
    auto session = client().Get("/api/session");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->body, R"({"required":true,"loggedIn":false})");
    EXPECT_EQ(client().Get("/")->status, 200);
}

TEST_F(AuthTest, LoginSessionAndScriptCredentials)
{
    startProtected();
    auto c = client();
    auto refused = c.Post("/api/login", R"({"password":"wrong"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_NE(refused->body.find("密码错误"), std::string::npos);
    EXPECT_FALSE(refused->has_header("Set-Cookie"));

    auto login = c.Post("/api/login", std::string(R"({"password":")") + kPassword + R"("})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    const std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    const std::string pair = cookie.substr(0, cookie.find(';'));
    ASSERT_EQ(pair.size(), std::string("qingtong_session=").size() + 64) << cookie;

    const httplib::Headers withCookie = {{"Cookie", "theme=dark; " + pair}};
    EXPECT_EQ(client().Get("/api/users", withCookie)->status, 200);
    EXPECT_EQ(client().Get("/api/session", withCookie)->body, R"({"required":true,"loggedIn":true})");
    EXPECT_EQ(client().Post("/api/monitor/start", withCookie, "", "text/plain")->status, 200);

    httplib::Client basic("127.0.0.1", port());
    basic.set_basic_auth("anyone", kPassword);
    EXPECT_EQ(basic.Get("/api/settings")->status, 200);
    httplib::Client bearer("127.0.0.1", port());
    bearer.set_bearer_token_auth(kPassword);
    EXPECT_EQ(bearer.Get("/api/settings")->status, 200);

    auto out = client().Post("/api/logout", withCookie, "", "text/plain");
    ASSERT_TRUE(out);
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(client().Get("/api/users", withCookie)->status, 401);
}

// Ten wrong passwords from one address lock it out for a while, even for the right one, so
// the password can not be guessed at the speed of the network.
TEST_F(AuthTest, WrongPasswordsLockTheAddressOut)
{
    startProtected();
    for (int i = 0; i < 10; ++i) {
        auto res = client().Post("/api/login", R"({"password":"guess)" + std::to_string(i) + R"("})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << i;
    }
    auto locked = client().Post("/api/login", std::string(R"({"password":")") + kPassword + R"("})", "application/json");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    httplib::Client basic("127.0.0.1", port());
    basic.set_basic_auth("x", kPassword);
    EXPECT_EQ(basic.Get("/api/users")->status, 429);
}

// A locked-out address stays locked out for the right password too, whichever way it is
// sent, also once the owner has logged in and the password is remembered as a right one.
TEST_F(AuthTest, LockoutComesBeforeARememberedPassword)
{
    const Way ways[] = {Way::Form, Way::Basic, Way::Bearer};
    for (const Way guessing : ways) {
        SCOPED_TRACE(static_cast<int>(guessing));
        startProtected();
        ASSERT_EQ(sendPassword(port(), guessing, kPassword), 200);   // the owner, earlier
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(sendPassword(port(), guessing, "guess" + std::to_string(i)), 401) << i;
        for (const Way way : ways) {
            EXPECT_EQ(sendPassword(port(), way, kPassword), 429) << static_cast<int>(way);
            EXPECT_EQ(sendPassword(port(), way, "another guess"), 429) << static_cast<int>(way);
        }
        stopServer();
    }
}

// Guesses from many addresses share one bound: past it they are refused unchecked (Busy),
// the right password as much as a wrong one, while a session goes on at once. Every address
// that reaches the lockout is logged, and so is the bound running out (once per spell).
TEST(AuthLimitsTest, PasswordChecksAreBoundAcrossAddresses)
{
    LogCapture log;
    AuthOptions options;
    options.required = true;
    options.passwordHash = hashPassword("right", 1000);
    options.checkBurst = 12;
    options.checksPerSecond = 0;   // no refill: the figures below are exact
    options.failuresBeforeLock = 3;
    Auth auth(options);

    std::string cookie;
    ASSERT_EQ(auth.login("right", "10.0.0.1", false, cookie), Auth::Result::Allowed);
    httplib::Request owner;
    owner.remote_addr = "10.0.0.1";
    owner.set_header("Cookie", cookie.substr(0, cookie.find(';')));

    std::map<Auth::Result, int> outcomes;
    for (int address = 2; address < 32; ++address) {
        for (int guess = 0; guess < 3; ++guess) {
            std::string unused;
            ++outcomes[auth.login("guess" + std::to_string(guess), "10.0.0." + std::to_string(address), false, unused)];
        }
    }
    EXPECT_EQ(outcomes[Auth::Result::Denied], 11);   // the bound less the owner's login
    EXPECT_EQ(outcomes[Auth::Result::Busy], 90 - 11);
    EXPECT_EQ(outcomes[Auth::Result::Allowed], 0);
    EXPECT_EQ(log.count("locked out"), 3u);          // three addresses made all three guesses
    EXPECT_EQ(log.count("faster than"), 1u);

    std::string unused;
    EXPECT_EQ(auth.login("right", "10.0.0.99", false, unused), Auth::Result::Busy);
    httplib::Request basic;
    basic.remote_addr = "10.0.0.98";
    basic.set_header("Authorization", "Basic " + std::string("YTpyaWdodA=="));   // a:right
    EXPECT_EQ(auth.check(basic), Auth::Result::Busy);
    EXPECT_EQ(auth.check(owner), Auth::Result::Allowed);
}

// On loopback every local process reaches the server, so the API needs the run's access
// token: as a bearer token or Basic password, or through a session that the page's link
// opens. The page itself and the question whether a login is needed stay open.
TEST_F(AuthTest, LoopbackNeedsTheRunsToken)
{
    const std::string token(64, 'c');
    WebServerOptions options;
    options.accessToken = token;
    startServer(options);
    struct Call {
        const char* method;
        const char* path;
        const char* body;
    };
    const Call calls[] = {
        {"GET", "/api/users", ""},
        {"PUT", "/api/settings", R"({"downloadFolder":"/etc"})"},
        {"PUT", "/api/settings", R"({"webhooks":["http://127.0.0.1:1/scan"]})"},
        {"POST", "/api/notify/test", ""},
        {"POST", "/api/monitor/start", ""},
        {"DELETE", "/api/users/3456789012345678901", ""},
        {"GET", "/api/events", ""},
    };
    auto send = [&](const Call& call, const httplib::Headers& headers) {
        httplib::Client http("127.0.0.1", port());
        const std::string m = call.method;
        httplib::Result res = m == "GET" ? http.Get(call.path, headers)
            : m == "POST"                ? http.Post(call.path, headers, call.body, "application/json")
            : m == "PUT"                 ? http.Put(call.path, headers, call.body, "application/json")
                                         : http.Delete(call.path, headers);
        return res ? res->status : -1;
    };
    for (const httplib::Headers& headers : std::vector<httplib::Headers>{
             {}, {{"Authorization", "Bearer " + std::string(64, 'd')}}, {{"Cookie", "qingtong_session=" + token}}}) {
        for (const Call& call : calls)
            EXPECT_EQ(send(call, headers), 401) << call.method << " " << call.path;
    }
    EXPECT_FALSE(controller->isMonitoring());
    EXPECT_EQ(context.list.rowCount(), 1);
    EXPECT_TRUE(context.notify.webhooks().empty());
    EXPECT_EQ(client().Get("/")->status, 200);
    EXPECT_EQ(client().Get("/api/session")->body, R"({"required":true,"loggedIn":false,"token":true})");

    EXPECT_EQ(send(calls[0], {{"Authorization", "Bearer " + token}}), 200);
    auto login = client().Post("/api/login", R"({"password":")" + token + R"("})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const std::string cookie = login->get_header_value("Set-Cookie");
    const httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    EXPECT_EQ(client().Get("/api/session", session)->body, R"({"required":true,"loggedIn":true,"token":true})");
    EXPECT_EQ(send(calls[4], session), 200);
    EXPECT_TRUE(controller->isMonitoring());
}

} // namespace
} // namespace qingtong
