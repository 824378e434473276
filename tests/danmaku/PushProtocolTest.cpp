/*
 * Tests the binary push protocol: frames are encoded and decoded, the heartbeat and
 * acknowledgement frames are checked, and gzip payloads are unpacked into a response with typed
 * messages. It also checks that cut or oversized input is refused, that each message type becomes
 * a recorded event, and that the combiner turns a run of gift messages into one line per finished
 * combo. Data flows frame → framePayload → decodeResponse → decodeEvent for each message. Messages
 * come from the fake server's push helpers, so each test sets ids, users and counts.
 */
#include <gtest/gtest.h>

#include "danmaku/PushProtocol.h"
#include "support/FakePushServer.h"

namespace qingtong::danmaku {
namespace {

namespace push = test::push;

// Payloads of 70000 and 300000 bytes go past what 16 bits hold, and logId uses 48 bits, so wide
// lengths and ids must survive the round trip.
TEST(PushProtocol, FramesRoundTripWithPayloadsOfAnySize)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{70000}, std::size_t{300000}}) {
        PushFrame frame;
        frame.seqId = 7;
        frame.logId = 0xFFFFFFFFFFFFull;
        frame.headers = {{"compress_type", "gzip"}, {"im-cursor", "t-1"}};
        frame.payloadEncoding = "gzip";
        frame.payloadType = "msg";
        for (std::size_t i = 0; i < size; ++i)
            frame.payload.push_back(static_cast<char>(i * 31));
        const std::string wire = encodePushFrame(frame);
        PushFrame back;
        std::string error;
        ASSERT_TRUE(decodePushFrame(wire, back, error)) << size << ": " << error;
        EXPECT_EQ(back.seqId, 7u);
        EXPECT_EQ(back.logId, frame.logId);
        EXPECT_EQ(back.headers, frame.headers);
        EXPECT_EQ(back.payloadType, "msg");
        EXPECT_EQ(back.payload, frame.payload) << size;
    }
}

TEST(PushProtocol, HeartbeatAndAckAreTheFramesTheServiceExpects)
{
    PushFrame frame;
    std::string error;
    // heartbeatFrame gives an empty frame of type hb; ackFrame puts its number into logId and its
    // text into the payload.
    ASSERT_TRUE(decodePushFrame(heartbeatFrame(), frame, error));
    EXPECT_EQ(frame.payloadType, "hb");
    EXPECT_TRUE(frame.payload.empty());
    ASSERT_TRUE(decodePushFrame(ackFrame(42, "internal_src:dim|seq:1"), frame, error));
    EXPECT_EQ(frame.payloadType, "ack");
    EXPECT_EQ(frame.logId, 42u);
    EXPECT_EQ(frame.payload, "internal_src:dim|seq:1");
}

TEST(PushProtocol, GzipPayloadUnpacksToTheResponseAndItsMessages)
{
    // Two messages, the second of a method nothing decodes, with need-ack set and an internal ext
    // value, all gzipped into the frame's payload.
    const std::string body = push::response(
        {{"WebcastChatMessage", push::chat(11, 1, "甲", "你好"), 11}, {"WebcastUnknownMessage", "\x08\x01", 12}}, true,
        "ext-1");
    PushFrame frame;
    frame.payloadEncoding = "gzip";
    frame.payload = push::gzip(body);
    std::string payload, error;
    // framePayload unpacks the payload because its encoding is gzip.
    ASSERT_TRUE(framePayload(frame, payload, error)) << error;
    PushResponse response;
    ASSERT_TRUE(decodeResponse(payload, response, error)) << error;
    EXPECT_TRUE(response.needAck);
    EXPECT_EQ(response.internalExt, "ext-1");
    ASSERT_EQ(response.messages.size(), 2u);
    EXPECT_EQ(response.messages[0].method, "WebcastChatMessage");
    // A message of an unknown method is kept with its raw payload.
    EXPECT_EQ(response.messages[0].msgId, 11);
    EXPECT_EQ(response.messages[1].payload, "\x08\x01");
}

TEST(PushProtocol, BrokenInputIsRefusedNotTrusted)
{
    std::string out, error;
    // 200000 equal bytes pack small, so the 1000-byte limit is hit only while unpacking.
    const std::string packed = push::gzip(std::string(200000, 'a'));
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2), out, error, 1 << 20)) << "cut short";
    EXPECT_FALSE(gunzip("not gzip at all", out, error, 1 << 20));
    EXPECT_FALSE(gunzip(packed, out, error, 1000)) << "over the limit";
    // After the refused call, out holds nothing.
    EXPECT_TRUE(out.empty());
    PushFrame frame;
    EXPECT_FALSE(decodePushFrame("\x42\xFF\xFF\xFF\xFF\x0F", frame, error)) << "a length past the end";
    PushResponse response;
    EXPECT_FALSE(decodeResponse("\x0A\x05\x0A\x03", response, error)) << "a message cut inside";
}

