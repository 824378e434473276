/*
 * Runs a loopback HTTPS server on its own thread that imitates the web service's endpoints for
 * tests. Each request is recorded and then routed by its exact path to one of four JSON answers,
 * or otherwise treated as a short-link code that redirects or returns 404. Answers are built from
 * the users, share codes, short links and stream addresses the test registers. Tests can also
 * inject per-endpoint failures, impose a rate-blocking rule and stall answers, and all of this
 * state lives in Impl behind one mutex that the setters and the request handler share. stop()
 * raises a flag and wakes every wait before stopping the server, so slow or trickling answers end
 * promptly.
 */
#include "support/FakeService.h"

#include <algorithm>
#include <deque>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "support/TestCert.h"

namespace qingtong::test {
namespace {

// These are compared against the request path without its query, and any other path is handled as
// a short-link code.
constexpr const char* kLiveStatusPath = "/webcast/distribution/check_user_live_status/";
constexpr const char* kRoomInfoPath = "/webcast/room/reflow/info/";
constexpr const char* kUserInfoPath = "/web/api/v2/user/info/";
constexpr const char* kShareCodePath = "/aweme/v2/platform/share/command/trans/";

// Lowercases ASCII letters only, leaving other bytes, UTF-8 included, untouched; it is used for
// header names and the ini section header.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// JSON string literal of UTF-8 text; non-ASCII bytes pass through as the service sends them.
std::string quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// A numeric id as the service sends it: an unquoted number; 0 when the id is not numeric.
std::string number(const std::string& s)
{
    // Only ASCII digits pass, so the text can go into JSON unquoted: "12345" stays 12345, while
    // "", "-1" or "abc" give 0. The length is not limited.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "0";
    return s;
}

// Value of `key` in a form or query text (no decoding: ids are sent as they are).
std::string formValue(const std::string& text, const std::string& key)
{
    // Splits on '&' and returns the first item that starts with key followed by '='. For example,
    // "a=1&room_id=42" with room_id gives "42". An absent key, or a bare "room_id" without '=',
    // gives an empty string.
    size_t pos = 0;
    // The <= lets a trailing empty item be examined; after the last item, pos = end + 1 passes the
    // size and ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(pos, end - pos);
        if (item.compare(0, key.size() + 1, key + "=") == 0)
            return item.substr(key.size() + 1);
        pos = end + 1;
    }
    return {};
}

// ShortLink is the catch-all, so every unlisted path, /stream/ included, classifies as ShortLink.
FakeService::Endpoint classify(const std::string& path)
{
    using E = FakeService::Endpoint;
    if (path == kLiveStatusPath)
        return E::LiveStatus;
    if (path == kRoomInfoPath)
        return E::RoomInfo;
    if (path == kUserInfoPath)
        return E::UserInfo;
    if (path == kShareCodePath)
        return E::ShareCode;
    return E::ShortLink;
}

struct FailureSlot {
    FakeService::Failure failure = FakeService::Failure::None;
    // Each request that takes the slot counts this down, and the slot is erased at zero; a
    // negative count is never touched, so the slot stays until setFailure clears it.
    int remaining = 0;   // -1: until cleared
    std::string rawBody;
};

} // namespace

// Does a case-insensitive linear scan and returns the first match; an absent header and an empty
// value both give "", which hasHeader tells apart.
std::string FakeService::Request::header(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted)
            return value;
    return {};
}

bool FakeService::Request::hasHeader(const std::string& name) const
{
    const std::string wanted = lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& kv) { return lower(kv.first) == wanted; });
}

