/*
 * Tests HttpClient's cookie handling against a local TestHttpServer. It covers: cookie mode 1,
 * where Set-Cookie response lines update a text jar read with cookieJar; queries on the cookies of
 * one response; and direct edits of the jar text. Redirect-chain tests check that modes 0, 1 and 2
 * each carry cookies to every hop, and that mode 2's cookies end up in the process-wide
 * net::CookieStore singleton. Because that store is shared, the tests that depend on it clear it
 * before they run and again afterwards. Further tests cover a hand-made Cookie header for one
 * request, the limit of 20 followed redirects, and the store's host and path matching.
 */
#include "httpclient/HttpClient.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/CookieStore.h"
#include "support/TestHttpServer.h"

namespace qingtong {
namespace {

using test::RecordedRequest;
using test::ScriptedResponse;
using test::TestHttpServer;
using test::answer;

// Sends one GET in jar mode to a route that answers with the given header lines.
void exchange(HttpClient& http, TestHttpServer& server, const std::vector<std::string>& headers, bool keep = false)
{
    // Each call points /c at the new header lines. The table test calls this repeatedly on one
    // server and expects each step to see its own lines.
    server.route("/c", answer("b", headers));
    ASSERT_TRUE(http.open("GET", server.url("/c")));
    // The second argument of send is the keep flag. In the table test, keep set to true makes an
    // empty value or a deletion leave the jar unchanged.
    ASSERT_TRUE(http.send({}, keep));
}

TEST(HttpClientJar, SetCookieResponsesUpdateTheJar)
{
    TestHttpServer server;
    struct Step {
        std::vector<std::string> headers;
        bool keep;
        // The jar reads as name=value pairs joined by "; ", in the order the names first arrived.
        std::string jar;   // cookieJar() afterwards
    };
    // Traced: step 1 gives a=1; b=2. Step 2 replaces a in its place, giving a=9; b=2. Step 4,
    // which has no keep flag, then stores the empty value as a=.
    const Step steps[] = {
        {{"Set-Cookie: a=1; path=/; HttpOnly", "Set-Cookie: b=2"}, false, "a=1; b=2"},   // attributes cut off
        {{"set-cookie: a=9; Path=/"}, false, "a=9; b=2"},                                // replaced in place
        {{"Set-Cookie: a=; path=/"}, true, "a=9; b=2"},                                  // kept: empty value ignored
        {{"Set-Cookie: a=; path=/"}, false, "a=; b=2"},                                  // not kept: empty replaces
        {{"Set-Cookie: b=deleted; expires=Thu, 01 Jan 1970"}, true, "a=; b=2"},          // kept: deletion ignored
        {{"Set-Cookie: b=deleted; expires=Thu, 01 Jan 1970"}, false, "a="},              // removed
        {{"Set-Cookie: z=DELETED;"}, false, "a="},                                       // unknown deletion adds nothing
        {{"X-Set-Cookie: q=1;", "Set-Cookie: noequals;"}, false, "a="},                  // neither is a cookie
    };
    HttpClient http;
    // Mode 1 keeps cookies in this instance's jar. All steps share the one client, so the jar
    // builds up from step to step.
    http.setCookieMode(1);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.headers.front());
        exchange(http, server, s.headers, s.keep);
        EXPECT_EQ(http.cookieJar(), s.jar);
    }
}

TEST(HttpClientJar, ResponseCookieQueries)
{
    TestHttpServer server;
    HttpClient http;
    exchange(http, server,
             {"X-Note: Set-Cookie: fake=1;", "Set-Cookie: ab=2; path=/", "Set-Cookie:a=1; path=/", "Set-Cookie: d=deleted;",
              "Set-Cookie: plain=3", "X-Tail: v  "});
    // The result lists the remaining values in arrival order. Note that ab and a are separate
    // names.
    EXPECT_EQ(http.responseSetCookies(), "ab=2; a=1; plain=3");
    EXPECT_EQ(http.responseSetCookie("a"), "1");
    EXPECT_EQ(http.responseSetCookie("ab"), "2");
    EXPECT_EQ(http.responseSetCookie("plain"), "3");
    EXPECT_EQ(http.responseSetCookie("fake"), "");
    // Header names match without regard to case, and the value keeps its trailing blanks.
    EXPECT_EQ(http.responseHeader("x-tail"), "v  ");
    EXPECT_EQ(http.responseHeader("Cookie"), "");   // only inside another header's value
    // A name that holds a line break does not match text that runs across header lines.
    EXPECT_EQ(http.responseHeader("HTTP/1.1 200 OK\r\nX"), "");
}

