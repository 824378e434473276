/*
 * Runs one HTTP exchange of a connection through libcurl's multi interface, on the calling thread.
 * send resets the per-exchange state, takes a transfer from the session, sets up its easy handle
 * from the layered options, headers and body, adds it to the multi handle and drives it until the
 * final header block is in. libcurl calls back through the static trampolines into onHeader, which
 * splits the header blocks and keeps only the final one, onBody, which buffers body pieces and
 * pauses the transfer when too much waits unread, onProgress and onConnected. queryDataAvailable
 * and readData resume and drive the transfer again whenever the buffer is empty; drive checks
 * cancellation, the whole-exchange deadline and the idle time-outs between polls.
 */
#include "platform/net/HttpRequest.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <curl/curl.h>

#include "platform/httpText.h"
#include "platform/net/CancelScope.h"
#include "platform/net/TransferPool.h"

namespace qingtong::net {

namespace {

// Counts every header line of every block in one send, interim and redirect blocks included.
constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;   // a header block beyond this is hostile
// Checked before a piece is added, so the buffer can hold this much plus one piece.
constexpr std::size_t kBodyBufferLimit = 1024 * 1024;  // the transfer pauses above this until read
// The body of a response that is passed over (a redirect being followed) is read and thrown
// away; beyond this much it is hostile, and the exchange fails rather than read on forever.
constexpr std::int64_t kMaxPassedOverBody = 1024 * 1024;

// The header of that name (letter case ignored), or end().
template <typename Headers>
auto findHeader(Headers& headers, std::string_view name)
{
    // The first match; a template so that const and non-const lists both give their own iterator
    // type.
    return std::find_if(headers.begin(), headers.end(),
                        [&](const auto& h) { return equalsIgnoringAsciiCase(h.first, name); });
}

// Leading spaces and tabs go; at the end CR and LF go as well.
std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The object path as it goes on the request line: the fragment never leaves the client, and
// bytes that may not stand in a request line are percent-encoded.
std::string encodePath(const std::string& path)
{
    // Cut at the first "#"; bytes 0x21 to 0x7E are kept, "%" included, so existing escapes pass
    // through, while spaces, control bytes and bytes from 0x80 up are encoded. "/a b#x" gives
    // "/a%20b" and "q?x" gives "/q?x".
    std::string out = percentEncode(std::string_view(path).substr(0, path.find('#')),
                                    [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    if (out.empty() || out.front() != '/')
        out.insert(out.begin(), '/');
    return out;
}

// "no complete answer within 15 s" (or "1.5 s" for a deadline in parts of a second).
std::string deadlineText(std::chrono::milliseconds wholeExchange)
{
    // Adding 1000 keeps the fraction's leading zeros: 1050 ms gives "1" and "050", trimmed to
    // "05", so "1.05 s"; 1500 ms gives "1.5 s" and 15000 ms gives "15 s".
    const long long ms = wholeExchange.count();
    std::string seconds = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        seconds += "." + fraction;
    }
    return "no complete answer within " + seconds + " s";
}

// The Content-Length of a header block (CR LF lines); 0 when it announces none.
std::size_t announcedLength(std::string_view block)
{
    // The last Content-Length line wins, because each one starts again from 0. A non-digit
    // anywhere in its value makes the whole result 0, and an empty value counts as 0.
    // "Content-Length: 12ab" gives 0.
    std::size_t length = 0;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
        if (!startsWithIgnoringAsciiCase(line, "content-length:"))
            continue;
        length = 0;
        // 15 is the length of "content-length:".
        for (const char c : trimSpaces(line.substr(15))) {
            if (c < '0' || c > '9')
                return 0;
            // Beyond this, length * 10 + 9 would overflow, so the result saturates and still
            // counts as larger than any ceiling.
            if (length > (std::numeric_limits<std::size_t>::max() - 9) / 10)
                return std::numeric_limits<std::size_t>::max();
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
    }
    return length;
}

// An IPv6 literal gets brackets so its port can follow: "::1" becomes "[::1]". An empty host has
// no ":", so front() is never read.
std::string hostForUrl(const std::string& host)
{
    if (host.find(':') != std::string::npos && host.front() != '[')
        return "[" + host + "]";
    return host;
}

// The proxy server to use for a request of the given scheme from a proxy list:
// "host:port", "scheme://host:port", entries separated by ";" or blanks, or per-scheme
// entries "http=host:port;https=host:port".
std::string pickProxy(const std::string& list, bool secure)
{
    std::vector<std::string> entries;
    std::string cur;
    for (char c : list) {
        if (c == ';' || c == ' ' || c == '\t') {
            if (!cur.empty())
                entries.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        entries.push_back(cur);
    std::string chosen;
    for (const auto& e : entries) {
        auto eq = e.find('=');
        if (eq == std::string::npos) {
            if (chosen.empty())
                chosen = e;
            continue;
        }
        std::string scheme = e.substr(0, eq);
        if (equalsIgnoringAsciiCase(scheme, secure ? "https" : "http")) {
            chosen = e.substr(eq + 1);
            break;
        }
    }
    if (chosen.empty())
        return {};
    if (chosen.find("://") == std::string::npos)
        chosen = "http://" + chosen;
    return chosen;
}

// Codes not listed, such as the abort of a callback, become Other unless drive has flagged the
// answer as too large.
NetError mapError(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return NetError::None;
    case CURLE_COULDNT_CONNECT: return NetError::CannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PARTIAL_FILE:
        return NetError::ConnectionError;
    case CURLE_OPERATION_TIMEDOUT: return NetError::Timeout;
    default: return NetError::Other;
    }
}

// `self` is the HttpRequest that send registered as the callback data.
size_t headerCallback(char* data, size_t size, size_t n, void* self)
{
    return static_cast<HttpRequest*>(self)->onHeader(data, size * n);
}

size_t writeCallback(char* data, size_t size, size_t n, void* self)
{
    return static_cast<HttpRequest*>(self)->onBody(data, size * n);
}

int progressCallback(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    // A non-zero return aborts the transfer.
    return static_cast<HttpRequest*>(self)->onProgress(dlnow, ulnow) ? 0 : 1;
}

// Runs when the connection is up, before the request goes out; from then on drive watches the idle
// time-outs.
int prereqCallback(void* self, char*, char*, int, int)
{
    static_cast<HttpRequest*>(self)->onConnected();
    return CURL_PREREQFUNC_OK;
}

} // namespace

HttpRequest::HttpRequest(std::shared_ptr<HttpConnection> connection, std::string verb, std::string objectPath,
                         bool secure)
    : m_connection(std::move(connection)), m_verb(std::move(verb)), m_path(std::move(objectPath)), m_secure(secure)
{
}

// detach takes the easy handle off the multi handle before the header list it points to is freed.
HttpRequest::~HttpRequest()
{
    detach();
    curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
}

// The handle is removed only while this request holds the transfer and is running; the session is
// told to drop this owner either way.
void HttpRequest::detach()
{
    HttpSession& s = m_connection->session();
    if (m_transfer != nullptr && s.holdsTransfer(this) && m_phase == Phase::Running)
        curl_multi_remove_handle(m_transfer->multi, m_transfer->easy.get());
    s.dropOwner(this);
    m_transfer = nullptr;
    m_phase = Phase::Idle;
}

bool HttpRequest::hasHeader(std::string_view name) const
{
    return findHeader(m_headers, name) != m_headers.end();
}

// Lines are split at CR LF and blank ones skipped. The result is true only when at least one line
// is not blank and every such line is accepted; a rejected line does not stop the rest. With
// Replace, an existing header takes the value or is removed by an empty one, and an absent one is
// added only with Add and a non-empty value. AddIfNew fails on a present header, Coalesce appends
// ", value" to it, and otherwise a duplicate is added.
bool HttpRequest::addHeaders(std::string_view lines, std::uint32_t flags)
{
    bool ok = true;
    bool any = false;
    std::size_t pos = 0;
    // `pos` set one past the end marks the last piece as done, so "A: 1\r\nB: 2" yields both lines
    // and a trailing CR LF only an empty, skipped line.
    while (pos <= lines.size()) {
        std::size_t end = lines.find("\r\n", pos);
        std::string_view line = lines.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? lines.size() + 1 : end + 2;
        if (trimSpaces(line).empty())
            continue;
        any = true;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || trimSpaces(line.substr(0, colon)).empty()) {
            ok = false;
            continue;
        }
        // A lone CR or LF can still sit inside the line after the split at CR LF; the next check
        // refuses such lines.
        std::string name(trimSpaces(line.substr(0, colon)));
        std::string value(trimSpaces(line.substr(colon + 1)));
        // Header injection: a name or value can not carry a line break of its own.
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            ok = false;
            continue;
        }
        auto it = findHeader(m_headers, name);
        if (flags & addreq::Replace) {
            if (it == m_headers.end()) {
                if (!(flags & addreq::Add)) {
                    ok = false;
                    continue;
                }
                if (!value.empty())
                    m_headers.emplace_back(name, value);
            } else if (value.empty()) {
                m_headers.erase(it);
            } else {
                it->second = value;
            }
        } else if (flags & addreq::AddIfNew) {
            if (it != m_headers.end()) {
                ok = false;
                continue;
            }
            m_headers.emplace_back(name, value);
        } else if ((flags & addreq::Coalesce) && it != m_headers.end()) {
            it->second += ", " + value;
        } else {
            m_headers.emplace_back(name, value);
        }
    }
    return ok && any;
}

// An invalid name or value is dropped without a sign; otherwise the first match is replaced or a
// new header appended. An empty value stays and is sent as "Name;".
void HttpRequest::setHeader(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return;
    auto it = findHeader(m_headers, name);
    if (it != m_headers.end())
        it->second = value;
    else
        m_headers.emplace_back(name, value);
}

// Used only when a proxy is chosen and the user name is not empty, and always with Basic.
void HttpRequest::setProxyCredentials(std::string user, std::string password)
{
    m_proxyUser = std::move(user);
    m_proxyPassword = std::move(password);
    m_proxyCredentials = true;
}

// An unknown scheme or target stores nothing and returns false. For the proxy the scheme only has
// to be known; Basic is used whatever it is.
bool HttpRequest::setCredentials(int target, int scheme, std::string user, std::string password)
{
    long curlAuth = 0;
    switch (scheme) {
    case auth::SchemeBasic: curlAuth = CURLAUTH_BASIC; break;
    case auth::SchemeNtlm: curlAuth = CURLAUTH_NTLM; break;
    case auth::SchemeDigest: curlAuth = CURLAUTH_DIGEST; break;
    case auth::SchemeNegotiate: curlAuth = CURLAUTH_NEGOTIATE; break;
    default: return false;
    }
    if (target == auth::TargetServer) {
        m_serverUser = std::move(user);
        m_serverPassword = std::move(password);
        m_serverAuth = curlAuth;
        return true;
    }
    if (target == auth::TargetProxy) {
        setProxyCredentials(std::move(user), std::move(password));
        return true;
    }
    return false;
}

// The request's options are laid over the connection's, and those over the session's.
OptionSet HttpRequest::effectiveOptions() const
{
    return m_options.over(m_connection->options().over(m_connection->session().options()));
}

// A request can be sent again; every per-exchange field is reset first. The limits are those of
// the thread's innermost scope at this moment.
bool HttpRequest::send(const std::uint8_t* body, std::size_t length)
{
    HttpSession& session = m_connection->session();
    detach();
    m_error = NetError::None;
    m_errorText.clear();
    m_headersDone = false;
    m_paused = false;
    m_connected = false;
    m_status = 0;
    m_statusText.clear();
    m_rawHeaders.clear();
    m_blockHeaders.clear();
    m_blockStatus = 0;
    m_blockHasLocation = false;
    m_headerBytes = 0;
    m_body.clear();
    m_bodyOffset = 0;
    m_bodyBuffered = 0;
    m_lastDown = m_lastUp = -1;
    m_limits = currentExchangeLimits();
    m_bodyReceived = 0;
    m_tooLarge = false;
    // The body is copied, so the caller's buffer need not outlive the call; a null body gives an
    // empty copy whatever `length` says.
    m_bodyCopy.assign(reinterpret_cast<const char*>(body), body != nullptr ? length : 0);

    const std::string target = std::string(m_secure ? "https://" : "http://") + hostForUrl(m_connection->host()) +
                               ":" + std::to_string(m_connection->port());
    m_transfer = session.takeTransfer(target, this);
    if (m_transfer == nullptr) {
        m_error = NetError::Other;
        return false;
    }
    m_transfer->lastTarget = target;
    m_url = target + encodePath(m_path);

    CURL* e = m_transfer->easy.get();
    m_transfer->clearOptions();
    const OptionSet opts = effectiveOptions();
    const std::uint32_t disabled = opts.disabledFeatures.value_or(0);

    curl_easy_setopt(e, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The default policy keeps a secure request from being redirected to plain http; a plain
    // request may go to either.
    const RedirectPolicy redirects = opts.redirectPolicy.value_or(RedirectPolicy::DisallowHttpsToHttp);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                     (redirects == RedirectPolicy::DisallowHttpsToHttp && m_secure) ? "https" : "http,https");
    // No signals for time-outs, which libcurl requires in a program with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The path goes out as given, without "../" being folded, and a proxy's CONNECT answer never
    // reaches onHeader, which thus sees only the server's blocks.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &prereqCallback);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

    // Redirects.
    m_followRedirects = !(disabled & feature::Redirects) && redirects != RedirectPolicy::Never;
    // onHeader uses this flag to tell which 3xx blocks will be passed over.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    // Ten redirects unless the options say otherwise, never more than 1000.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::min<std::uint32_t>(opts.maxRedirects.value_or(10), 1000)));
    if (disabled & feature::KeepAlive)
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);