// All fields from mutex down are shared between the server thread and the test thread and are
// touched only with mutex held. server, thread and port are set in the constructor before serving
// starts.
struct FakeService::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    // stop() notifies this after setting stopping, which cuts short the Slow wait and the Trickle
    // pauses.
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<User> users;
    std::map<std::string, std::string> shareCodes;   // code -> schema
    std::map<std::string, std::string> shortLinks;   // code -> Location
    std::map<std::string, std::string> streamUrls;   // room id -> address
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> qualities;  // room id -> name, address
    std::map<Endpoint, FailureSlot> failures;
    // This is how long a Slow failure holds its answer back.
    std::chrono::milliseconds slowDelay{3000};
    // The blocking rule, and the API requests within its window.
    int blockMax = 0;
    std::chrono::milliseconds blockWindow{0};
    std::chrono::milliseconds blockFor{0};
    // Holds the times of counted API requests, oldest first, trimmed to the window on each
    // request.
    std::deque<std::chrono::steady_clock::time_point> recentApi;
    std::chrono::steady_clock::time_point blockedUntil{};
    // blockSpells counts spells begun, while blockedCount counts every refused request, both those
    // that start a spell and those refused during one.
    int blockSpells = 0;
    int blockedCount = 0;
    std::vector<Request> log;
    bool keepRequests = true;
    std::function<void(const Request&)> observer;

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // Returns the first user, in insertion order, whose uid or sec_uid matches.
    const User* userBy(const std::string& key) const  // uid or sec_uid; lock held
    {
        if (key.empty())
            return nullptr;
        for (const User& u : users)
            if (u.uid == key || u.secUid == key)
                return &u;
        return nullptr;
    }
    const User* ownerOf(const std::string& roomId) const  // lock held
    {
        if (roomId.empty())
            return nullptr;
        for (const User& u : users)
            if (u.roomId == roomId)
                return &u;
        return nullptr;
    }
    std::string streamUrl(const std::string& roomId) const  // lock held
    {
        auto it = streamUrls.find(roomId);
        if (it != streamUrls.end())
            return it->second;
        // The default address points at this server's /stream/ path, which handle always answers
        // with 404.
        return "https://" + host() + "/stream/" + roomId + ".flv";
    }

    // Counts an API request against the blocking rule; true when it is to be refused (lock held).
    bool blocked(Endpoint endpoint)
    {
        // A non-positive maximum disables the rule; short-link requests are never counted.
        if (blockMax <= 0 || endpoint == Endpoint::ShortLink || endpoint == Endpoint::Any)
            return false;
        const auto now = std::chrono::steady_clock::now();
        // During a spell a request is refused without entering the window, so it does not extend
        // the spell.
        if (now < blockedUntil) {
            ++blockedCount;
            return true;
        }
        // For example, with a maximum of 3 and a 1000 ms window, the fourth request within a
        // second makes the size 4. It is then refused and starts a spell of blockFor. The window
        // is cleared, so counting starts from zero once the spell ends.
        recentApi.push_back(now);
        // Only entries strictly older than the window are dropped; a request exactly one window
        // old still counts.
        while (!recentApi.empty() && now - recentApi.front() > blockWindow)
            recentApi.pop_front();
        if (static_cast<int>(recentApi.size()) <= blockMax)
            return false;
        blockedUntil = now + blockFor;
        recentApi.clear();
        ++blockSpells;
        ++blockedCount;
        return true;
    }

    // Takes the failure for one request of `endpoint` (lock held).
    FailureSlot takeFailure(Endpoint endpoint)
    {
        // A slot for the endpoint itself wins, and the Any slot is consumed only when the endpoint
        // has none.
        for (Endpoint e : {endpoint, Endpoint::Any}) {
            auto it = failures.find(e);
            if (it == failures.end() || it->second.failure == Failure::None)
                continue;
            // The slot is copied before the count-down, so the raw body survives the slot being
            // erased.
            FailureSlot slot = it->second;
            // With a count of 2, the first request leaves 1 and the second reaches 0 and erases
            // the slot, so a third gets a normal answer.
            if (it->second.remaining > 0 && --it->second.remaining == 0)
                failures.erase(it);
            return slot;
        }
        return {};
    }

    // Normal answers ------------------------------------------------------------
    std::string liveStatusAnswer(const std::string& body, int statusCode) const
    {
        // The whole raw value is looked up as one id, so a list such as "1,2" matches nobody and
        // gives an empty data array.
        const std::string uid = formValue(body, "user_ids");
        const User* u = userBy(uid);
        std::string data = "[]";
        if (u) {
            // A room id is reported only while the user is live; otherwise both the number and the
            // string form are 0.
            const std::string room = u->live ? number(u->roomId) : "0";
            data = "[{\"user_id\":" + number(u->uid) + ",\"user_live\":[{\"live_status\":"
                   + (u->live ? "1" : "0") + ",\"room_id\":" + room + ",\"room_id_str\":"
                   + quote(u->live ? u->roomId : "0") + ",\"user_id\":" + number(u->uid) + "}]}]";
        }
        // statusCode is 0 for a normal answer and 8 when a StatusCode failure was taken.
        return "{\"data\":" + data + ",\"extra\":{\"now\":1700000000000},\"status_code\":"
               + std::to_string(statusCode) + "}";
    }

    std::string roomInfoAnswer(const std::string& roomId, int statusCode) const
    {
        const User* u = ownerOf(roomId);
        // The room is found through its owner. An unknown room answers with the injected code when
        // one is set, and 30003 otherwise.
        if (!u)
            return "{\"data\":{\"prompts\":\"room not found\"},\"status_code\":"
                   + std::to_string(statusCode ? statusCode : 30003) + "}";
        std::string room = "{\"id\":" + number(roomId) + ",\"id_str\":" + quote(roomId)
                           + ",\"status\":" + (u->live ? "2" : "4") + ",\"title\":" + quote(u->nickname);
        if (u->live) {
            const std::string url = streamUrl(roomId);
            auto q = qualities.find(roomId);
            // Without registered qualities, a single FULL_HD1 entry carries the same address as
            // rtmp_pull_url.
            if (q == qualities.end()) {
                room += ",\"stream_url\":{\"rtmp_pull_url\":" + quote(url) + ",\"flv_pull_url\":{\"FULL_HD1\":"
                        + quote(url) + "}}";
            } else {
                // As the service has it: the original picture only inside a JSON text.
                std::string flv;
                std::string origin;
                // For example, {("HD1","a"),("origin","b")} gives flv_pull_url {"HD1":"a"} and a
                // stream_data string whose own text is JSON naming "b". A later origin entry
                // overwrites an earlier one, and an empty list gives an empty flv_pull_url.
                for (const auto& [name, address] : q->second) {
                    if (name == "origin")
                        origin = "{\"data\":{\"origin\":{\"main\":{\"flv\":" + quote(address) + ",\"hls\":\"\"}}}}";
                    else
                        flv += (flv.empty() ? "" : ",") + quote(name) + ":" + quote(address);
                }
                // The stream_url object is left open here so the optional live_core_sdk_data goes
                // inside it; it is closed just below.
                room += ",\"stream_url\":{\"rtmp_pull_url\":" + quote(url) + ",\"flv_pull_url\":{" + flv + "}";
                if (!origin.empty())
                    room += ",\"live_core_sdk_data\":{\"pull_data\":{\"stream_data\":" + quote(origin) + "}}";
                room += "}";
            }
        }
        // The final "}}" closes owner and then the room object.
        room += ",\"owner\":{\"id\":" + number(u->uid) + ",\"id_str\":" + quote(u->uid) + ",\"nickname\":"
                + quote(u->nickname) + ",\"display_id\":" + quote(u->uniqueId) + ",\"short_id\":"
                + number(u->shortId) + ",\"sec_uid\":" + quote(u->secUid) + "}}";
        return "{\"data\":{\"room\":" + room + "},\"extra\":{\"now\":1700000000000},\"status_code\":"
               + std::to_string(statusCode) + "}";
    }

    std::string userInfoAnswer(const std::string& secUid, int statusCode) const
    {
        // userBy also matches uid, so the second test demands the exact sec_uid, and a uid in the
        // query gets the not-found answer.
        const User* u = secUid.empty() ? nullptr : userBy(secUid);
        if (!u || u->secUid != secUid)
            return "{\"status_code\":" + std::to_string(statusCode ? statusCode : 2053)
                   + ",\"status_msg\":\"user not found\"}";
        // Unlike the live-status answer, the ids here are quoted strings, while room_id is a bare
        // number that is 0 when the user is not live.
        return "{\"extra\":{\"now\":1700000000000},\"status_code\":" + std::to_string(statusCode)
               + ",\"user_info\":{\"uid\":" + quote(u->uid) + ",\"short_id\":" + quote(u->shortId)
               + ",\"nickname\":" + quote(u->nickname) + ",\"unique_id\":" + quote(u->uniqueId)
               + ",\"sec_uid\":" + quote(u->secUid) + ",\"room_id\":" + (u->live ? number(u->roomId) : "0")
               + ",\"signature\":\"\"}}";
    }

    std::string shareCodeAnswer(const std::string& code, int statusCode) const
    {
        // The code must match exactly; an unknown one answers with the injected code when set, and
        // 4 otherwise.
        auto it = shareCodes.find(code);
        if (it == shareCodes.end())
            return "{\"status_code\":" + std::to_string(statusCode ? statusCode : 4)
                   + ",\"status_msg\":\"invalid command\"}";
        return "{\"schema\":" + quote(it->second) + ",\"status_code\":" + std::to_string(statusCode) + "}";
    }

    // Cuts the connection with a TCP reset: the socket under the TLS session is made to
    // linger 0 and swapped for an unconnected one, which closes the real one at once. The
    // server then writes its answer into the unconnected socket, which fails harmlessly.
    static void resetConnection(const httplib::Request& req)
    {
        // Without a TLS session nothing is cut, and the caller's 500 goes out as a normal answer.
        if (!req.ssl)
            return;
        const int fd = SSL_get_fd(req.ssl);
        if (fd < 0)
            return;
        // Linger on with a zero timeout makes the closing of the descriptor send a reset instead
        // of an orderly close.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        // dup2 closes the connected socket and reuses its descriptor number, so the SSL object
        // keeps a valid but unconnected descriptor.
        const int dummy = ::socket(AF_INET, SOCK_STREAM, 0);
        if (dummy < 0) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        ::dup2(dummy, fd);
        ::close(dummy);
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        // The record is built before any lock is taken, so the observer sees exactly what gets
        // logged.
        Request rec;
        rec.method = req.method;
        rec.path = req.path;
        // The query is taken raw from the target, without URL decoding, which is also how
        // formValue reads ids from it.
        const size_t q = req.target.find('?');
        rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        rec.body = req.body;
        for (const auto& [k, v] : req.headers)
            rec.headers.emplace(k, v);
        rec.endpoint = classify(req.path);

        // The observer is copied under the lock and called outside it, so it can call FakeService
        // setters, which take the same mutex, without deadlock.
        std::function<void(const Request&)> observe;
        {
            std::lock_guard lock(mutex);
            observe = observer;
        }
        if (observe)
            observe(rec);

        FailureSlot failure;
        std::string body;
        std::string location;
        int status = 200;
        {
            std::lock_guard lock(mutex);
            // The request is logged before any refusal, so /stream/, blocked and failed requests
            // all appear in requests().
            if (keepRequests)
                log.push_back(rec);
            // /stream/ paths always get 404; they are never blocked and never consume a failure.
            if (rec.path.rfind("/stream/", 0) == 0) {
                res.status = 404;
                res.set_content("no stream here", "text/plain");
                return;
            }
            // The 444 goes out with an empty body, and no failure slot is consumed while blocking
            // lasts.
            if (blocked(rec.endpoint)) {
                res.status = 444;
                return;
            }
            failure = takeFailure(rec.endpoint);
            // A StatusCode failure changes only status_code inside the JSON; HTTP status stays
            // 200.
            const int code = failure.failure == Failure::StatusCode ? 8 : 0;
            switch (rec.endpoint) {
            case Endpoint::LiveStatus:
                body = liveStatusAnswer(rec.body, code);
                break;
            case Endpoint::RoomInfo:
                body = roomInfoAnswer(formValue(rec.query, "room_id"), code);
                break;
            case Endpoint::UserInfo:
                body = userInfoAnswer(formValue(rec.query, "sec_uid"), code);
                break;
            case Endpoint::ShareCode:
                // Unlike the other endpoints, the command comes through httplib's parsed, decoded
                // parameters.
                body = shareCodeAnswer(req.has_param("command") ? req.get_param_value("command") : "", code);
                break;
            case Endpoint::ShortLink:
            // The key is the path without its leading and trailing slashes, e.g. "/abc/" gives
            // "abc", which matches the form shortLinkUrl produces.
            case Endpoint::Any: {
                std::string key = rec.path;
                key.erase(0, key.find_first_not_of('/'));
                while (!key.empty() && key.back() == '/')
                    key.pop_back();
                auto it = shortLinks.find(key);
                if (it == shortLinks.end()) {
                    status = 404;
                    body = "<html><body>404 Not Found</body></html>";
                } else {
                    status = 302;
                    location = it->second;
                    body = "<a href=\"" + location + "\">Found</a>.";
                }
                break;
            }
            }
        }

        // The normal answer was built first, and the failure now replaces or reshapes it outside
        // the lock.
        switch (failure.failure) {
        case Failure::None:
        case Failure::StatusCode:
            break;
        case Failure::NotJson:
            body = "this is not JSON {\"status_code\":0";
            break;
        case Failure::HtmlError:
            res.status = 502;
            res.set_content("<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
                            "</body></html>",
                            "text/html");
            return;
        // The status and content type stay those of the normal answer, but the body is empty.
        case Failure::Empty:
            body.clear();
            break;
        case Failure::Raw:
            body = failure.rawBody;
            break;
        // The normal answer is held back for slowDelay; wait_for releases the mutex meanwhile, so
        // other requests go on, and stop() ends the wait early.
        case Failure::Slow: {
            std::unique_lock lock(mutex);
            stopped.wait_for(lock, slowDelay, [this] { return stopping; });
            break;
        }
        case Failure::Reset:
            // The 500 is written into the unconnected socket, so the client sees only the reset.
            resetConnection(req);
            res.status = 500;
            return;
        // Sends one byte per call and pauses one second before each byte after the first, so a
        // 60-byte body takes about 59 seconds. Returning false once stopping is set aborts the
        // transfer.
        case Failure::Trickle: {
            res.status = status;
            res.set_content_provider(body.size(), status == 200 ? "application/json" : "text/html",
                                     [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             std::unique_lock lock(mutex);
                                             if (stopped.wait_for(lock, std::chrono::seconds(1),
                                                                  [this] { return stopping; }))
                                                 return false;
                                         }
                                         return sink.write(body.data() + offset, 1);
                                     });
            return;
        }
        case Failure::Huge: {
            // The chunked answer has no length. It sends a JSON head whose string is never closed,
            // then 64 KiB of 'x' per call until more than 1 GiB is out (about 16384 chunks). After
            // that it finishes, unless stop() ends it first.
            res.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'x');
                {
                    std::lock_guard lock(mutex);
                    if (stopping)
                        return false;
                }
                static const std::string head = "{\"status_code\":0,\"pad\":\"";
                if (offset == 0)
                    return sink.write(head.data(), head.size());
                if (offset > (std::size_t(1) << 30)) {
                    sink.done();
                    return true;
                }
                return sink.write(chunk.data(), chunk.size());
            });
            return;
        }
        case Failure::Truncated: {
            // Announces a length 100 bytes over the full body, sends only its first half and then
            // returns false so the body ends short. For example, a 40-byte body announces 140 and
            // sends 20; an empty half sends nothing.
            const std::string part = body.substr(0, body.size() / 2);
            const size_t announced = body.size() + 100;
            res.set_content_provider(announced, "application/json",
                                     [part](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0 && !part.empty())
                                             sink.write(part.data(), part.size());
                                         return offset == 0 && !part.empty() ? true : false;
                                     });
            return;
        }
        }

        // This is the normal path: a 302 carries its Location header, 200 is JSON and every other
        // status is HTML.
        res.status = status;
        if (!location.empty())
            res.set_header("Location", location);
        if (status == 200)
            res.set_content(body, "application/json; charset=utf-8");
        else
            res.set_content(body, "text/html; charset=utf-8");
    }
};