TEST(HttpClientJar, JarTextOperations)
{
    HttpClient http;
    struct Normalise {
        Text given, stored;
    };
    const Normalise cases[] = {{"a=1", "a=1"}, {"; a=1; b=2; ", "a=1; b=2"}, {"a=1;", "a=1"}, {"", ""}};
    for (const auto& c : cases) {
        // The setter returns the text it was given unchanged, while the getter returns the cleaned
        // form without empty or trailing items.
        EXPECT_EQ(http.cookieJar(c.given), c.given);
        EXPECT_EQ(http.cookieJar(), c.stored) << c.given;
    }

    http.cookieJar("ab=1; a=2");
    EXPECT_EQ(http.jarCookie("a"), "2");
    // The second argument 1 returns the whole name=value pair. Looking up a does not match ab, and
    // an empty name gives an empty string.
    EXPECT_EQ(http.jarCookie("a", 1), "a=2");
    EXPECT_EQ(http.jarCookie("b"), "");
    EXPECT_EQ(http.jarCookie(""), "");

    // Merging replaces a in its place and appends c. The empty item and the valueless x are
    // skipped; the result is true because something was merged.
    EXPECT_TRUE(http.mergeCookies("a=3; c=4;; x"));
    EXPECT_EQ(http.cookieJar(), "ab=1; a=3; c=4");
    // Nothing valid to merge gives false.
    EXPECT_FALSE(http.mergeCookies("novalue; ;"));
    // Removal goes by name only, so the value given for c does not matter. A name that is not in
    // the jar gives false.
    EXPECT_TRUE(http.removeCookies("ab; c=whatever"));
    EXPECT_EQ(http.cookieJar(), "a=3");
    EXPECT_FALSE(http.removeCookies("zz"));
    // In jar mode setCookies merges into the jar, without a request.
    http.setCookieMode();
    EXPECT_EQ(http.cookieMode(), 1);
    EXPECT_TRUE(http.setCookies("n=5"));
    EXPECT_EQ(http.jarCookie("n"), "5");
    http.setCookieMode(7);
    EXPECT_EQ(http.cookieMode(), 0);
    EXPECT_FALSE(http.setCookies("n=6"));   // mode 0 without a request
}

// Splits on "; ", sorts the items and joins them again, so that cookie lists can be compared
// regardless of order. For example "c2=2; c1=1" becomes "c1=1; c2=2", and an empty input stays
// empty.
std::string sorted(const std::string& cookies)
{
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find("; ", at);
        items.push_back(cookies.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? cookies.size() : end + 2;
    }
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& i : items)
        out += (out.empty() ? "" : "; ") + i;
    return out;
}

// A chain of three redirects, each setting a cookie, ending in a page.
class RedirectChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // /hopN answers 302, sets cookie cN=N and points to the next hop, with /hop3 pointing to
        // /end. For example /hop2 sets c2=2 and gives Location /hop3. Every other target gets the
        // page "end".
        server.setHandler([](const RecordedRequest& r) {
            ScriptedResponse res;
            if (r.target == "/hop1" || r.target == "/hop2" || r.target == "/hop3") {
                const char n = r.target.back();
                res.status = 302;
                res.reason = "Found";
                res.headers = {std::string("Set-Cookie: c") + n + "=" + n + "; path=/",
                               n == '3' ? "Location: /end" : std::string("Location: /hop") + char(n + 1)};
            } else {
                res.body = "end";
            }
            return res;
        });
    }
    TestHttpServer server;
};

TEST_F(RedirectChain, EachCookieModeCarriesCookiesAlongTheChain)
{
    // Mode 2 writes into the shared store, so it starts empty here to make the check after the
    // loop meaningful.
    net::CookieStore::instance().clear();
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // The server is shared by all three modes, so requests are counted from this mode's
        // starting offset.
        const std::size_t before = server.requests().size();
        HttpClient http;
        http.setCookieMode(mode);
        ASSERT_TRUE(http.open("POST", server.url("/hop1")));
        ASSERT_TRUE(http.send("x=1"));
        EXPECT_EQ(http.statusCode(), 200);
        EXPECT_EQ(http.responseText(), "end");
        EXPECT_EQ(http.redirectCount(), 0);
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size() - before, 4u);
        // Only the first request is a POST, and it carries no cookies. The three followed hops are
        // bodiless GETs.
        EXPECT_EQ(reqs[before].method, "POST");
        EXPECT_FALSE(reqs[before].hasHeader("Cookie"));
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(reqs[before + i].method, "GET");
            EXPECT_EQ(reqs[before + i].body, "");
        }
        // The automatic cookies of mode 0 come in the transport's own order.
        EXPECT_EQ(sorted(reqs[before + 1].header("Cookie")), "c1=1");
        EXPECT_EQ(sorted(reqs[before + 2].header("Cookie")), "c1=1; c2=2");
        EXPECT_EQ(sorted(reqs[before + 3].header("Cookie")), "c1=1; c2=2; c3=3");
        // Modes 1 and 2 send the cookies in the order they were set, so here the order is checked
        // without sorting.
        if (mode != 0) {
            EXPECT_EQ(reqs[before + 3].header("Cookie"), "c1=1; c2=2; c3=3");
        }
        if (mode == 1) {
            EXPECT_EQ(http.cookieJar(), "c1=1; c2=2; c3=3");
        }
    }
    // Mode 2 cookies outlive the instance, in the store; mode 0 ones do not.
    EXPECT_EQ(net::CookieStore::instance().cookiesFor(server.url("/other")), "c1=1; c2=2; c3=3");
    net::CookieStore::instance().clear();
    // After the store is cleared, a new default-mode client sends no Cookie header, so no cookie
    // from earlier instances reaches it.
    HttpClient fresh;
    ASSERT_TRUE(fresh.open("GET", server.url("/end")));
    ASSERT_TRUE(fresh.send());
    EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));
}