TEST(PushProtocol, DecodesEachRecordedKindOfMessage)
{
    struct Case {
        const char* method;
        std::string payload;
        bool recorded;
        DanmakuEvent::Kind kind;
        std::string userName;
        std::string text;
        std::uint64_t count;
        std::int64_t total;
    };
    // Each case says whether decodeEvent records the message and which fields it should give. A
    // social message counts only with action 1 and a control message only with 3. A payload that
    // does not decode and an unhandled method are both refused.
    const Case cases[] = {
        {"WebcastChatMessage", push::chat(1, 100, "观众", "主播好"), true, DanmakuEvent::Kind::Chat, "观众", "主播好", 0, 0},
        {"WebcastGiftMessage", push::gift(2, 101, "送礼", 463, "小心心", true, 9, 3, false), true,
         DanmakuEvent::Kind::Gift, "送礼", "", 3, 0},
        {"WebcastLikeMessage", push::like(3, 102, "点赞", 15, 900), true, DanmakuEvent::Kind::Like, "点赞", "", 15, 900},
        {"WebcastMemberMessage", push::member(4, 103, "来了"), true, DanmakuEvent::Kind::Member, "来了", "", 0, 10},
        {"WebcastSocialMessage", push::social(5, 104, "关注", 1), true, DanmakuEvent::Kind::Follow, "关注", "", 0, 5},
        {"WebcastSocialMessage", push::social(6, 104, "分享", 3), false, {}, "", "", 0, 0},
        {"WebcastRoomUserSeqMessage", push::viewers(7, 1234, 56789, "5.6万"), true, DanmakuEvent::Kind::Viewers, "",
         "5.6万", 1234, 56789},
        {"WebcastControlMessage", push::control(8, 3), true, DanmakuEvent::Kind::End, "", "", 0, 0},
        {"WebcastControlMessage", push::control(9, 1), false, {}, "", "", 0, 0},
        {"WebcastChatMessage", "\xFF\xFF", false, {}, "", "", 0, 0},
        {"WebcastFansclubMessage", push::chat(10, 1, "x", "y"), false, {}, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        DanmakuEvent event;
        const bool decoded = decodeEvent({c.method, c.payload, 0}, event);
        EXPECT_EQ(decoded, c.recorded) << c.method << " " << c.userName;
        // A case expected to be refused that decoded anyway has already failed on the line above.
        if (!decoded || !c.recorded)
            continue;
        EXPECT_EQ(event.kind, c.kind) << c.method;
        EXPECT_EQ(event.userName, c.userName) << c.method;
        EXPECT_EQ(event.text, c.text) << c.method;
        EXPECT_EQ(event.count, c.count) << c.method;
        EXPECT_EQ(event.total, c.total) << c.method;
        // Each helper takes the id as its first argument and puts it in the message's common part.
        EXPECT_NE(event.msgId, 0u) << c.method << ": the id from the common part";
    }
}

// Decodes a gift built by the fake helper and stamps it with a chosen time, because the combiner
// starts and expires combos by unixMs.
DanmakuEvent giftEvent(std::uint64_t user, std::uint64_t gift, std::uint64_t group, std::uint64_t repeat, bool end,
                       bool combo, std::int64_t atMs)
{
    DanmakuEvent e;
    EXPECT_TRUE(decodeEvent({"WebcastGiftMessage", push::gift(1, user, "u", gift, "g", combo, group, repeat, end), 0}, e));
    e.unixMs = atMs;
    return e;
}

TEST(GiftCombiner, OneLinePerFinishedCombo)
{
    // A combo is written once 10 s pass with no new message for it.
    GiftCombiner combiner(std::chrono::seconds(10));
    std::vector<DanmakuEvent> out;
    // A combo of user 1 rising to 5, with user 2's combo of the same gift between its steps.
    combiner.add(giftEvent(1, 463, 1, 1, false, true, 1000), out);
    combiner.add(giftEvent(2, 463, 7, 1, false, true, 1100), out);
    combiner.add(giftEvent(1, 463, 1, 2, false, true, 1200), out);
    // Repeat counts are running totals: the finished line carries 5, not 1 + 2 + 5.
    combiner.add(giftEvent(1, 463, 1, 5, false, true, 1500), out);
    EXPECT_TRUE(out.empty()) << "nothing before a combo ends";
    // The end closes user 1's combo in group 1 and leaves user 2's open combo of the same gift
    // alone.
    combiner.add(giftEvent(1, 463, 1, 5, true, true, 1600), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].userId, 1u);
    EXPECT_EQ(out[0].count, 5u);
    EXPECT_EQ(out[0].unixMs, 1000) << "placed where the combo began";
    out.clear();

    // A gift that is no combo passes at once; an end without a start is a whole combo.
    combiner.add(giftEvent(3, 9, 0, 1, false, false, 2000), out);
    combiner.add(giftEvent(4, 463, 3, 10, true, true, 2100), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].userId, 3u);
    EXPECT_EQ(out[1].count, 10u);
    out.clear();

    // User 2's combo never sends its end: it is written once idle, not before.
    combiner.expire(1100 + 9000, out);
    EXPECT_TRUE(out.empty());
    combiner.expire(1100 + 10000, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].userId, 2u);
    out.clear();

    combiner.add(giftEvent(5, 463, 4, 2, false, true, 3000), out);
    // flush writes every open combo whatever its age.
    combiner.flush(out);
    ASSERT_EQ(out.size(), 1u) << "the end of the recording writes what is open";
    EXPECT_EQ(out[0].count, 2u);
}

} // namespace
} // namespace qingtong::danmaku