FakeService::FakeService(int port)
    : m_impl(std::make_unique<Impl>())
{
    // SIGPIPE is ignored process-wide, so writing to a connection the client already closed yields
    // an error instead of ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const TestCert& cert = testCert();
    m_impl->server = std::make_unique<httplib::SSLServer>(cert.certPath.c_str(), cert.keyPath.c_str());
    // With an unusable certificate or a failed bind, the constructor returns with port 0, so
    // running() reports false and no thread is started.
    if (!m_impl->server->is_valid())
        return;
    // One request per connection ("Connection: close"), so stop() never waits for a
    // client's idle pooled connection to time out. The wait for a connection's first
    // request stays generous: slow (sanitizer) clients must not lose it.
    m_impl->server->set_keep_alive_max_count(1);
    m_impl->server->set_keep_alive_timeout(5);
    m_impl->server->set_read_timeout(5);
    // The raw Impl pointer stays valid because the destructor's stop() joins the server thread
    // before m_impl is destroyed.
    auto handler = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    // Every path and method reaches the one handler, and classify does the routing.
    m_impl->server->Get(".*", handler);
    m_impl->server->Post(".*", handler);
    m_impl->server->Put(".*", handler);
    m_impl->server->Delete(".*", handler);
    m_impl->server->Options(".*", handler);
    // A requested port that cannot be bound gives 0, while a port of 0 or below takes any free
    // loopback port.
    if (port > 0)
        m_impl->port = m_impl->server->bind_to_port("127.0.0.1", port) ? port : 0;
    else
        m_impl->port = m_impl->server->bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0) {
        m_impl->port = 0;
        return;
    }
    // listen_after_bind blocks on this thread until stop(). The wait below lasts at most 500 × 2
    // ms, about one second, and the constructor returns even if the loop is not running by then.
    m_impl->thread = std::thread([s = m_impl->server.get()] { s->listen_after_bind(); });
    // The socket listens already; wait until the accept loop runs so stop() can end it.
    for (int i = 0; i < 500 && !m_impl->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeService::~FakeService()
{
    stop();
}

// A second call, such as the destructor's after an explicit stop(), finds the thread already
// joined.
void FakeService::stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        // The flag is set under the lock before notifying, so a waiter cannot miss it between
        // checking its predicate and sleeping.
        m_impl->stopping = true;
    }
    m_impl->stopped.notify_all();
    if (m_impl->server)
        m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool FakeService::running() const
{
    // This reports whether binding succeeded, and it stays true after stop().
    return m_impl->port > 0;
}

