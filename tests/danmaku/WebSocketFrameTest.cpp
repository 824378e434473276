/*
 * Checks the WebSocket frame encoder and the incremental FrameReader against the frame layout of
 * RFC 6455. encodeFrame output is compared byte for byte. The reader tests push wire bytes through
 * readAll one byte per feed, so every header and length field must be read correctly however it is
 * split. The reader's first constructor argument decides whether frames must arrive masked, and
 * the second caps a message's size. Errors are checked for the close code the reader reports and
 * for staying in place once raised.
 */
#include <gtest/gtest.h>

#include "danmaku/WebSocketFrame.h"

namespace qingtong::danmaku::ws {
namespace {

// Builds a byte string from int values; each is cast to char, so values above 127 keep their low
// eight bits.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (const int b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// Masking key passed to encodeFrame in the masked cases; the same four bytes must appear right
// after the length byte.
const std::uint8_t kRfcMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// Feeds `wire` one byte at a time and collects what comes out.
std::vector<std::pair<FrameReader::Result, Frame>> readAll(FrameReader& reader, const std::string& wire)
{
    std::vector<std::pair<FrameReader::Result, Frame>> out;
    for (const char c : wire) {
        reader.feed(&c, 1);
        Frame frame;
        // next is called until it answers NeedMore, so every result the bytes fed so far complete
        // is collected before the next byte goes in.
        for (auto r = reader.next(frame); r != FrameReader::Result::NeedMore; r = reader.next(frame)) {
            out.emplace_back(r, frame);
            // Collection stops at the first Error, so in a failing run the last entry is that
            // error.
            if (r == FrameReader::Result::Error)
                return out;
        }
    }
    return out;
}

TEST(WebSocketFrame, EncodesTheExamplesOfRfc6455)
{
    // 256 is above 125, so its length takes the 16-bit form (0x7E, then 0x01 0x00); 65536 is one
    // past what 16 bits hold, so it takes the 64-bit form (0x7F, then eight bytes).
    const std::string big256(256, 'x');
    const std::string big64k(65536, 'y');
    const struct {
        const char* what;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"unmasked text", encodeFrame(Opcode::Text, "Hello", true, nullptr), bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'})},
        {"masked text", encodeFrame(Opcode::Text, "Hello", true, kRfcMask),
         bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
        {"first fragment", encodeFrame(Opcode::Text, "Hel", false, nullptr), bytes({0x01, 0x03, 'H', 'e', 'l'})},
        {"last fragment", encodeFrame(Opcode::Continuation, "lo", true, nullptr), bytes({0x80, 0x02, 'l', 'o'})},
        {"masked pong", encodeFrame(Opcode::Pong, "Hello", true, kRfcMask),
         bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
        {"256 bytes", encodeFrame(Opcode::Binary, big256, true, nullptr).substr(0, 4), bytes({0x82, 0x7E, 0x01, 0x00})},
        {"64 KiB", encodeFrame(Opcode::Binary, big64k, true, nullptr).substr(0, 10),
         bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0, 0})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encoded, c.expected) << c.what;
}

TEST(WebSocketFrame, ReadsMessagesJoinedAndControlFramesBetweenFragments)
{
    // Unmasked frames with a 1 MiB limit; the 70000-byte message fits the limit but is longer than
    // 65535 bytes, so it arrives with a 64-bit length.
    FrameReader reader(false, 1 << 20);
    const std::string big(70000, 'z');
    // A text message in two fragments with a ping between them, then a large binary message, an
    // empty one and a close frame with code 1001 and reason "bye".
    const std::string wire = bytes({0x01, 0x03, 'H', 'e', 'l'}) + bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}) +
                             bytes({0x80, 0x02, 'l', 'o'}) + encodeFrame(Opcode::Binary, big, true, nullptr) +
                             encodeFrame(Opcode::Binary, "", true, nullptr) +
                             encodeFrame(Opcode::Close, closePayload(1001, "bye"), true, nullptr);
    const auto got = readAll(reader, wire);
    // Five results: the ping comes first as Control, because the text message is only reported
    // once its last fragment has arrived and been joined.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].first, FrameReader::Result::Control);
    EXPECT_EQ(got[0].second.opcode, Opcode::Ping);
    EXPECT_EQ(got[0].second.payload, "Hello");
    EXPECT_EQ(got[1].first, FrameReader::Result::Message);
    EXPECT_EQ(got[1].second.opcode, Opcode::Text);
    EXPECT_EQ(got[1].second.payload, "Hello");
    EXPECT_EQ(got[2].second.payload, big);
    EXPECT_EQ(got[3].first, FrameReader::Result::Message);
    // An empty payload still yields a Message.
    EXPECT_EQ(got[3].second.payload, "");
    EXPECT_EQ(got[4].second.opcode, Opcode::Close);
    // The close code leads in two big-endian bytes, 1001 = 3 × 256 + 233, that is 0x03 0xE9,
    // followed by the reason.
    EXPECT_EQ(got[4].second.payload, bytes({0x03, 0xE9}) + "bye");
    // Every byte fed has been consumed.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(WebSocketFrame, UnmasksAClientsFrames)
{
    // true: frames must arrive masked, and each payload is unmasked with the key its frame
    // carries.
    FrameReader reader(true, 1 << 20);
    const auto got = readAll(reader, bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.payload, "Hello");
}

TEST(WebSocketFrame, RefusesBrokenFramesWithTheCloseCodeToSend)
{
    const struct {
        const char* what;
        bool masked;
        // Whether the reader expects masked frames; a frame whose mask bit disagrees is refused.
        std::size_t limit;
        std::string wire;
        std::uint16_t code;
    } cases[] = {
        {"reserved bit", false, 1024, bytes({0xC2, 0x00}), kCloseProtocolError},
        {"masked frame from a server", false, 1024, bytes({0x82, 0x81, 1, 2, 3, 4, 5}), kCloseProtocolError},
        {"unmasked frame from a client", true, 1024, bytes({0x82, 0x01, 'a'}), kCloseProtocolError},
        {"unknown data opcode", false, 1024, bytes({0x83, 0x00}), kCloseProtocolError},
        {"unknown control opcode", false, 1024, bytes({0x8B, 0x00}), kCloseProtocolError},
        {"fragmented control frame", false, 1024, bytes({0x09, 0x00}), kCloseProtocolError},
        {"control frame over 125 bytes", false, 1024, bytes({0x89, 0x7E, 0x00, 0x7E}), kCloseProtocolError},
        {"continuation without a message", false, 1024, bytes({0x80, 0x01, 'a'}), kCloseProtocolError},
        {"new message inside a fragmented one", false, 1024, bytes({0x02, 0x01, 'a', 0x82, 0x01, 'b'}),
         kCloseProtocolError},
        {"length with its top bit set", false, 1024, bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}),
         kCloseProtocolError},
        // Refused from the header alone: nothing of the body needs to arrive or be held.
        {"message over the limit", false, 100, bytes({0x82, 0x7E, 0x00, 0x65}), kCloseTooBig},
        {"fragments over the limit together", false, 100,
         encodeFrame(Opcode::Binary, std::string(60, 'a'), false, nullptr) +
             encodeFrame(Opcode::Continuation, std::string(60, 'b'), true, nullptr),
         kCloseTooBig},
    };
    // Each case gets a fresh reader, since an error stays in the one that raised it.
    for (const auto& c : cases) {
        FrameReader reader(c.masked, c.limit);
        const auto got = readAll(reader, c.wire);
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(got.back().first, FrameReader::Result::Error) << c.what;
        // closeCode is the code to send in the answering close frame: a protocol error for
        // malformed frames, too big once the limit is passed, e.g. 101 bytes announced against a
        // limit of 100, or 60 + 60 bytes of fragments.
        EXPECT_EQ(reader.closeCode(), c.code) << c.what;
        EXPECT_FALSE(reader.error().empty()) << c.what;
        Frame frame;
        // Calling next again after an error returns Error again instead of reading on.
        EXPECT_EQ(reader.next(frame), FrameReader::Result::Error) << c.what << ": an error stays";
    }
}

} // namespace
} // namespace qingtong::danmaku::ws
