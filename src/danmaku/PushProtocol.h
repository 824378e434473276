#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// The live-comment push protocol: binary WebSocket messages are PushFrame protobufs; a "msg"
// frame's payload (gzip when payloadEncoding says so) is a Response holding the messages; the
// client answers with "hb" frames every 10 s and with an "ack" frame (internalExt as its
// payload) when a Response asks for one. Decoding uses nanopb on the schema in push.proto.
namespace qingtong::danmaku {

struct PushFrame {
    std::uint64_t seqId = 0;
    std::uint64_t logId = 0;
    std::uint64_t service = 0;
    std::uint64_t method = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payloadEncoding;
    std::string payloadType;
    std::string payload;
};

struct PushMessage {
    std::string method;
    std::string payload;
    std::int64_t msgId = 0;
};

struct PushResponse {
    std::vector<PushMessage> messages;
    std::string cursor;
    std::string internalExt;
    std::uint64_t now = 0;
    std::uint64_t heartbeatDuration = 0;
    bool needAck = false;
};

// Decoding fails (false, `error` set) on bytes that are no such message.
bool decodePushFrame(std::string_view bytes, PushFrame& frame, std::string& error);
std::string encodePushFrame(const PushFrame& frame);
bool decodeResponse(std::string_view bytes, PushResponse& response, std::string& error);

// The frames the client sends.
std::string heartbeatFrame();
std::string ackFrame(std::uint64_t logId, const std::string& internalExt);

// A frame's payload as bytes: gunzipped when its encoding is gzip. False on a broken gzip
// stream or one that unpacks to more than `limit` bytes.
bool framePayload(const PushFrame& frame, std::string& out, std::string& error, std::size_t limit = 64u << 20);
bool gunzip(std::string_view in, std::string& out, std::string& error, std::size_t limit);

// What the recorder keeps of one message.
struct DanmakuEvent {
    enum class Kind { Chat, Gift, Member, Like, Follow, Viewers, End };
    Kind kind = Kind::Chat;
    std::int64_t unixMs = 0;        // when it arrived (set by the receiver)
    std::uint64_t msgId = 0;
    std::uint64_t userId = 0;
    std::string userName;
    std::string text;               // chat: the comment; viewers: the service's own text
    // Gifts.
    std::uint64_t giftId = 0;
    std::string giftName;
    std::uint32_t diamonds = 0;     // price of one
    std::uint64_t groupId = 0;
    std::uint64_t repeatCount = 0;
    std::uint64_t groupCount = 0;
    bool combo = false;             // a combo gift: its count rises over several messages
    bool repeatEnd = false;         // the last message of a combo
    // Gift count, likes in this message, or viewers now.
    std::uint64_t count = 0;
    std::int64_t total = 0;         // likes so far, or viewers so far
};

// The methods whose messages are recorded, e.g. "WebcastChatMessage".
bool isRecordedMethod(std::string_view method);
// Decodes one message by its method. False for a method not recorded, a message that does
// not decode, and a control message that does not end the broadcast.
bool decodeEvent(const PushMessage& message, DanmakuEvent& event);

// Turns the messages of gift combos (the count rising over several messages) into one gift
// per finished combo: at its last message, or when it has been idle for `idle`. Gifts that
// are no combo pass straight through. The time of a finished combo is its first message's.
class GiftCombiner {
public:
    explicit GiftCombiner(std::chrono::milliseconds idle = std::chrono::seconds(10)) : m_idle(idle) {}

    void add(const DanmakuEvent& gift, std::vector<DanmakuEvent>& finished);
    // Combos idle since before nowMs - idle.
    void expire(std::int64_t nowMs, std::vector<DanmakuEvent>& finished);
    // Every combo still open (the recording ends).
    void flush(std::vector<DanmakuEvent>& finished);

private:
    struct Open {
        DanmakuEvent gift;       // first message's time, highest count so far
        std::int64_t lastMs = 0;
    };
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    std::chrono::milliseconds m_idle;
    std::map<Key, Open> m_open;
};

} // namespace qingtong::danmaku