int FakeService::port() const
{
    return m_impl->port;
}

std::string FakeService::host() const
{
    return m_impl->host();
}

std::string FakeService::webDomainHost() const
{
    // Same port as host(), but named localhost, so web-domain URLs carry a different host name for
    // the same server.
    return "localhost:" + std::to_string(m_impl->port);
}

ServiceConfig FakeService::config() const
{
    // Every API and link host points at this server, the document, picture and page hosts are
    // emptied, and strict TLS checking is off.
    ServiceConfig c;
    c.webcastHost = host();
    c.shortLinkHost = host();
    c.webDomain = webDomainHost();
    c.webApiHost = host();
    c.appApiHost = host();
    c.promoDocument.clear();
    c.pictureHost.clear();
    c.browserPage.clear();
    c.strictTls = false;
    return c;
}

std::string FakeService::serviceIniSection() const
{
    const ServiceConfig c = config();
    // Mirrors config(), with the emptied values written as blank keys; every line ends in "\n" and
    // the caller converts line endings.
    std::string s = "[service]\n";
    s += "webcastHost=" + c.webcastHost + "\n";
    s += "shortLinkHost=" + c.shortLinkHost + "\n";
    s += "webDomain=" + c.webDomain + "\n";
    s += "webApiHost=" + c.webApiHost + "\n";
    s += "appApiHost=" + c.appApiHost + "\n";
    s += "promoDocument=\n";
    s += "pictureHost=\n";
    s += "browserPage=\n";
    return s;
}

