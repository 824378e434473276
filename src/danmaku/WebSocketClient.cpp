/*
 * Runs a client WebSocket over a socket that libcurl only connects: plain or TLS, and optionally
 * through a proxy tunnel. open writes the upgrade request itself, reads and checks the 101 answer,
 * and feeds any bytes after the answer's header to a FrameReader. After that, all I/O goes through
 * curl_easy_send and curl_easy_recv, and waits are done by curl_multi_wait on that one socket.
 * Waits take at most 200 ms at a time, so the shared stop flag is noticed quickly. receive answers
 * pings and the peer's close by itself; a failed frame send drops the handle; close sends a close
 * frame and then drains briefly for the peer's.
 */
#include "danmaku/WebSocketClient.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>

#include <curl/curl.h>

#include "platform/httpText.h"
#include "platform/net/CurlEasy.h"

namespace qingtong::danmaku {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds every wait in the handshake, in sending, in receiving and in close, so stopRequested is
// checked at least this often.
constexpr milliseconds kSlice{200};            // longest wait between looks at the stop flag
// Checked before each read, so the buffered header can exceed this by up to one read of 16 KiB
// before the attempt fails.
constexpr std::size_t kMaxHandshake = 64 * 1024;

// Fills handshake nonces and frame masks. One Mersenne Twister is seeded once and shared by all
// callers, and the mutex serialises callers on different threads; each byte is the low 8 bits of
// one draw.
void randomBytes(std::uint8_t* out, std::size_t size)
{
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    const std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(engine() & 0xFF);
}

// Progress callback used during the connect: a non-zero return makes libcurl abort the transfer,
// so setting the stop flag cuts a slow connect short. A null flag never aborts.
int stopOnFlag(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* stop = static_cast<const std::atomic<bool>*>(flag);
    return stop && stop->load() ? 1 : 0;
}

struct Target {
    bool tls = false;
    std::string hostPort;   // as the URL has it, for the Host header
    std::string resource;   // path and query
};

bool parseUrl(const std::string& url, Target& target)
{
    std::size_t rest = 0;
    if (startsWithIgnoringAsciiCase(url, "wss://")) {
        target.tls = true;
        rest = 6;
    } else if (startsWithIgnoringAsciiCase(url, "ws://")) {
        rest = 5;
    } else {
        return false;
    }
    const std::size_t slash = url.find_first_of("/?", rest);
    target.hostPort = url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    target.resource = slash == std::string::npos ? "/" : url.substr(slash);
    if (target.resource.front() == '?')
        target.resource.insert(target.resource.begin(), '/');
    return !target.hostPort.empty() && target.hostPort.find_first_of(" \r\n@") == std::string::npos &&
           target.resource.find_first_of(" \r\n") == std::string::npos;
}

std::string trimmed(const std::string& text)
{
    // Trims spaces and tabs only; text that is all blanks gives "".
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True when one comma-separated item, trimmed and compared without case, equals the token, so
// "keep-alive, Upgrade" holds "upgrade".
bool headerHasToken(const std::string& value, std::string_view token)
{
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        if (equalsIgnoringAsciiCase(trimmed(value.substr(start, end - start)), token))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Owns both handles and cleans them up when destroyed, which is how drop closes the connection.
// The easy handle is never added to the multi handle; the multi handle serves only
// curl_multi_wait.
struct WebSocketClient::Curl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;   // only its wait, on the socket alone
    curl_socket_t socket = CURL_SOCKET_BAD;

    ~Curl()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }
};

// Gives the first header with that name, compared without case, or "" when there is none.
std::string WebSocketClient::Handshake::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name))
            return value;
    }
    return {};
}

WebSocketClient::WebSocketClient(Options options) : m_options(std::move(options)) {}

WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::stopRequested() const
{
    // A null stop flag counts as never stopped.
    return m_options.stop && m_options.stop->load();
}

bool WebSocketClient::isOpen() const
{
    return m_curl && m_curl->socket != CURL_SOCKET_BAD;
}

void WebSocketClient::drop()
{
    m_curl.reset();
}

