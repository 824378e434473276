#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "danmaku/WebSocketFrame.h"

namespace qingtong::danmaku {

// A WebSocket client connection (RFC 6455) over libcurl: libcurl makes the TCP connection,
// the proxy tunnel and TLS with its certificate checks (connect-only mode); the handshake
// and the framing are done here. One thread uses an object at a time. Every wait observes
// the stop flag at least every 200 ms, so a stop ends any call within well under a second.
class WebSocketClient {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout{15000};   // TCP, proxy and TLS
        std::chrono::milliseconds handshakeTimeout{15000}; // the answer to the upgrade request
        std::string proxy;               // libcurl's proxy text; "" for a direct connection
        bool verifyTls = false;          // check the certificate and the host name
        std::size_t maxMessage = 16u << 20;
        const std::atomic<bool>* stop = nullptr;
    };

    // What the server answered to the upgrade request.
    struct Handshake {
        int status = 0;                 // HTTP status; 0 when no answer was read
        std::string statusLine;
        std::vector<std::pair<std::string, std::string>> headers;
        bool upgraded = false;          // 101 with a valid Sec-WebSocket-Accept
        std::string error;              // why the connection failed, when it did
        // The first header of that name (case ignored); "" when there is none.
        std::string header(std::string_view name) const;
    };

    explicit WebSocketClient(Options options);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects to ws:// or wss:// `url` with the extra request headers. True when upgraded.
    bool open(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
              Handshake& answer);

    enum class Event {
        Message,   // a whole Text or Binary message is in `message`
        Timeout,   // nothing came within the wait
        Closed,    // the server closed the connection (a close frame, or the end of the stream)
        Stopped,   // the stop flag was raised
        Failed,    // a network or protocol error; see error()
    };
    // Waits up to `wait` for the next message. Pings are answered with pongs on the way; a
    // close frame is answered and ends the connection.
    Event receive(std::chrono::milliseconds wait, std::string& message, ws::Opcode* opcode = nullptr);

    bool sendBinary(std::string_view payload);
    bool sendText(std::string_view payload);
    bool sendPing(std::string_view payload = {});
    // Sends a close frame (best effort) and drops the connection.
    void close(std::uint16_t code = ws::kCloseNormal);

    bool isOpen() const;
    const std::string& error() const { return m_error; }
    // The close code the server sent, 0 when none.
    std::uint16_t peerCloseCode() const { return m_peerCloseCode; }

private:
    enum class Io { Ok, Again, Closed, Failed };
    Io receiveSome(std::string& into);
    bool sendAll(std::string_view bytes);
    bool sendFrame(ws::Opcode opcode, std::string_view payload);
    bool waitSocket(bool forWrite, std::chrono::milliseconds wait);
    bool stopRequested() const;
    void drop();

    struct Curl;
    Options m_options;
    std::unique_ptr<Curl> m_curl;
    std::unique_ptr<ws::FrameReader> m_reader;
    std::string m_error;
    std::uint16_t m_peerCloseCode = 0;
};

} // namespace qingtong::danmaku
