/*
 * Wraps one HTTP session per object and runs requests one after another. open() clears the
 * previous request's results and options, reuses the kept connection when host and port match, and
 * builds a new transport request. setOption, setProxyCredentials and setRequestHeader only affect
 * the request built by the last open(), so they must follow it; open() resets the first two.
 * send() applies the stored options, sends the body, stores the header lines and status, and reads
 * the body in chunks. Any failure during send leaves body, headers and status empty.
 */
#include "webrequest/WebRequestObject.h"

#include "platform/codePage.h"
#include "platform/gbkText.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpSession.h"
#include "platform/net/HttpUrl.h"

namespace qingtong {

namespace {
// That is 268,435,456 bytes. The read loop stops before a chunk that would pass this limit. send
// then still returns true, with the body read so far.
constexpr std::size_t kMaxBody = 256u * 1024 * 1024;   // a body beyond this is cut there
}

WebRequestObject::WebRequestObject() : m_session(std::make_shared<net::HttpSession>(kDefaultUserAgent))
{
    // Resolving gets no limit (0), connecting gets 60 s, and sending and receiving get 30 s each;
    // setTimeouts can replace all four.
    m_session->setTimeouts(net::HttpTimeouts{0, 60000, 30000, 30000});
}

WebRequestObject::~WebRequestObject() = default;

void WebRequestObject::setTimeouts(int resolve, int connect, int send, int receive)
{
    m_session->setTimeouts(net::HttpTimeouts{resolve, connect, send, receive});
}

void WebRequestObject::setProxy(int setting, const Text& proxy)
{
    net::ProxySetting p;
    // Any other setting, or a named setting with an empty list, leaves p at its defaults.
    if (setting == kProxyNamed && !proxy.empty()) {
        p.named = true;
        p.list = ansiToUtf8(proxy);
    }
    m_session->setProxy(p);
}

void WebRequestObject::setProxyCredentials(const Text& user, const Text& password)
{
    m_proxyUser = user;
    m_proxyPassword = password;
    m_proxyCredentials = true;
}

bool WebRequestObject::open(const Text& method, const Text& url)
{
    // Results and per-request options are reset before the URL is checked, so a failed open still
    // leaves the object empty, with no request to send.
    m_request.reset();
    m_body.clear();
    m_headers.clear();
    m_status = 0;
    m_followRedirects = true;
    m_ignoreFlags = 0;
    m_proxyCredentials = false;
    net::HttpUrlParts parts;
    if (method.empty() || !net::crackHttpUrl(url, parts))
        return false;
    const std::string host = ansiToUtf8(parts.host);
    // The connection is kept across requests only for the same host and port, which lets a
    // caller's object reuse its kept-alive connection.
    if (!m_connection || m_connection->host() != host || m_connection->port() != parts.port)
        m_connection = std::make_shared<net::HttpConnection>(m_session, host, parts.port);
    // An empty path becomes "/", and parts.extra is appended after it; for example, a host-only
    // URL gives "/" plus whatever extra follows.
    const Text path = (parts.path.empty() ? Text("/") : parts.path) + parts.extra;
    m_request = std::make_shared<net::HttpRequest>(m_connection, asciiUpper(method), ansiToUtf8(path),
                                                   parts.scheme == net::UrlScheme::Https);
    return true;
}

bool WebRequestObject::setOption(int index, long value)
{
    if (index == kOptionEnableRedirects) {
        m_followRedirects = value != 0;
        return true;
    }
    if (index == kOptionSslErrorIgnoreFlags) {
        m_ignoreFlags = value;
        return true;
    }
    return false;
}

bool WebRequestObject::setRequestHeader(const Text& name, const Text& value)
{
    // A colon, CR or LF in the name, or CR or LF in the value, is refused so one call can add only
    // one header line. Without an open request the call also fails.
    if (!m_request || name.empty() || name.find_first_of(":\r\n") != Text::npos || value.find_first_of("\r\n") != Text::npos)
        return false;
    m_request->setHeader(ansiToUtf8(name), ansiToUtf8(value));
    return true;
}

bool WebRequestObject::send(const Bytes& body)
{
    m_body.clear();
    m_headers.clear();
    m_status = 0;
    if (!m_request)
        return false;
    // Options are applied here, not in setOption, so they may be set at any point between open and
    // send.
    if (!m_followRedirects)
        m_request->options().disableFeatures(net::feature::Redirects);
    m_request->options().setSecurityFlags(static_cast<std::uint32_t>(m_ignoreFlags));
    if (m_proxyCredentials && !m_proxyUser.empty())
        m_request->setProxyCredentials(m_proxyUser, m_proxyPassword);
    if (!m_request->send(body.data(), body.size()))
        return false;

    // The header lines without the status line and without the empty line that ends them.
    const std::string& raw = m_request->rawHeaders();
    // Example: raw "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" gives lines "A: b\r\n\r\n", and the final CR
    // LF is dropped to give "A: b\r\n". A bare "HTTP/1.1 204\r\n\r\n" leaves "\r\n", which becomes
    // empty.
    const std::size_t first = raw.find("\r\n");
    std::string lines = first == std::string::npos ? std::string() : raw.substr(first + 2);
    if (lines.size() >= 2 && lines.compare(lines.size() - 2, 2, "\r\n") == 0 &&
        (lines.size() == 2 || lines.compare(lines.size() - 4, 4, "\r\n\r\n") == 0))
        lines.erase(lines.size() - 2);
    m_headers = utf8ToAnsi(lines);
    m_status = m_request->statusCode();

    std::size_t available = 0;
    bool ok = true;
    // The loop ends when the transport reports zero bytes left, or when the query itself fails,
    // which sets ok to false.
    while ((ok = m_request->queryDataAvailable(available)) && available > 0) {
        if (m_body.size() + available > kMaxBody)
            break;
        const std::size_t at = m_body.size();
        m_body.resize(at + available);
        std::size_t got = 0;
        if (!m_request->readData(m_body.data() + at, available, got)) {
            // A failed read drops the partly filled chunk before everything is cleared below.
            m_body.resize(at);
            ok = false;
            break;
        }
        // The buffer was grown by the announced amount, so it is shrunk to the bytes actually
        // read.
        m_body.resize(at + got);
    }
    if (!ok) {
        // A response cut off on the way counts as no response at all.
        m_body.clear();
        m_headers.clear();
        m_status = 0;
    }
    return ok;
}

} // namespace qingtong