bool FakeService::writeServiceConfig(const std::string& runDirectory) const
{
    const std::string path = runDirectory + "/Config.ini";
    std::string old;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            old = ss.str();
        }
    }
    // CRLF is used when the file is absent or empty, or when it already contains any CRLF;
    // otherwise LF.
    const bool crlf = old.empty() || old.find("\r\n") != std::string::npos;
    // Keep every line outside an existing [service] section, and the keys of the section that
    // name no host (the pace of the queries, for one).
    const std::string section0 = serviceIniSection();
    std::string kept;
    std::string keptService;
    bool inService = false;
    std::istringstream lines(old);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string t = line;
        t.erase(0, t.find_first_not_of(" \t"));
        if (!t.empty() && t.front() == '[')
            inService = lower(t).rfind("[service]", 0) == 0;
        if (!inService) {
            // Lines outside the section are kept as written, re-ended in the chosen style.
            kept += line + (crlf ? "\r\n" : "\n");
        } else if (const std::size_t eq = t.find('='); eq != std::string::npos && t.front() != '[') {
            const std::string key = t.substr(0, eq);
            if (section0.find("\n" + key + "=") == std::string::npos)
                keptService += line + "\n";
        }
    }
    // The rebuilt section always goes at the end of the file, even when the old one sat in the
    // middle.
    std::string section = section0 + keptService;
    if (crlf) {
        std::string withCr;
        for (char c : section)
            withCr += c == '\n' ? std::string("\r\n") : std::string(1, c);
        section = withCr;
    }
    // The file is truncated, and a failure to open or write shows as false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kept << section;
    return static_cast<bool>(out);
}