    // Automatic cookies live in the session's share; a request without them has no cookie
    // engine at all, so it neither sends nor keeps any.
    if (!(disabled & feature::Cookies)) {
        // An empty COOKIEFILE switches libcurl's cookie engine on without reading a file.
        curl_easy_setopt(e, CURLOPT_SHARE, cookieShareHandle(session.cookies()));
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    }

    // Time-outs: libcurl bounds the way to the connection; the stalls are watched in drive().
    const HttpTimeouts& t = session.timeouts();
    // libcurl's connect time-out covers the name lookup too, so both are added: 5000 and 10000
    // give 15000 ms. A negative lookup time counts as 0, and a connect time of 0 or less sets
    // nothing.
    const int resolveMs = opts.resolveTimeout.value_or(t.resolve);
    const int connectMs = opts.connectTimeout.value_or(t.connect);
    if (connectMs > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(resolveMs, 0)) + connectMs);

    // Certificates: tolerated when the request asks for it, unless the process is strict.
    const std::uint32_t sec = strictTls() ? 0 : opts.securityFlags.value_or(0);
    // Any one of the three ignore flags turns the peer check off entirely; 2 asks libcurl to check
    // the host name. The same settings apply to a TLS proxy.
    const bool verifyPeer = !(sec & (security::IgnoreUnknownCa | security::IgnoreWrongUsage | security::IgnoreDateInvalid));
    const bool verifyHost = !(sec & security::IgnoreCnInvalid);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verifyHost ? 2L : 0L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, verifyHost ? 2L : 0L);

    // Proxy: never from the environment; only what the session names.
    const ProxySetting& proxy = session.proxy();
    // An empty CURLOPT_PROXY makes libcurl use no proxy, not even one named in the environment.
    const std::string proxyUrl = proxy.named ? pickProxy(proxy.list, m_secure) : std::string();
    curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str());
    if (!proxyUrl.empty() && m_proxyCredentials && !m_proxyUser.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    // Skipped when Authentication is disabled, even with credentials set.
    if (m_serverAuth != 0 && !(disabled & feature::Authentication)) {
        curl_easy_setopt(e, CURLOPT_USERNAME, m_serverUser.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, m_serverPassword.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, m_serverAuth);
    }

    // Verb and body.
    const bool hasBody = !m_bodyCopy.empty();
    if (m_verb == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m_verb == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_bodyCopy.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_bodyCopy.data());
    } else {
        if (m_verb != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_verb.c_str());
        else if (hasBody)
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
        if (hasBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_bodyCopy.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_bodyCopy.data());
        }
    }

    // Headers exactly as the request holds them, in their order; libcurl adds only Host and
    // the body's Content-Length.
    curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    // Rebuilt for each send; the previous list was freed just above.
    m_headerList = nullptr;
    // A failed append keeps the list built so far and drops only that line.
    auto add = [this](const std::string& line) {
        if (auto* l = curl_slist_append(static_cast<curl_slist*>(m_headerList), line.c_str()))
            m_headerList = l;
    };
    if (!hasHeader("User-Agent") && !session.userAgent().empty())
        add("User-Agent: " + session.userAgent());
    for (const auto& [name, value] : m_headers)
        add(value.empty() ? name + ";" : name + ": " + value);
    // A header with nothing after the colon makes libcurl leave out its own default; Accept,
    // Content-Type and Expect are suppressed this way unless the request sets them.
    if (!hasHeader("Accept"))
        add("Accept:");
    if (!hasHeader("Content-Type"))
        add("Content-Type:");
    if (!hasHeader("Expect"))
        add("Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_headerList));

    // Starts the idle clock; drive checks it only once connected.
    m_lastActivity = std::chrono::steady_clock::now();
    if (curl_multi_add_handle(m_transfer->multi, e) != CURLM_OK) {
        m_error = NetError::Other;
        return false;
    }
    m_phase = Phase::Running;
    // Returns once the final header block is in, or false on failure.
    return drive(true);
}

