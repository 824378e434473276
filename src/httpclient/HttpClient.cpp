/*
 * Wraps a session, a connection and a request from the net layer into one client that is used in
 * steps: open prepares a request for a URL, send runs it, and the response methods read its
 * status, headers and body. open keeps the connection while the host and port stay the same. send
 * applies the options held since the last reset, retries connection failures, records the response
 * headers and, when cookies are not left to the net layer, follows redirects by hand. Cookies take
 * one of three paths: the net layer's own handling, this client's CookieJar, or the process-wide
 * CookieStore keyed by the request URL.
 */
#include "httpclient/HttpClient.h"

#include <algorithm>
#include <climits>
#include <new>

#include "platform/codePage.h"
#include "platform/gbkText.h"
#include "platform/httpText.h"
#include "platform/net/CookieStore.h"
#include "platform/net/HttpRequest.h"

namespace qingtong {

namespace {

// The first body buffer, used when no length is announced; readBody grows it from here.
constexpr std::size_t kInitialBody = 10240;
// Growth past the needed size when the length is unknown or already exceeded.
constexpr std::size_t kBodyStep = 10240;
// Largest first buffer and growth step for an announced length, so a large Content-Length is
// reached in 1 MiB steps as data arrives.
constexpr std::size_t kBigStep = 1048576;
// Default flags of setHeader: a header of that name is added or, if present, replaced.
constexpr std::uint32_t kAddReplace = net::addreq::Add | net::addreq::Replace;

bool hasLineBreak(const Text& text) { return text.find_first_of("\r\n") != Text::npos; }

// Reads a decimal count: blanks, then digits; -1 for anything else or a value beyond int.
int readCount(const Text& text)
{
    std::size_t i = 0;
    // Reading stops at the first non-digit, so " 12x" gives 12, and "x12" gives -1.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return -1;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Checking on each digit keeps v far below the long long limit, since it never exceeds
        // INT_MAX * 10 + 9.
        if (v > INT_MAX)
            return -1;
    }
    return static_cast<int>(v);
}

} // namespace

HttpClient::HttpClient()
{
    // The session must exist first: resetDefaults sets timeouts only when there is one.
    openSession();
    resetDefaults();
}

HttpClient::~HttpClient() { close(); }

void HttpClient::openSession(const std::optional<Text>& userAgent)
{
    // The agent string is converted with ansiToUtf8 for the net layer, like every text that goes
    // out.
    const Text agent = userAgent ? *userAgent : Text(kDefaultUserAgent);
    m_session = std::make_shared<net::HttpSession>(ansiToUtf8(agent));
    // Sizing the buffer here gives readBody a buffer after reinitialise too, since close releases
    // it.
    resizeBody(kInitialBody);
}

void HttpClient::resetDefaults()
{
    // The cookie mode returns to Automatic and the jar is emptied. Certificate tolerance is armed
    // again for the next request only.
    m_defaultHeadersOn = true;
    m_cookieMode = CookieMode::Automatic;
    m_certTolerancePending = true;
    m_cookieJar.clear();
    if (m_session)
        m_session->setTimeouts(net::HttpTimeouts{});
}

void HttpClient::close()
{
    // The request goes first, then its connection, then the session it was made from. Each holds a
    // shared pointer to the one before.
    m_request.reset();
    m_connection.reset();
    m_session.reset();
    // Swapping with an empty vector releases the memory; clear would keep the capacity.
    Bytes().swap(m_bodyBuffer);
    m_bodyLength = 0;
    m_contentLength = 0;
    m_port = 0;
    m_redirectsDisabled = false;
    m_proxyCredentialsPending = false;
    m_responseHeaders.clear();
    m_proxyUser.clear();
    m_proxyPassword.clear();
    m_host.clear();
    m_url.clear();
}

void HttpClient::reinitialise(const std::optional<Text>& userAgent)
{
    close();
    openSession(userAgent);
    resetDefaults();
}

// An absent value or 1 turns default headers on; 0, 2 or any other value turns them off.
void HttpClient::setDefaultHeaders(std::optional<int> on) { m_defaultHeadersOn = !on || *on == 1; }