std::string FakeService::refusedHost()
{
    // A free loopback port is found by binding port 0 and reading the assigned number. Port 1 is
    // the fallback when the socket or bind fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 1;  // never listened on by anybody unprivileged
    if (fd >= 0) {
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);  // bound, never listened: the port refuses connections
    }
    return "127.0.0.1:" + std::to_string(port);
}

void FakeService::addUser(const User& user)
{
    std::lock_guard lock(m_impl->mutex);
    // Users are keyed by sec_uid: a match is replaced whole in place, and otherwise the user is
    // appended.
    for (User& u : m_impl->users) {
        if (u.secUid == user.secUid) {
            u = user;
            return;
        }
    }
    m_impl->users.push_back(user);
}

bool FakeService::setLive(const std::string& uidOrSecUid, bool live, const std::string& roomId)
{
    std::lock_guard lock(m_impl->mutex);
    // Only the first user matching by uid or sec_uid is changed. An empty roomId keeps the
    // existing room, and an unknown user gives false.
    for (User& u : m_impl->users) {
        if (u.uid == uidOrSecUid || u.secUid == uidOrSecUid) {
            u.live = live;
            if (!roomId.empty())
                u.roomId = roomId;
            return true;
        }
    }
    return false;
}

void FakeService::setStreamQualities(const std::string& roomId,
                                     const std::vector<std::pair<std::string, std::string>>& qualities)
{
    std::lock_guard lock(m_impl->mutex);
    // Replaces the room's whole list; an empty list still counts as set and gives an empty
    // flv_pull_url.
    m_impl->qualities[roomId] = qualities;
}