// Done is set even when the session no longer holds the transfer and the handle is left alone.
void HttpRequest::finishTransfer()
{
    if (m_transfer != nullptr && m_phase == Phase::Running && m_connection->session().holdsTransfer(this))
        curl_multi_remove_handle(m_transfer->multi, m_transfer->easy.get());
    m_phase = Phase::Done;
}

// One turn: phase, ownership, cancel and deadline checks, then perform, then the finished-transfer
// message, the return test, and a poll bounded by the nearest time limit. With untilHeaders it
// returns at the final header block; without, when body is buffered, the transfer paused, or it
// ended.
bool HttpRequest::drive(bool untilHeaders)
{
    HttpSession& session = m_connection->session();
    const OptionSet opts = effectiveOptions();
    const int sendMs = opts.sendTimeout.value_or(session.timeouts().send);
    const int receiveMs = opts.receiveTimeout.value_or(session.timeouts().receive);
    for (;;) {
        // A finished transfer with no error still needs the final headers when they are what was
        // asked for.
        if (m_phase != Phase::Running)
            return m_error == NetError::None && (untilHeaders ? m_headersDone : true);
        // Another owner now has the transfer; the handle is not touched and the exchange ends as
        // Other.
        if (!session.holdsTransfer(this)) {
            m_phase = Phase::Done;
            m_error = NetError::Other;
            return false;
        }
        if (cancelRequested()) {
            finishTransfer();
            m_error = NetError::Other;
            return false;
        }
        // Checked on every turn, the first one included, so an expired deadline ends the exchange
        // before any perform.
        if (m_limits.deadline && std::chrono::steady_clock::now() >= *m_limits.deadline) {
            finishTransfer();
            m_error = NetError::Timeout;
            m_errorText = deadlineText(m_limits.wholeExchange);
            return false;
        }
        int running = 0;
        if (curl_multi_perform(m_transfer->multi, &running) != CURLM_OK) {
            finishTransfer();
            m_error = NetError::Other;
            return false;
        }
        int queued = 0;
        // The multi handle may report other easy handles; only this request's finish counts.
        while (CURLMsg* msg = curl_multi_info_read(m_transfer->multi, &queued)) {
            if (msg->msg != CURLMSG_DONE || msg->easy_handle != m_transfer->easy.get())
                continue;
            const CURLcode code = msg->data.result;
            finishTransfer();
            if (code != CURLE_OK) {
                // The ceiling is enforced by aborting from a callback, which libcurl reports as an
                // error code; the flag tells it apart from a network failure.
                if (m_tooLarge) {
                    m_error = NetError::TooLarge;
                    m_errorText = "answer larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes";
                } else {
                    m_error = mapError(code);
                    m_errorText = curl_easy_strerror(code);
                }
                return false;
            }
            // m_rawHeaders is set for every non-interim block, a 3xx taken as followed included; a
            // transfer that showed only 1xx blocks fails as Other.
            if (!m_headersDone) {
                // The transfer ended on a block we took for an interim one; it is the answer.
                m_headersDone = !m_rawHeaders.empty();
                if (!m_headersDone) {
                    m_error = NetError::Other;
                    return false;
                }
            }
            return true;
        }
        // A pause means the buffer is full, so the caller must read before the transfer can go on.
        if (untilHeaders ? m_headersDone : (m_bodyBuffered > 0 || m_paused))
            return true;

        // At most one second per poll, so the cancel and clock checks run at least that often.
        long waitMs = 1000;
        // Before the connection the idle limits do not apply; libcurl's connect time-out covers
        // that stretch.
        if (m_connected) {
            // Still sending: a body exists, not all of it has been reported uploaded, and no
            // header block has begun. A 10000-byte POST with 4000 bytes up uses the send limit.
            const bool uploading = !m_bodyCopy.empty() && m_lastUp < static_cast<std::int64_t>(m_bodyCopy.size()) &&
                                   !m_headersDone && m_blockHeaders.empty();
            const int limit = uploading ? sendMs : receiveMs;
            if (limit > 0) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - m_lastActivity).count();
                if (idle >= limit) {
                    finishTransfer();
                    m_error = NetError::Timeout;
                    return false;
                }
                // The poll ends when the limit would run out: limit 30000 and idle 29400 give 600
                // ms.
                waitMs = std::min<long>(waitMs, limit - idle);
            }
        }
        if (m_limits.deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *m_limits.deadline - std::chrono::steady_clock::now()).count();
            // Time left may be zero or negative; the poll below waits at least 1 ms and the next
            // turn ends the exchange.
            waitMs = std::min<long>(waitMs, static_cast<long>(left));
        }
        curl_multi_poll(m_transfer->multi, nullptr, 0, static_cast<int>(std::max<long>(waitMs, 1)), nullptr);
    }
}