bool WebSocketClient::open(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                           Handshake& answer)
{
    // Clears everything left from an earlier attempt. Every failure then goes through failed,
    // which stores the reason in both m_error and the answer and drops the handle, so isOpen is
    // false after any false return.
    answer = {};
    drop();
    m_error.clear();
    m_peerCloseCode = 0;
    // A new reader for each connection, so no bytes left from an earlier connection are mixed into
    // this one.
    m_reader = std::make_unique<ws::FrameReader>(false, m_options.maxMessage);
    const auto failed = [&](std::string why) {
        m_error = std::move(why);
        answer.error = m_error;
        drop();
        return false;
    };

    Target target;
    if (!parseUrl(url, target))
        return failed("not a ws:// or wss:// address");
    for (const auto& [name, value] : headers) {
        // The names and values are copied into the raw request, so a CR or LF in either would
        // start a new request line.
        if ((name + value).find_first_of("\r\n") != std::string::npos)
            return failed("a request header holds a line break");
    }

    net::ensureCurlGlobal();
    m_curl = std::make_unique<Curl>();
    m_curl->easy = curl_easy_init();
    m_curl->multi = curl_multi_init();
    if (!m_curl->easy || !m_curl->multi)
        return failed("libcurl could not make a handle");
    CURL* e = m_curl->easy;
    // Only the scheme, host and port are given to libcurl. CONNECT_ONLY makes perform stop once
    // the TCP (and TLS) connection is up, so the path and query are sent only in the hand-written
    // upgrade request below.
    const std::string connectUrl = std::string(target.tls ? "https://" : "http://") + target.hostPort + "/";
    curl_easy_setopt(e, CURLOPT_URL, connectUrl.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, m_options.verifyTls ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, m_options.verifyTls ? 2L : 0L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, m_options.verifyTls ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, m_options.verifyTls ? 2L : 0L);
    // An empty proxy also keeps the environment's proxy variables out.
    curl_easy_setopt(e, CURLOPT_PROXY, m_options.proxy.c_str());
    // Through a proxy, a CONNECT tunnel is needed, because the bytes sent after connecting are not
    // a request libcurl carries itself.
    if (!m_options.proxy.empty())
        curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // Progress reporting is turned on only so that stopOnFlag is called during the connect.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &stopOnFlag);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, m_options.stop);
    const CURLcode connected = curl_easy_perform(e);
    // The stop flag is checked before the result, so an abort caused by a stop reports "stopped"
    // rather than libcurl's error text.
    if (stopRequested())
        return failed("stopped");
    if (connected != CURLE_OK)
        return failed(curl_easy_strerror(connected));
    if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &m_curl->socket) != CURLE_OK || m_curl->socket == CURL_SOCKET_BAD)
        return failed("libcurl gave no socket");

    // A fresh random 16-byte key, base64-encoded; the server must answer with the value derived
    // from it, which is checked after the 101.
    std::uint8_t nonce[16];
    randomBytes(nonce, sizeof nonce);
    const std::string key = base64Encode(Bytes(nonce, nonce + sizeof nonce));
    std::string request = "GET " + target.resource + " HTTP/1.1\r\nHost: " + target.hostPort +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (!sendAll(request))
        return failed("the upgrade request could not be sent: " + m_error);

    // The answer's head; bytes after it are the first frames.
    std::string head;
    const auto deadline = Clock::now() + m_options.handshakeTimeout;
    std::size_t end = std::string::npos;
    // Reads until the blank line that ends the header. When no data is ready it waits one slice,
    // or less if the deadline is nearer; a close or a read failure ends the attempt. The message
    // gives whole seconds, so a 1500 ms timeout reads "1 s".
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kMaxHandshake)
            return failed("the answer's header is larger than 64 KiB");
        const Io io = receiveSome(head);
        if (io == Io::Failed)
            return failed("reading the answer failed: " + m_error);
        if (io == Io::Closed)
            return failed(head.empty() ? "the server closed the connection without an answer"
                                       : "the server closed the connection inside the answer's header");
        if (io == Io::Again) {
            const auto now = Clock::now();
            if (now >= deadline)
                return failed("no answer to the upgrade request within " +
                              std::to_string(m_options.handshakeTimeout.count() / 1000) + " s");
            if (stopRequested())
                return failed("stopped");
            waitSocket(false, std::min(kSlice, std::chrono::duration_cast<milliseconds>(deadline - now)));
        }
    }
    std::size_t lineEnd = head.find("\r\n");
    answer.statusLine = head.substr(0, lineEnd);
    const std::size_t space = answer.statusLine.find(' ');
    if (answer.statusLine.rfind("HTTP/", 0) != 0 || space == std::string::npos)
        return failed("the answer is not HTTP");
    // Reads the number after the first space, so "HTTP/1.1 101 Switching Protocols" gives 101.
    answer.status = std::atoi(answer.statusLine.c_str() + space + 1);
    // Walks the header lines from after the status line up to the blank line at end. Lines with no
    // ":" are skipped, and names and values are trimmed.
    while (lineEnd < end) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            answer.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        lineEnd = next;
    }
    // The headers are parsed before this check, so a refusal's headers stay in answer for the
    // caller to examine.
    if (answer.status != 101)
        return failed("the server answered " + answer.statusLine.substr(space + 1) + " instead of switching protocols");
    if (!equalsIgnoringAsciiCase(answer.header("Upgrade"), "websocket") ||
        !headerHasToken(answer.header("Connection"), "upgrade"))
        return failed("the server's 101 answer does not upgrade to websocket");
    if (answer.header("Sec-WebSocket-Accept") != ws::acceptValue(key))
        return failed("the server's Sec-WebSocket-Accept does not match the key");
    answer.upgraded = true;
    // Bytes after the blank line are frames the server has already sent; without feeding them to
    // the reader they would be lost.
    if (head.size() > end + 4)
        m_reader->feed(head.data() + end + 4, head.size() - end - 4);
    return true;
}