void FakeService::setStreamUrl(const std::string& roomId, const std::string& url)
{
    std::lock_guard lock(m_impl->mutex);
    // Overrides the default /stream/ address, used both as rtmp_pull_url and, without qualities,
    // as FULL_HD1.
    m_impl->streamUrls[roomId] = url;
}

void FakeService::addShareCode(const std::string& code, const std::string& schema)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->shareCodes[code] = schema;
}

void FakeService::addUserShareCode(const std::string& code, const std::string& secUid)
{
    // The sec_uid is appended raw as the schema's last parameter.
    addShareCode(code, "snssdk1128://user/profile/0?refer=web&gd_label=click_wap_profile_bottom"
                       "&type=need_follow&needlaunchlog=1&sec_uid="
                           + secUid);
}

void FakeService::addRoomShareCode(const std::string& code, const std::string& roomId, const std::string& secUid)
{
    addShareCode(code, "snssdk1128://live?room_id=" + roomId + "&from=webview&u_code=0&sec_uid=" + secUid);
}

void FakeService::addShortLink(const std::string& code, const std::string& location)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->shortLinks[code] = location;
}

void FakeService::addUserShortLink(const std::string& code, const std::string& secUid)
{
    // The Location points back at this server, so following it reaches the short-link lookup with
    // key "share/user/<sec_uid>" and gets 404 unless that key was registered.
    addShortLink(code, "https://" + host() + "/share/user/" + secUid
                           + "?did=MS4wLjABAAAA&iid=MS4wLjABAAAA&with_sec_did=1&u_code=0&from_ssr=1");
}

