/*
 * Builds outgoing frames and close payloads, computes the handshake accept value, and turns a
 * received byte stream into whole messages and control frames. encodeFrame writes the two header
 * bytes, any extended length, an optional mask key and the payload XORed with that key.
 * FrameReader keeps received bytes in one buffer with a read offset: feed appends and compacts,
 * and next parses from the offset and joins fragments in m_message. The first protocol breach is
 * recorded by fail and ends all further parsing. Callers feed bytes, then call next until it
 * returns NeedMore.
 */
#include "danmaku/WebSocketFrame.h"

#include "danmaku/Digest.h"
#include "platform/httpText.h"

namespace qingtong::danmaku::ws {

std::string encodeFrame(Opcode opcode, std::string_view payload, bool fin, const std::uint8_t* mask)
{
    std::string out;
    // 14 is the largest header: 2 fixed bytes, 8 bytes of extended length and a 4-byte mask key.
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
    const std::uint8_t maskBit = mask ? 0x80 : 0x00;
    const std::uint64_t size = payload.size();
    // A size below 126 fits in the seven length bits; up to 65535 the marker is 126 followed by 16
    // big-endian bits; otherwise it is 127 followed by 64 big-endian bits. For example, 300 bytes
    // gives 0xFE, 0x01, 0x2C when masked.
    if (size < 126) {
        out.push_back(static_cast<char>(maskBit | size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    if (!mask) {
        out.append(payload);
        return out;
    }
    // The key follows the length, and payload byte i is XORed with key byte i % 4, so byte 5 uses
    // mask[1].
    out.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4])));
    return out;
}

std::string closePayload(std::uint16_t code, std::string_view reason)
{
    std::string out;
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
    // The reason is cut to 123 bytes so that, with the 2-byte code, the payload stays within the
    // 125-byte limit on control frames.
    out.append(reason.substr(0, 123));
    return out;
}

std::string acceptValue(const std::string& key)
{
    // The key is joined with the fixed GUID of RFC 6455, hashed with SHA-1, and the 20-byte digest
    // is base64-encoded.
    const auto digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64Encode(Bytes(digest.begin(), digest.end()));
}

FrameReader::FrameReader(bool maskedFrames, std::size_t maxMessage) : m_masked(maskedFrames), m_maxMessage(maxMessage)
{
}

void FrameReader::feed(const char* data, std::size_t size)
{
    // When every byte has been consumed, the buffer is reset at no cost. Otherwise the consumed
    // prefix is erased only once it passes 64 KiB and also exceeds half the buffer, so erasing
    // stays rare. For example, offset 70000 in 100000 bytes erases, but offset 70000 in 200000
    // bytes waits.
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > (1u << 16) && m_offset * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

FrameReader::Result FrameReader::fail(std::uint16_t code, std::string why)
{
    // Only the first failure is kept, so the close code and reason describe the original breach.
    if (m_closeCode == 0) {
        m_closeCode = code;
        m_error = std::move(why);
    }
    return Result::Error;
}

FrameReader::Result FrameReader::next(Frame& out)
{
    if (m_closeCode != 0)
        return Result::Error;
    for (;;) {
        const std::size_t available = m_buffer.size() - m_offset;
        if (available < 2)
            return Result::NeedMore;
        const auto* p = reinterpret_cast<const std::uint8_t*>(m_buffer.data() + m_offset);
        const bool fin = p[0] & 0x80;
        // These are the three reserved bits; with no extension in use, any of them being set is an
        // error.
        if (p[0] & 0x70)
            return fail(kCloseProtocolError, "a frame has reserved bits set");
        const auto opcode = static_cast<Opcode>(p[0] & 0x0F);
        const bool masked = p[1] & 0x80;
        if (masked != m_masked)
            return fail(kCloseProtocolError, masked ? "the server masked a frame" : "the client sent an unmasked frame");
        std::uint64_t size = p[1] & 0x7F;
        std::size_t header = 2;
        // Each extended length returns NeedMore until its whole field has arrived; `header` counts
        // the bytes that come before the mask key.
        if (size == 126) {
            if (available < 4)
                return Result::NeedMore;
            size = static_cast<std::uint64_t>(p[2]) << 8 | p[3];
            header = 4;
        } else if (size == 127) {
            if (available < 10)
                return Result::NeedMore;
            size = 0;
            for (int i = 2; i < 10; ++i)
                size = size << 8 | p[i];
            header = 10;
            if (size >> 63)
                return fail(kCloseProtocolError, "a frame's length has its top bit set");
        }
        // Opcodes 8 to 15 are control frames. They may arrive between fragments and leave
        // m_inMessage untouched.
        const bool control = static_cast<std::uint8_t>(opcode) & 0x08;
        if (control) {
            if (opcode != Opcode::Close && opcode != Opcode::Ping && opcode != Opcode::Pong)
                return fail(kCloseProtocolError, "a frame has an unknown control opcode");
            if (!fin || size > 125)
                return fail(kCloseProtocolError, "a control frame is fragmented or longer than 125 bytes");
        } else if (opcode != Opcode::Continuation && opcode != Opcode::Text && opcode != Opcode::Binary) {
            return fail(kCloseProtocolError, "a frame has an unknown data opcode");
        } else if (opcode == Opcode::Continuation && !m_inMessage) {
            return fail(kCloseProtocolError, "a continuation frame starts no message");
        } else if (opcode != Opcode::Continuation && m_inMessage) {
            return fail(kCloseProtocolError, "a new message began inside a fragmented one");
        }
        // This check runs before the payload arrives, so an oversized message is rejected from its
        // header alone. The subtraction cannot underflow because m_message never grows past
        // m_maxMessage.
        if (!control && size > m_maxMessage - m_message.size())
            return fail(kCloseTooBig, "a message is larger than " + std::to_string(m_maxMessage) + " bytes");
        const std::size_t maskSize = masked ? 4 : 0;
        // On NeedMore the offset stays put, so the same header is parsed again after the next
        // feed.
        if (available < header + maskSize + size)
            return Result::NeedMore;

        std::string payload(m_buffer, m_offset + header + maskSize, static_cast<std::size_t>(size));
        if (masked) {
            const std::uint8_t* key = p + header;
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ static_cast<char>(key[i % 4]));
        }
        m_offset += header + maskSize + static_cast<std::size_t>(size);

        if (control) {
            out.opcode = opcode;
            out.payload = std::move(payload);
            return Result::Control;
        }
        // Text or Binary starts a new message, and Continuation frames inherit its opcode.
        if (opcode != Opcode::Continuation) {
            m_messageOpcode = opcode;
            m_message.clear();
        }
        m_message += payload;
        // After a non-final fragment the loop goes on to the next buffered frame.
        m_inMessage = !fin;
        if (fin) {
            out.opcode = m_messageOpcode;
            out.payload = std::move(m_message);
            m_message.clear();
            return Result::Message;
        }
    }
}

} // namespace qingtong::danmaku::ws