// Waits until the socket is readable (or writable), or the time runs out; a negative wait becomes
// 0. False also covers a timeout, and callers treat it only as a pause before trying again.
bool WebSocketClient::waitSocket(bool forWrite, milliseconds wait)
{
    if (!isOpen())
        return false;
    curl_waitfd fd{};
    fd.fd = m_curl->socket;
    fd.events = forWrite ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN;
    int ready = 0;
    return curl_multi_wait(m_curl->multi, &fd, 1, static_cast<int>(std::max<long long>(wait.count(), 0)), &ready) ==
               CURLM_OK &&
           ready > 0;
}

// Again means nothing is ready now, Closed means the peer ended the stream (OK with 0 bytes), and
// Failed also sets m_error. Data is appended to into, never replacing what is there.
WebSocketClient::Io WebSocketClient::receiveSome(std::string& into)
{
    if (!isOpen())
        return Io::Failed;
    char buffer[16384];
    std::size_t got = 0;
    const CURLcode rc = curl_easy_recv(m_curl->easy, buffer, sizeof buffer, &got);
    if (rc == CURLE_AGAIN)
        return Io::Again;
    if (rc != CURLE_OK) {
        m_error = curl_easy_strerror(rc);
        return Io::Failed;
    }
    if (got == 0)
        return Io::Closed;
    into.append(buffer, got);
    return Io::Ok;
}

// Repeats partial sends until every byte is gone. The deadline is handshakeTimeout counted from
// this call, and the stop flag and the deadline are checked only while the socket cannot take
// more.
bool WebSocketClient::sendAll(std::string_view bytes)
{
    const auto deadline = Clock::now() + m_options.handshakeTimeout;
    while (!bytes.empty()) {
        if (!isOpen()) {
            m_error = "the connection is closed";
            return false;
        }
        std::size_t sent = 0;
        const CURLcode rc = curl_easy_send(m_curl->easy, bytes.data(), bytes.size(), &sent);
        if (rc == CURLE_AGAIN) {
            if (stopRequested() || Clock::now() >= deadline) {
                m_error = stopRequested() ? "stopped" : "sending stalled";
                return false;
            }
            waitSocket(true, kSlice);
            continue;
        }
        if (rc != CURLE_OK) {
            m_error = curl_easy_strerror(rc);
            return false;
        }
        bytes.remove_prefix(sent);
    }
    return true;
}

// Each client frame is masked with a fresh random key. A failed send drops the connection, because
// a partly written frame leaves the stream unusable.
bool WebSocketClient::sendFrame(ws::Opcode opcode, std::string_view payload)
{
    std::uint8_t mask[4];
    randomBytes(mask, sizeof mask);
    if (sendAll(ws::encodeFrame(opcode, payload, true, mask)))
        return true;
    drop();
    return false;
}

bool WebSocketClient::sendBinary(std::string_view payload)
{
    return sendFrame(ws::Opcode::Binary, payload);
}

bool WebSocketClient::sendText(std::string_view payload)
{
    return sendFrame(ws::Opcode::Text, payload);
}

bool WebSocketClient::sendPing(std::string_view payload)
{
    // Cut to 125 bytes, the most a control frame may carry.
    return sendFrame(ws::Opcode::Ping, payload.substr(0, 125));
}