// libcurl hands over one header line per call, CR LF included. A status line opens a block, a
// blank line closes it, and the lines between are collected into m_blockHeaders.
std::size_t HttpRequest::onHeader(const char* data, std::size_t length)
{
    m_lastActivity = std::chrono::steady_clock::now();
    m_connected = true;
    m_headerBytes += length;
    // Returning a count other than `length` aborts; m_tooLarge stays false, so this ends as a
    // mapped libcurl error.
    if (m_headerBytes > kMaxHeaderBytes)
        return 0;   // aborts the transfer
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (startsWithIgnoringAsciiCase(line, "HTTP/")) {
        m_blockHeaders.assign(line);
        m_blockHeaders += "\r\n";
        m_blockHasLocation = false;
        m_blockStatus = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            int code = 0;
            std::size_t i = 0;
            // Up to three digits after the first space: "HTTP/1.1 204 No Content" gives 204 and
            // "HTTP/2 200" gives 200; a non-digit stops the reading early.
            for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
                code = code * 10 + (rest[i] - '0');
            m_blockStatus = code;
        }
        return length;
    }
    if (line.empty()) {
        if (m_blockHeaders.empty())
            return length;
        // 1xx blocks such as "100 Continue" are dropped; a 3xx with Location is passed over when
        // redirects are followed.
        const bool interim = m_blockStatus >= 100 && m_blockStatus < 200;
        const bool followed = m_followRedirects && m_blockStatus >= 300 && m_blockStatus < 400 && m_blockHasLocation;
        if (!interim) {
            // Also stored for a followed redirect, so the last block reached is kept; the stored
            // block ends with the blank line.
            m_rawHeaders = m_blockHeaders + "\r\n";
            m_status = m_blockStatus;
            auto first = m_blockHeaders.find("\r\n");
            std::string_view statusLine(m_blockHeaders.data(), first);
            auto sp1 = statusLine.find(' ');
            auto sp2 = sp1 == std::string_view::npos ? sp1 : statusLine.find(' ', sp1 + 1);
            // The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found",
            // "HTTP/1.1 200" an empty string.
            m_statusText = sp2 == std::string_view::npos ? std::string() : std::string(statusLine.substr(sp2 + 1));
            // A followed redirect keeps the receive clock running: its body is still to come
            // on this connection, and a server that goes silent here must time out as anywhere.
            if (!followed) {
                m_headersDone = true;
                // A body announced larger than allowed is refused before a byte of it is read.
                if (m_limits.maxBodyBytes > 0 && announcedLength(m_rawHeaders) > m_limits.maxBodyBytes) {
                    m_tooLarge = true;
                    return 0;   // aborts the transfer
                }
            }
        }
        // Lines arriving before the next status line are ignored below.
        m_blockHeaders.clear();
        return length;
    }
    if (m_blockHeaders.empty())
        return length;   // a stray line outside a block
    if (startsWithIgnoringAsciiCase(line, "location:"))
        m_blockHasLocation = true;
    m_blockHeaders.append(line);
    m_blockHeaders += "\r\n";
    return length;
}