bool HttpClient::resizeBody(std::size_t capacity)
{
    // A failed allocation is reported as false instead of being thrown to callers of readBody.
    try {
        m_bodyBuffer.resize(capacity);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

bool HttpClient::open(const Text& verb, const Text& url)
{
    // Without a session (after close or a null sessionHandle) no request can be made.
    if (!m_session)
        return false;
    m_url = url;
    const bool named = startsWithIgnoringAsciiCase(url, "https://") || startsWithIgnoringAsciiCase(url, "http://");
    if (url.size() < 8 || !named)
        m_url = "http://" + url;

    net::HttpUrlParts cracked;
    if (!net::crackHttpUrl(m_url, cracked))
        return false;

    // Response state of the previous request is cleared, so responseBytes and the header readers
    // see nothing until the next send.
    m_bodyLength = 0;
    m_contentLength = 0;
    m_responseHeaders.clear();
    m_request.reset();

    // Same host and port reuse the open connection; any change, or no connection yet, makes a new
    // one.
    if (!m_connection || cracked.host != m_host || cracked.port != m_port) {
        m_connection.reset();   // the old connection goes with its last request
        m_connection = std::make_shared<net::HttpConnection>(m_session, ansiToUtf8(cracked.host), cracked.port);
        m_host = cracked.host;
        m_port = cracked.port;
    }

    Text theVerb = "GET";
    // An empty verb means GET. m_isPost only changes when a verb is given and default headers are
    // on, so the GET of a redirect keeps the flag it had.
    if (!verb.empty()) {
        theVerb = asciiUpper(verb);
        if (m_defaultHeadersOn)
            m_isPost = theVerb == "POST";
    }
    // A URL without a path still keeps its query: "http://h?x=1" asks for "/?x=1".
    const Text objectPath = cracked.path.empty() ? "/" + cracked.extra : cracked.path + cracked.extra;
    // The scheme is kept for redirectLocation, which resolves a "//host" or "/path" target with
    // it.
    m_scheme = cracked.scheme;
    m_request = std::make_shared<net::HttpRequest>(m_connection, theVerb, ansiToUtf8(objectPath),
                                                   cracked.scheme == net::UrlScheme::Https);
    return true;
}

bool HttpClient::send(const Text& body, bool keepCookies, int retries)
{
    // Both send forms pass raw bytes to sendData; a Text body is sent as its bytes, unconverted.
    return sendData(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), keepCookies, retries);
}

bool HttpClient::sendBytes(const Bytes& body, bool keepCookies, int retries)
{
    return sendData(body.data(), body.size(), keepCookies, retries);
}

bool HttpClient::sendData(const std::uint8_t* body, std::size_t length, bool keepCookies, int retries)
{
    if (!m_request)
        return false;
    // Options and the cookie header come before the default headers. Those are added only if new,
    // so a header set by the caller or by the jar keeps its value.
    applyRequestOptions();
    if (m_defaultHeadersOn)
        addDefaultHeaders(length > 0);
    // A negative retries count still gives one attempt; retries 2 gives 3 attempts.
    const int attempts = std::max(retries, 0) + 1;
    bool answered = false;
    for (int i = 0; i < attempts; ++i) {
        if (m_request->send(body, length)) {
            answered = true;
            break;
        }
        const net::NetError error = m_request->lastError();
        // Only a failure to connect is tried again; any other error ends the send at once.
        if (error != net::NetError::CannotConnect && error != net::NetError::ConnectionError)
            return false;
    }
    if (!answered)
        return false;
    // Headers are read before the redirect step, which takes its Location from them and, in jar or
    // store mode, needs this hop's cookies already stored.
    captureResponseHeaders(keepCookies);
    followRedirect(keepCookies, retries);
    return true;
}

void HttpClient::applyRequestOptions()
{
    if (!m_request)
        return;
    // Credentials given to setProxy before any request existed are set on the first request that
    // follows, then forgotten.
    if (m_proxyCredentialsPending) {
        m_request->setProxyCredentials(ansiToUtf8(m_proxyUser), ansiToUtf8(m_proxyPassword));
        m_proxyCredentialsPending = false;
        m_proxyUser.clear();
        m_proxyPassword.clear();
    }
    // Outside Automatic mode the net layer must not follow redirects itself. followRedirect does
    // that by hand, so each hop's Set-Cookie lines reach the jar or the store.
    if (m_redirectsDisabled || m_cookieMode != CookieMode::Automatic)
        m_request->options().disableFeatures(net::feature::Redirects);
    // Ignoring certificate errors is applied once, to the first request sent after resetDefaults;
    // later requests do not get it.
    if (m_certTolerancePending) {
        m_request->options().setSecurityFlags(net::security::IgnoreAll);
        m_certTolerancePending = false;
    }
    if (m_cookieMode != CookieMode::Automatic) {
        // The net layer's own cookie handling is switched off, and the Cookie header is built from
        // the jar or the store instead.
        m_request->options().disableFeatures(net::feature::Cookies);
        if (m_cookieMode == CookieMode::Jar)
            addJarCookieHeader();
        else
            addStoreCookieHeader();
    }
}

void HttpClient::addDefaultHeaders(bool forceContentType)
{
    if (!m_request)
        return;
    // AddIfNew leaves any header of the same name already on the request as it is.
    addRawHeaderLines("Accept:*/*", net::addreq::AddIfNew);
    addRawHeaderLines("Accept-Language:zh-cn", net::addreq::AddIfNew);
    addRawHeaderLines("Cache-Control:no-cache", net::addreq::AddIfNew);
    if (m_isPost || forceContentType)
        addRawHeaderLines("Content-Type:application/x-www-form-urlencoded", net::addreq::AddIfNew);
}

bool HttpClient::addRawHeaderLines(const Text& lines, std::uint32_t flags)
{
    return m_request && m_request->addHeaders(ansiToUtf8(lines), flags);
}

bool HttpClient::captureResponseHeaders(bool keepCookies)
{
    const std::string raw = m_request ? m_request->rawHeaders() : std::string();
    // With no headers at all the body length is unknown (-1), and no cookies are taken.
    if (raw.empty()) {
        m_contentLength = -1;
        return false;
    }
    m_responseHeaders = utf8ToAnsi(raw);
    const std::size_t at = findHeaderLine(m_responseHeaders, "Content-Length:");
    if (at == Text::npos) {
        m_contentLength = -1;
    } else {
        // 15 is the length of "Content-Length:". A malformed or oversized count reads as -1
        // (unknown) through readCount.
        const std::size_t start = at + 15;
        const std::size_t end = m_responseHeaders.find("\r\n", start);
        m_contentLength = readCount(m_responseHeaders.substr(start, end == Text::npos ? Text::npos : end - start));
    }
    // Cookies are stored only in Jar and Store mode; in Automatic mode the net layer keeps them.
    if (m_cookieMode == CookieMode::Jar)
        updateJarFromResponse(keepCookies);
    else if (m_cookieMode == CookieMode::Store)
        updateStoreFromResponse(keepCookies);
    return true;
}

void HttpClient::followRedirect(bool keepCookies, int retries)
{
    // In Automatic mode, or with redirects turned off, the response is left as it came.
    if (m_cookieMode == CookieMode::Automatic || m_redirectsDisabled)
        return;
    const Text target = redirectLocation(true);
    if (target.empty()) {
        // The counter is shared by the nested send calls of one chain, so it is reset when the
        // chain ends.
        m_redirectCount = 0;
        return;
    }
    // Past kMaxRedirects the chain stops, and the last hop's redirect response stays as the
    // result.
    if (++m_redirectCount > kMaxRedirects) {
        m_redirectCount = 0;
        return;
    }
    // The next hop is a GET through open and send, which may recurse here again. Its response
    // replaces this one's headers and body.
    open({}, target);
    send({}, keepCookies, retries);
}

Bytes HttpClient::responseBytes()
{
    // A Content-Length of 0 means no body is read; -1 (unknown) still reads.
    if (!m_request || m_contentLength == 0)
        return {};
    readBody();
    // After the first read readBody does nothing while m_bodyLength is set, so repeated calls
    // return the same bytes.
    return Bytes(m_bodyBuffer.begin(), m_bodyBuffer.begin() + static_cast<std::ptrdiff_t>(m_bodyLength));
}

void HttpClient::readBody()
{
    if (m_bodyLength == 0) {
        const std::size_t announced = m_contentLength > 0 ? static_cast<std::size_t>(m_contentLength) : 0;
        const bool unknown = m_contentLength < 0;
        // Example: an announced 3,000,000 bytes starts at 1,048,576, and an unknown length starts
        // at 10,240. Both are capped by m_maxBodyBytes.
        std::size_t capacity = unknown ? kInitialBody : std::min(announced, kBigStep);
        capacity = std::min(capacity, m_maxBodyBytes);
        if (!resizeBody(capacity))
            return;
        std::size_t read = 0;
        std::size_t available = 0;
        while (m_request->queryDataAvailable(available) && available >= 1) {
            const std::size_t need = read + available;
            if (need > capacity) {
                std::size_t next;
                // Continuing the example: when need reaches 1,050,000, the rest exceeds 1 MiB, so
                // next is 2,098,576. At 2,100,000 only 900,000 remain, so next is the announced
                // 3,000,000.
                if (unknown || need > announced)
                    next = need + kBodyStep;
                else if (announced - need > kBigStep)
                    next = need + kBigStep;
                else
                    next = announced;
                next = std::min(next, m_maxBodyBytes);
                // If the buffer cannot grow but still has room, the read below takes only what
                // fits, capacity - read.
                if (next > capacity && resizeBody(next))
                    capacity = next;
                else if (read == capacity)
                    break;   // the buffer can not grow: what arrived so far is the body
            }
            std::size_t got = 0;
            // A failed read ends the body at what was read so far.
            if (!m_request->readData(m_bodyBuffer.data() + read, capacity - read, got))
                break;
            read += got;
        }
        m_bodyLength = read;
    }
}

Bytes HttpClient::takeResponseBytes()
{
    if (!m_request || m_contentLength == 0)
        return {};
    readBody();
    Bytes body;
    // The buffer is moved out instead of copied, leaving an empty buffer behind. Zeroing the
    // lengths makes a later responseBytes return nothing until the next open.
    body.swap(m_bodyBuffer);
    body.resize(m_bodyLength);
    m_bodyLength = 0;
    m_contentLength = 0;
    return body;
}

Text HttpClient::responseRawText()
{
    const Bytes body = responseBytes();
    // The raw bytes up to the first zero byte, with no code page conversion.
    const auto zero = std::find(body.begin(), body.end(), 0);
    return Text(body.begin(), zero);
}

Text HttpClient::responseText()
{
    const Bytes body = responseBytes();
    if (body.empty())
        return {};
    // The body is converted with utf8ToAnsi, unlike responseRawText.
    return utf8ToAnsi(toText(body));
}

int HttpClient::statusCode()
{
    // 0 while no request exists or it has no response yet.
    if (!m_request || !m_request->responded())
        return 0;
    return m_request->statusCode();
}

Text HttpClient::statusText()
{
    if (!m_request || !m_request->responded())
        return {};
    return utf8ToAnsi(m_request->statusText());
}

Text HttpClient::redirectLocation(bool resolve) const
{
    if (m_responseHeaders.empty())
        return {};
    const std::size_t at = findHeaderLine(m_responseHeaders, "Location:");
    if (at == Text::npos)
        return {};
    // 9 is the length of "Location:". A value without a closing "\r\n" is treated as absent.
    const std::size_t start = at + 9;
    const std::size_t end = m_responseHeaders.find("\r\n", start);
    if (end == Text::npos)
        return {};
    Text value = trimBlanks(m_responseHeaders.substr(start, end - start));
    if (!resolve || value.empty())
        return value;
    // An absolute target is used as given.
    if (startsWithIgnoringAsciiCase(value, "http://") || startsWithIgnoringAsciiCase(value, "https://"))
        return value;
    const Text schemeText = m_scheme == net::UrlScheme::Https ? "https:" : "http:";
    if (value.compare(0, 2, "//") == 0)
        return schemeText + value;   // another host, same scheme
    if (value.front() == '/') {
        const bool v6 = m_host.find(':') != Text::npos;
        return schemeText + "//" + (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port) + value;
    }
    // Relative to the directory of the request's path (its query and fragment left out).
    Text base = m_url.substr(0, m_url.find_first_of("?#"));
    const std::size_t hostStart = base.find("://");
    const std::size_t pathStart = hostStart == Text::npos ? Text::npos : base.find('/', hostStart + 3);
    if (pathStart == Text::npos)
        return base + "/" + value;
    return base.substr(0, base.rfind('/') + 1) + value;
}

bool HttpClient::setTimeouts(std::optional<int> resolve, std::optional<int> connect, std::optional<int> send,
                             std::optional<int> receive)
{
    if (!m_session)
        return false;
    const net::HttpTimeouts defaults;
    // Each absent value takes the net::HttpTimeouts default, not the earlier setting:
    // setTimeouts({}, 5000, {}, {}) resets the other three to their defaults.
    m_session->setTimeouts(net::HttpTimeouts{resolve.value_or(defaults.resolve), connect.value_or(defaults.connect),
                                             send.value_or(defaults.send), receive.value_or(defaults.receive)});
    return true;
}

bool HttpClient::setProxy(const std::optional<Text>& proxy, const std::optional<Text>& user,
                          const std::optional<Text>& password)
{
    if (!m_session)
        return false;
    net::ProxySetting setting;
    // An absent or empty proxy installs a default ProxySetting. Credentials go to the current
    // request, or wait for the next applyRequestOptions when there is none.
    if (proxy && !proxy->empty()) {
        const Text u = user.value_or(Text());
        const Text p = password.value_or(Text());
        if (m_request) {
            m_request->setProxyCredentials(ansiToUtf8(u), ansiToUtf8(p));
        } else {
            m_proxyCredentialsPending = true;
            m_proxyUser = u;
            m_proxyPassword = p;
        }
        setting.named = true;
        setting.list = ansiToUtf8(*proxy);
    }
    m_session->setProxy(setting);
    return true;
}

bool HttpClient::setCredentials(const Text& user, const Text& password, std::optional<int> target,
                                std::optional<int> scheme)
{
    if (!m_request)
        return false;
    // An absent target means the server, and an absent scheme means Basic.
    return m_request->setCredentials(target.value_or(net::auth::TargetServer), scheme.value_or(net::auth::SchemeBasic),
                                     ansiToUtf8(user), ansiToUtf8(password));
}

bool HttpClient::setOption(std::optional<int> handleKind, std::uint32_t option, std::uint32_t value, std::uint32_t size)
{
    // Only 4-byte numeric options are taken.
    if (size != 4)
        return false;
    const int kind = handleKind.value_or(0);
    // 1 selects the connection, 2 the request, and any other value or none the session. A missing
    // handle gives false.
    const HandleKind target = kind == 1 ? HandleKind::Connection
                            : kind == 2 ? HandleKind::Request
                                        : HandleKind::Session;
    net::OptionSet* options = nullptr;
    switch (target) {
    case HandleKind::Connection: options = m_connection ? &m_connection->options() : nullptr; break;
    case HandleKind::Request: options = m_request ? &m_request->options() : nullptr; break;
    case HandleKind::Session: options = m_session ? &m_session->options() : nullptr; break;
    }
    return options != nullptr && net::setNumericOption(*options, option, value);
}

// An absent value allows redirects. Otherwise bit 0 decides: 3 allows them, 2 turns them off.
void HttpClient::allowRedirects(std::optional<int> allow) { m_redirectsDisabled = allow && (*allow & 1) == 0; }

void HttpClient::disableRequestCookies()
{
    if (m_request)
        m_request->options().disableFeatures(net::feature::Cookies);
}

bool HttpClient::setHeader(const Text& name, const Text& value, std::optional<std::uint32_t> flags)
{
    if (!m_request || name.empty())
        return false;
    // One header per call: a line break in a name or value would smuggle in another header.
    if (hasLineBreak(name) || hasLineBreak(value))
        return false;
    // In Automatic mode a Cookie header set by hand switches off the request's cookie feature, so
    // it is not mixed with the net layer's cookies.
    if (m_cookieMode == CookieMode::Automatic && equalsIgnoringAsciiCase(name, "cookie"))
        disableRequestCookies();
    return addRawHeaderLines(name + ":" + value, flags.value_or(kAddReplace));
}

bool HttpClient::removeHeader(const Text& name)
{
    if (!m_request || name.empty() || hasLineBreak(name))
        return false;
    if (m_cookieMode == CookieMode::Automatic && equalsIgnoringAsciiCase(name, "cookie"))
        disableRequestCookies();
    // The header name with no value is written with Replace only, for the named header.
    return addRawHeaderLines(name + ":", net::addreq::Replace);
}

bool HttpClient::setCookies(const Text& text)
{
    // The target depends on the mode: Jar merges into the jar, Store writes to the store under the
    // current URL, and Automatic sets a Cookie header on the open request.
    if (m_cookieMode == CookieMode::Jar)
        return mergeCookies(text);
    if (m_cookieMode == CookieMode::Store)
        return setStoreCookies(text);
    if (!m_request)
        return false;
    disableRequestCookies();
    return setHeader("Cookie", text);
}

bool HttpClient::setUserAgent(const Text& value) { return setHeader("User-Agent", value); }
bool HttpClient::setUserAgent() { return setHeader("User-Agent", kDefaultUserAgent); }
bool HttpClient::setReferer(const std::optional<Text>& value) { return setHeader("Referer", value.value_or(m_url)); }
bool HttpClient::setAccept(const std::optional<Text>& value) { return setHeader("Accept", value.value_or("*/*")); }
bool HttpClient::setAcceptLanguage(const std::optional<Text>& value)
{
    return setHeader("Accept-Language", value.value_or("zh-cn"));
}
bool HttpClient::setContentType(const std::optional<Text>& value)
{
    return setHeader("Content-Type", value.value_or("application/x-www-form-urlencoded"));
}
bool HttpClient::setAjaxHeader() { return setHeader("x-requested-with", "XMLHttpRequest"); }

bool HttpClient::setClientAddress(const Text& address)
{
    if (!m_request || hasLineBreak(address))
        return false;
    // The address goes into four headers in one call. The line-break check keeps it from adding a
    // fifth.
    return addRawHeaderLines("X-Forwarded-For:" + address + "\r\nCLIENT_IP:" + address + "\r\nVIA:" + address +
                                 "\r\nREMOTE_ADDR:" + address,
                             kAddReplace);
}

// ---- Response headers ----

Text HttpClient::responseHeader(const Text& name) const
{
    if (m_responseHeaders.empty())
        return {};
    const std::size_t at = findHeaderLine(m_responseHeaders, name + ":");
    if (at == Text::npos)
        return {};
    const std::size_t start = at + name.size() + 1;
    const std::size_t end = m_responseHeaders.find("\r\n", start);
    if (end == Text::npos)
        return {};
    // Only the first line of that name is read, with leading blanks trimmed; a line with no "\r\n"
    // after it gives "".
    return trimLeadingBlanks(m_responseHeaders.substr(start, end - start));
}

Text HttpClient::responseSetCookies() const
{
    if (m_responseHeaders.empty())
        return {};
    Text all;
    for (const Text& piece : CookieJar::setCookiePieces(m_responseHeaders))
        if (!CookieJar::isDeletion(piece))
            all += piece + " ";
    if (!all.empty())
        all.erase(all.size() - 2);
    return all;
}

Text HttpClient::responseSetCookie(const Text& name) const
{
    if (m_responseHeaders.empty())
        return {};
    // Both "Set-Cookie: name=" and "Set-Cookie:name=" are tried, and the first match is returned.
    for (const Text& prefix : {Text("Set-Cookie: "), Text("Set-Cookie:")}) {
        const Text key = prefix + name + "=";
        std::size_t pos = 0;
        for (;;) {
            const std::size_t at = findHeaderLine(m_responseHeaders, key, pos);
            if (at == Text::npos)
                break;
            const std::size_t start = at + key.size();
            std::size_t lineEnd = m_responseHeaders.find("\r\n", start);
            if (lineEnd == Text::npos)
                lineEnd = m_responseHeaders.size();
            const std::size_t semi = m_responseHeaders.find(';', start);
            // The value ends at its ";" or, for a cookie without attributes, at the line end.
            const std::size_t end = (semi != Text::npos && semi < lineEnd) ? semi : lineEnd;
            return m_responseHeaders.substr(start, end - start);
        }
    }
    return {};
}

// ---- Cookie jar and store ----

void HttpClient::setCookieMode(std::optional<int> mode)
{
    const int m = mode.value_or(1);
    // No value means 1, the jar. 2 selects the store, and any other value Automatic.
    m_cookieMode = m == 1 ? CookieMode::Jar : m == 2 ? CookieMode::Store : CookieMode::Automatic;
}

Text HttpClient::cookieJar() const { return m_cookieJar.text(); }

Text HttpClient::cookieJar(const Text& text)
{
    m_cookieJar.setText(text);
    // The text is returned as given, not as the jar now holds it.
    return text;
}

Text HttpClient::jarCookie(const Text& name, std::optional<int> withName) const
{
    return m_cookieJar.value(name, withName && *withName != 0);
}

bool HttpClient::mergeCookies(const Text& text) { return m_cookieJar.merge(text); }

bool HttpClient::removeCookies(const Text& names) { return m_cookieJar.remove(names); }

void HttpClient::updateJarFromResponse(bool keepCookies) { m_cookieJar.takeResponse(m_responseHeaders, keepCookies); }

void HttpClient::updateStoreFromResponse(bool keepCookies)
{
    auto& store = net::CookieStore::instance();
    for (const Text& piece : CookieJar::setCookiePieces(m_responseHeaders)) {
        const std::size_t eq = piece.find('=');
        if (eq == Text::npos)
            continue;
        const Text name = piece.substr(0, eq);
        if (CookieJar::isDeletion(piece)) {
            // A deletion stores an empty value for the current URL unless keepCookies holds.
            if (!keepCookies)
                store.setCookie(m_url, name, "");
            continue;
        }
        // The piece's trailing ";" is left out: "a=1;" gives "1". With keepCookies a blank value
        // does not overwrite the stored one.
        const Text value = piece.substr(eq + 1, piece.size() - 1 - (eq + 1));
        if (keepCookies && trimLeadingBlanks(value).empty())
            continue;
        store.setCookie(m_url, name, value);
    }
}

bool HttpClient::setStoreCookies(const Text& text)
{
    bool any = false;
    for (const Text& part : CookieJar::parts(text)) {
        const std::size_t eq = part.find('=');
        if (eq == Text::npos)
            continue;
        net::CookieStore::instance().setCookie(m_url, part.substr(0, eq), part.substr(eq + 1));
        any = true;
    }
    // True when at least one part had "=" and was stored.
    return any;
}

bool HttpClient::addJarCookieHeader()
{
    if (!m_request)
        return false;
    // The whole jar text is sent. A line break in a stored value makes this false, and no Cookie
    // header is sent.
    Text line = "Cookie:" + cookieJar();
    if (hasLineBreak(line))
        return false;
    return addRawHeaderLines(line, kAddReplace);
}

bool HttpClient::addStoreCookieHeader()
{
    if (!m_request)
        return false;
    const Text cookies = net::CookieStore::instance().cookiesFor(m_url);
    // An empty store result adds no header and gives false.
    if (cookies.empty())
        return false;
    return addRawHeaderLines("Cookie:" + cookies, kAddReplace);
}

// ---- Handles ----

std::shared_ptr<net::HttpSession> HttpClient::sessionHandle(std::shared_ptr<net::HttpSession> replacement)
{
    // The replacement is installed and the previous handle returned; passing null detaches it.
    // open still compares the host and port it recorded itself when it decides whether to reuse a
    // connection.
    std::swap(m_session, replacement);
    return replacement;
}

std::shared_ptr<net::HttpConnection> HttpClient::connectionHandle(std::shared_ptr<net::HttpConnection> replacement)
{
    std::swap(m_connection, replacement);
    return replacement;
}

std::shared_ptr<net::HttpRequest> HttpClient::requestHandle(std::shared_ptr<net::HttpRequest> replacement)
{
    std::swap(m_request, replacement);
    return replacement;
}

} // namespace qingtong
