#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// RFC 6455 framing: encoding one frame, and reading frames from a byte stream into whole
// messages (fragments joined, control frames handed out between them), with size limits.
namespace qingtong::danmaku::ws {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes used here.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// One frame. A client masks every frame with a fresh key (`mask` non-null, 4 bytes); a
// server sends them unmasked.
std::string encodeFrame(Opcode opcode, std::string_view payload, bool fin, const std::uint8_t* mask);

// The payload of a close frame: the code (big-endian) and a reason.
std::string closePayload(std::uint16_t code, std::string_view reason = {});

// The Sec-WebSocket-Accept value a server answers to `key`.
std::string acceptValue(const std::string& key);

struct Frame {
    Opcode opcode = Opcode::Binary;
    std::string payload;
};

class FrameReader {
public:
    // `maskedFrames`: whether the peer masks its frames (true when reading a client's
    // frames); a frame that breaks this is a protocol error. `maxMessage` bounds one message
    // (all its fragments) in bytes.
    FrameReader(bool maskedFrames, std::size_t maxMessage);

    void feed(const char* data, std::size_t size);

    enum class Result { NeedMore, Message, Control, Error };
    // The next whole message (Text or Binary, fragments joined) or control frame (Close, Ping,
    // Pong). After an Error every call returns Error; error() says why and closeCode() what
    // to send the peer.
    Result next(Frame& out);
    const std::string& error() const { return m_error; }
    std::uint16_t closeCode() const { return m_closeCode; }
    // Bytes received and not yet taken out as frames.
    std::size_t buffered() const { return m_buffer.size() - m_offset; }

private:
    Result fail(std::uint16_t code, std::string why);

    bool m_masked;
    std::size_t m_maxMessage;
    std::string m_buffer;
    std::size_t m_offset = 0;
    bool m_inMessage = false;
    Opcode m_messageOpcode = Opcode::Binary;
    std::string m_message;
    std::string m_error;
    std::uint16_t m_closeCode = 0;
};

} // namespace qingtong::danmaku::ws