void FakeService::addRoomShortLink(const std::string& code, const std::string& roomId)
{
    // As with user links, following this Location gets 404 here unless "webcast/reflow/<room>" is
    // registered as a short link.
    addShortLink(code, "https://" + host() + "/webcast/reflow/" + roomId
                           + "?u_code=0&did=MS4wLjABAAAA&iid=MS4wLjABAAAA&with_sec_did=1");
}

std::string FakeService::shortLinkUrl(const std::string& code) const
{
    // handle strips the slashes, so this URL resolves to code itself.
    return "https://" + host() + "/" + code + "/";
}

std::string FakeService::webLinkUrl(const std::string& secUid) const
{
    return "https://" + webDomainHost() + "/user/" + secUid;
}

void FakeService::setFailure(Endpoint endpoint, Failure failure, int count)
{
    std::lock_guard lock(m_impl->mutex);
    // None or a zero count removes the slot, and a negative count keeps it until cleared.
    if (failure == Failure::None || count == 0) {
        m_impl->failures.erase(endpoint);
        return;
    }
    FailureSlot& slot = m_impl->failures[endpoint];
    slot.failure = failure;
    slot.remaining = count;
}

void FakeService::setRawAnswer(Endpoint endpoint, const std::string& body, int count)
{
    std::lock_guard lock(m_impl->mutex);
    // The body is returned verbatim, with the status and content type of the normal answer, for
    // count requests.
    FailureSlot& slot = m_impl->failures[endpoint];
    slot.failure = Failure::Raw;
    slot.remaining = count;
    slot.rawBody = body;
}

void FakeService::setSlowDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->slowDelay = delay;
}

std::vector<FakeService::Request> FakeService::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

std::vector<FakeService::Request> FakeService::requests(Endpoint endpoint) const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<Request> out;
    // Any returns the whole log, in arrival order.
    for (const Request& r : m_impl->log)
        if (endpoint == Endpoint::Any || r.endpoint == endpoint)
            out.push_back(r);
    return out;
}

void FakeService::setBlockingRule(int maxRequests, std::chrono::milliseconds window, std::chrono::milliseconds blockFor)
{
    std::lock_guard lock(m_impl->mutex);
    // A maximum of 0 or below disables the rule. The window and any current spell are reset, but
    // blockingSpells and blockedAnswers keep counting.
    m_impl->blockMax = maxRequests;
    m_impl->blockWindow = window;
    m_impl->blockFor = blockFor;
    m_impl->recentApi.clear();
    m_impl->blockedUntil = {};
}

int FakeService::blockingSpells() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->blockSpells;
}

int FakeService::blockedAnswers() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->blockedCount;
}

void FakeService::setRequestObserver(std::function<void(const Request&)> observer)
{
    std::lock_guard lock(m_impl->mutex);
    // The observer runs on the server thread for every request, before it is logged and without
    // the mutex held.
    m_impl->observer = std::move(observer);
}

void FakeService::setKeepRequests(bool keep)
{
    std::lock_guard lock(m_impl->mutex);
    // Turning this off stops new entries only, and the entries already logged stay.
    m_impl->keepRequests = keep;
}

void FakeService::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->log.clear();
}

} // namespace qingtong::test