TEST_F(RedirectChain, SwitchedOffRedirectsAreNotFollowedInAnyMode)
{
    for (int mode : {0, 1, 2}) {
        HttpClient http;
        http.setCookieMode(mode);
        // With redirects off, send stops at the first 302, and the raw Location stays readable in
        // every mode.
        http.allowRedirects(false);
        ASSERT_TRUE(http.open("GET", server.url("/hop1")));
        ASSERT_TRUE(http.send());
        EXPECT_EQ(http.statusCode(), 302) << mode;
        EXPECT_EQ(http.redirectLocation(), "/hop2");
    }
}

TEST(HttpClientAutomaticCookies, AHandMadeCookieHeaderReplacesThemForOneRequest)
{
    TestHttpServer server;
    server.route("/set", answer("b", {"Set-Cookie: auto=1; path=/"}));
    server.route("/get", answer("b", {}));
    HttpClient http;
    ASSERT_TRUE(http.open("GET", server.url("/set")));
    ASSERT_TRUE(http.send());
    ASSERT_TRUE(http.open("GET", server.url("/get")));
    // A Cookie header set by hand replaces the automatic ones for this request only; the next
    // request sends auto=1 again.
    ASSERT_TRUE(http.setCookies("mine=2"));
    ASSERT_TRUE(http.send());
    EXPECT_EQ(server.lastRequest().header("Cookie"), "mine=2");
    ASSERT_TRUE(http.open("GET", server.url("/get")));
    ASSERT_TRUE(http.send());
    EXPECT_EQ(server.lastRequest().header("Cookie"), "auto=1");
}

TEST(HttpClientRedirectLimit, TwentyFirstLocationIsNotFollowed)
{
    TestHttpServer server;
    server.setHandler([](const RecordedRequest& r) {
        ScriptedResponse res;
        res.status = 302;
        // /nK answers with Location /n(K+1); substr(2) drops the "/n". For example /n0 points to
        // /n1.
        res.headers = {"Location: /n" + std::to_string(std::stoi(r.target.substr(2)) + 1)};
        return res;
    });
    HttpClient http;
    http.setCookieMode(1);
    // Running the chain twice on one client checks that the count of followed redirects starts
    // again for each send.
    for (int chain = 0; chain < 2; ++chain) {
        const std::size_t before = server.requests().size();
        ASSERT_TRUE(http.open("GET", server.url("/n0")));
        ASSERT_TRUE(http.send());
        // After /n0, twenty hops are followed up to /n20. The twenty-first Location, /n21, is left
        // unfollowed and stays readable.
        EXPECT_EQ(server.requests().size() - before, 21u);   // the first request and 20 hops
        EXPECT_EQ(server.lastRequest().target, "/n20");
        EXPECT_EQ(http.redirectLocation(), "/n21");
        EXPECT_EQ(http.redirectCount(), 0);
    }
}

TEST(CookieStore, HostAndPathMatching)
{
    auto& store = net::CookieStore::instance();
    store.clear();
    // Scheme and host match without regard to case. A cookie set at /app/page is kept for /app,
    // and one set at /x is kept for /, as the cases below show.
    EXPECT_TRUE(store.setCookie("http://Example.test/app/page", "a", "1"));
    EXPECT_TRUE(store.setCookie("https://example.test/x", "b", "2"));
    EXPECT_TRUE(store.setCookie("http://example.test/app/page2", "a", "3"));   // same host, path, name: replaced
    // A name containing ";" is refused, and so is a URL without a scheme.
    EXPECT_FALSE(store.setCookie("http://example.test/", "bad;name", "1"));
    EXPECT_FALSE(store.setCookie("no-scheme", "a", "1"));
    struct Case {
        std::string url, cookies;
    };
    const Case cases[] = {
        {"http://example.test/app/other?q=1", "a=3; b=2"},   // longer path first
        {"http://example.test:8080/app", "a=3; b=2"},        // the port plays no part
        {"http://example.test/application", "b=2"},          // /app is no prefix of /application
        {"http://example.test/", "b=2"},
        {"http://sub.example.test/app/x", ""},               // host-only cookies
        {"http://other.test/app/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.cookiesFor(c.url), c.cookies) << c.url;
    // Clears the shared store so that no cookies leak into later tests.
    store.clear();
}

} // namespace
} // namespace qingtong