// Before the final headers every byte is discarded. When the buffer is full the piece is refused
// with a pause; libcurl delivers it again after resuming, which is why it is counted only after
// the pause check.
std::size_t HttpRequest::onBody(const char* data, std::size_t length)
{
    m_lastActivity = std::chrono::steady_clock::now();
    if (!m_headersDone)
        return length;   // the body of a response that is passed over
    if (m_bodyBuffered >= kBodyBufferLimit) {
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    m_bodyReceived += length;
    // Ceiling 1000 and pieces of 600 and 600: the second makes 1200 and aborts, while the first
    // 600 stay buffered.
    if (m_limits.maxBodyBytes > 0 && m_bodyReceived > m_limits.maxBodyBytes) {
        m_tooLarge = true;
        return 0;   // aborts the transfer
    }
    m_body.emplace_back(data, length);
    m_bodyBuffered += length;
    return length;
}

// Activity is refreshed only when a count changes, so repeated callbacks during a stall leave the
// idle clock running.
bool HttpRequest::onProgress(std::int64_t down, std::int64_t up)
{
    if (down != m_lastDown || up != m_lastUp) {
        m_lastDown = down;
        m_lastUp = up;
        m_lastActivity = std::chrono::steady_clock::now();
    }
    // Before the final header block every body byte belongs to a response that is passed over.
    return m_headersDone || down <= kMaxPassedOverBody;
}

void HttpRequest::onConnected()
{
    m_connected = true;
    m_lastActivity = std::chrono::steady_clock::now();
}

// At the clean end of the body (transfer done, nothing buffered, no error) this returns true with
// 0 available. With an empty buffer it resumes a paused transfer it still holds and drives until a
// piece arrives or the transfer ends.
bool HttpRequest::queryDataAvailable(std::size_t& available)
{
    available = 0;
    if (!m_headersDone)
        return false;
    if (m_bodyBuffered == 0 && m_phase == Phase::Running) {
        if (m_paused && m_connection->session().holdsTransfer(this)) {
            m_paused = false;
            m_lastActivity = std::chrono::steady_clock::now();
            curl_easy_pause(m_transfer->easy.get(), CURLPAUSE_CONT);
        }
        // A drive that fails after buffering some body still lets that body be read; the error
        // shows once the buffer is empty.
        if (m_bodyBuffered == 0 && !drive(false) && m_bodyBuffered == 0)
            return false;
    }
    if (m_bodyBuffered == 0 && m_error != NetError::None)
        return false;
    available = m_bodyBuffered;
    return true;
}

// Copies across the buffered pieces in order; m_bodyOffset marks how much of the front piece was
// already read. A front piece of 10 bytes at offset 4 and capacity 3 leaves offset 7. At the end
// of the body it returns true with read 0.
bool HttpRequest::readData(std::uint8_t* out, std::size_t capacity, std::size_t& read)
{
    read = 0;
    std::size_t avail = 0;
    if (m_bodyBuffered == 0 && !queryDataAvailable(avail))
        return false;
    while (read < capacity && !m_body.empty()) {
        std::string& front = m_body.front();
        const std::size_t n = std::min(capacity - read, front.size() - m_bodyOffset);
        std::memcpy(out + read, front.data() + m_bodyOffset, n);
        read += n;
        m_bodyOffset += n;
        m_bodyBuffered -= n;
        if (m_bodyOffset == front.size()) {
            m_body.pop_front();
            m_bodyOffset = 0;
        }
    }
    return true;
}

} // namespace qingtong::net