void WebSocketClient::close(std::uint16_t code)
{
    if (isOpen()) {
        std::uint8_t mask[4];
        randomBytes(mask, sizeof mask);
        const auto saved = m_options.handshakeTimeout;
        m_options.handshakeTimeout = milliseconds(1000);   // a peer that reads nothing does not hold the close up
        const bool sent = sendAll(ws::encodeFrame(ws::Opcode::Close, ws::closePayload(code), true, mask));
        m_options.handshakeTimeout = saved;
        // Closing the socket with the server's last frames unread would reset the connection and
        // could lose our close frame on the way: wait (a second at most) for the server's close.
        if (sent && m_peerCloseCode == 0 && m_reader && m_reader->closeCode() == 0) {
            // Runs only when our close frame went out and no close from the peer has been seen
            // yet. It waits at most one second, in slices, and also ends on a stop, a read failure
            // or the stream's end.
            const auto deadline = Clock::now() + milliseconds(1000);
            std::string incoming;
            bool done = false;
            while (!done && !stopRequested() && Clock::now() < deadline) {
                ws::Frame frame;
                ws::FrameReader::Result result;
                // Frames already buffered are checked first; data frames are thrown away, and a
                // reader error or the peer's close ends the wait.
                while ((result = m_reader->next(frame)) != ws::FrameReader::Result::NeedMore && !done)
                    done = result == ws::FrameReader::Result::Error ||
                           (result == ws::FrameReader::Result::Control && frame.opcode == ws::Opcode::Close);
                if (done)
                    break;
                incoming.clear();
                const Io io = receiveSome(incoming);
                if (io == Io::Ok)
                    m_reader->feed(incoming.data(), incoming.size());
                else if (io == Io::Again)
                    waitSocket(false, kSlice);
                else
                    done = true;
            }
        }
    }
    // The handle is dropped in every case, including when the close frame could not be sent.
    drop();
}

WebSocketClient::Event WebSocketClient::receive(milliseconds wait, std::string& message, ws::Opcode* opcode)
{
    // Returns a complete data message already buffered before reading anything more. A wait of 0
    // therefore gives a buffered message, or else one read attempt, and then Timeout.
    const auto deadline = Clock::now() + wait;
    std::string incoming;
    for (;;) {
        if (!m_reader || !isOpen())
            return Event::Failed;
        ws::Frame frame;
        switch (m_reader->next(frame)) {
        case ws::FrameReader::Result::Message:
            message = std::move(frame.payload);
            if (opcode)
                *opcode = frame.opcode;
            return Event::Message;
        case ws::FrameReader::Result::Control:
            if (frame.opcode == ws::Opcode::Ping) {
                if (!sendFrame(ws::Opcode::Pong, frame.payload)) {
                    m_error = "the pong could not be sent: " + m_error;
                    return Event::Failed;
                }
            } else if (frame.opcode == ws::Opcode::Close) {
                // The close code is the first two payload bytes, big-endian, so 0x03 0xE8 gives
                // 1000; an empty payload counts as a normal close.
                m_peerCloseCode = frame.payload.size() >= 2
                                      ? static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.payload[0]) << 8 |
                                                                   static_cast<std::uint8_t>(frame.payload[1]))
                                      : ws::kCloseNormal;
                m_error = "the server closed the connection (code " + std::to_string(m_peerCloseCode) + ")";
                close(ws::kCloseNormal);
                return Event::Closed;
            }
            // Pongs and other control frames that are not ping or close are ignored, and reading
            // goes on.
            continue;
        case ws::FrameReader::Result::Error:
            m_error = "protocol error: " + m_reader->error();
            // The reader's own close code goes to the peer before Failed is returned.
            close(m_reader->closeCode());
            return Event::Failed;
        case ws::FrameReader::Result::NeedMore:
            break;
        }
        // The stop flag is checked only once nothing complete is buffered, so messages that have
        // already arrived are handed out first.
        if (stopRequested())
            return Event::Stopped;
        incoming.clear();
        const Io io = receiveSome(incoming);
        if (io == Io::Ok) {
            m_reader->feed(incoming.data(), incoming.size());
            continue;
        }
        // The stream ended without a close frame, so the handle is dropped without trying to send
        // one.
        if (io == Io::Closed) {
            m_error = "the server ended the connection without a close frame";
            drop();
            return Event::Closed;
        }
        if (io == Io::Failed) {
            drop();
            return Event::Failed;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return Event::Timeout;
        waitSocket(false, std::min(kSlice, std::chrono::duration_cast<milliseconds>(deadline - now)));
    }
}

} // namespace qingtong::danmaku
