/*
 * Turns bytes from the push WebSocket into events and builds the frames sent back. A PushFrame is
 * decoded, and its payload is gunzipped when marked gzip and decoded as a Response. Each message
 * in that Response carries a method name and a payload, and decodeEvent maps the recorded methods
 * to DanmakuEvent. nanopb allocates the decoded strings and lists, so each decoder copies what it
 * needs into std::string before the Decoded wrapper releases them. GiftCombiner folds the messages
 * of a gift combo into one event, finished by its end mark, by idling or by flush.
 */
#include "danmaku/PushProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "danmaku/NanopbMessage.h"

namespace qingtong::danmaku {
namespace {

using nanopb::textOf;

// One element of Response.messagesList: a Message whose payload is read into the list.
bool readMessage(pb_istream_t* stream, const pb_field_t*, void** arg)
{
    // nanopb calls this once per list element; the element is appended first so its payload
    // callback writes straight into it.
    auto* messages = static_cast<std::vector<PushMessage>*>(*arg);
    PushMessage& out = messages->emplace_back();
    webcast_Message m = webcast_Message_init_zero;
    m.payload = nanopb::bytesIn(out.payload);
    const bool ok = pb_decode(stream, webcast_Message_fields, &m);
    out.method = textOf(m.method);
    out.msgId = m.msgId;
    // method was allocated by nanopb and is copied above before this release. The element stays in
    // the list even when decoding failed, and returning false stops the whole Response decode.
    pb_release(webcast_Message_fields, &m);
    return ok;
}

// Keeps what a User names: the display name, and the id (the numeric id, else the short id).
void takeUser(const webcast_User& user, DanmakuEvent& event)
{
    // A zero id falls back to shortId, which may itself be zero.
    event.userId = user.id != 0 ? user.id : user.shortId;
    event.userName = textOf(user.nickName);
}

} // namespace

bool decodePushFrame(std::string_view bytes, PushFrame& frame, std::string& error)
{
    // frame is reset first, so nothing from an earlier frame survives a failed decode.
    frame = {};
    nanopb::Decoded<webcast_PushFrame> msg(webcast_PushFrame_fields);
    // The payload callback must be set before decode, since bytes fields are read only through it.
    msg.message().payload = nanopb::bytesIn(frame.payload);
    if (!msg.decode(bytes, error))
        return false;
    frame.seqId = msg->seqId;
    frame.logId = msg->logId;
    frame.service = msg->service;
    frame.method = msg->method;
    for (pb_size_t i = 0; i < msg->headersList_count; ++i)
        frame.headers.emplace_back(textOf(msg->headersList[i].key), textOf(msg->headersList[i].value));
    frame.payloadEncoding = textOf(msg->payloadEncoding);
    frame.payloadType = textOf(msg->payloadType);
    return true;
}

std::string encodePushFrame(const PushFrame& frame)
{
    webcast_PushFrame msg = webcast_PushFrame_init_zero;
    msg.seqId = frame.seqId;
    msg.logId = frame.logId;
    msg.service = frame.service;
    msg.method = frame.method;
    // headers and payload are locals whose storage msg points into; they live until encode
    // returns.
    std::vector<webcast_HeadersList> headers(frame.headers.size());
    for (std::size_t i = 0; i < frame.headers.size(); ++i) {
        headers[i].key = nanopb::textField(frame.headers[i].first);
        headers[i].value = nanopb::textField(frame.headers[i].second);
    }
    msg.headersList_count = static_cast<pb_size_t>(headers.size());
    msg.headersList = headers.empty() ? nullptr : headers.data();
    // Empty texts become null and are left out of the encoding.
    msg.payloadEncoding = nanopb::textField(frame.payloadEncoding);
    msg.payloadType = nanopb::textField(frame.payloadType);
    const std::string_view payload = frame.payload;
    msg.payload = nanopb::bytesOut(payload);
    return nanopb::encode(webcast_PushFrame_fields, &msg);
}

bool decodeResponse(std::string_view bytes, PushResponse& response, std::string& error)
{
    // Reset so that messages from an earlier call are not appended to.
    response = {};
    nanopb::Decoded<webcast_Response> msg(webcast_Response_fields);
    // Each element of messagesList goes through readMessage into response.messages.
    msg.message().messagesList.funcs.decode = &readMessage;
    msg.message().messagesList.arg = &response.messages;
    if (!msg.decode(bytes, error))
        return false;
    response.cursor = textOf(msg->cursor);
    response.internalExt = textOf(msg->internalExt);
    response.now = msg->now;
    response.heartbeatDuration = msg->heartbeatDuration;
    response.needAck = msg->needAck;
    return true;
}

std::string heartbeatFrame()
{
    PushFrame frame;
    // Every other field stays zero or empty and is left out of the encoding.
    frame.payloadType = "hb";
    return encodePushFrame(frame);
}

std::string ackFrame(std::uint64_t logId, const std::string& internalExt)
{
    PushFrame frame;
    frame.logId = logId;
    frame.payloadType = "ack";
    // The ack echoes the frame's logId and carries internalExt as its payload.
    frame.payload = internalExt;
    return encodePushFrame(frame);
}

bool gunzip(std::string_view in, std::string& out, std::string& error, std::size_t limit)
{
    out.clear();
    z_stream z{};
    // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "zlib could not start";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    // Output comes in 64 KiB chunks; the loop ends only at the end of the gzip stream or on an
    // error.
    char buffer[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Z_BUF_ERROR here means the input ran out before the stream ended, which tells
            // truncated data apart from corrupt data.
            error = rc == Z_BUF_ERROR ? "the gzip data ends early" : "the gzip data is broken";
            break;
        }
        out.append(buffer, sizeof buffer - z.avail_out);
        // The limit is checked after each chunk, so out can pass it by up to one chunk. Example:
        // with a limit of 1048576, sixteen full chunks make exactly 1048576 and pass, and the
        // seventeenth makes 1114112 and stops.
        if (out.size() > limit) {
            error = "the gzip data unpacks to more than " + std::to_string(limit) + " bytes";
            rc = Z_DATA_ERROR;
            break;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        // On any failure out is emptied, so a caller never sees a partial result.
        out.clear();
        return false;
    }
    return true;
}

bool framePayload(const PushFrame& frame, std::string& out, std::string& error, std::size_t limit)
{
    // Only the exact text "gzip" is inflated. Any other encoding, or none, is passed through
    // unchanged and is not held to limit.
    if (frame.payloadEncoding == "gzip")
        return gunzip(frame.payload, out, error, limit);
    out = frame.payload;
    return true;
}

bool isRecordedMethod(std::string_view method)
{
    // Names are matched exactly and case-sensitively; the list holds the same eight methods
    // decodeEvent handles.
    static const char* const methods[] = {"WebcastChatMessage",   "WebcastGiftMessage",    "WebcastMemberMessage",
                                          "WebcastLikeMessage",   "WebcastSocialMessage",  "WebcastRoomUserSeqMessage",
                                          "WebcastRoomStatsMessage", "WebcastControlMessage"};
    for (const char* known : methods) {
        if (method == known)
            return true;
    }
    return false;
}

namespace {

// Decodes a message of type Message: the kind, the id of its common part and its user are
// taken here, the rest by `take`, which may refuse the message (false).
template <typename Message, typename Take>
bool decodeAs(const pb_msgdesc_t* fields, std::string_view bytes, DanmakuEvent::Kind kind, DanmakuEvent& event,
              Take take)
{
    nanopb::Decoded<Message> m(fields);
    std::string error;
    if (!m.decode(bytes, error))
        return false;
    event.kind = kind;
    // The common part's id replaces the id preset from the PushMessage only when the common part
    // is present.
    if (m->has_common)
        event.msgId = m->common.msgId;
    // This is checked at compile time: only message types with a user member fill userId and
    // userName.
    if constexpr (requires { m->user; })
        takeUser(m->user, event);
    // take gets the decoded struct before m releases nanopb's allocations, so it must copy any
    // text it keeps.
    return take(m.message());
}

} // namespace

bool decodeEvent(const PushMessage& message, DanmakuEvent& event)
{
    using Kind = DanmakuEvent::Kind;
    // Cleared so that fields of another kind never carry over; msgId is then preset from the
    // envelope.
    event = {};
    event.msgId = static_cast<std::uint64_t>(message.msgId);
    const std::string_view bytes = message.payload;
    const std::string& method = message.method;
    if (method == "WebcastChatMessage")
        return decodeAs<webcast_ChatMessage>(webcast_ChatMessage_fields, bytes, Kind::Chat, event, [&](const auto& m) {
            event.text = textOf(m.content);
            return true;
        });
    if (method == "WebcastGiftMessage")
        return decodeAs<webcast_GiftMessage>(webcast_GiftMessage_fields, bytes, Kind::Gift, event, [&](const auto& m) {
            // The message's own giftId wins, and a zero falls back to the id inside gift.
            event.giftId = m.giftId != 0 ? m.giftId : m.gift.id;
            event.giftName = textOf(m.gift.name);
            event.diamonds = m.gift.diamondCount;
            event.combo = m.gift.combo;
            event.groupId = m.groupId;
            event.repeatCount = m.repeatCount;
            event.groupCount = m.groupCount;
            event.repeatEnd = m.repeatEnd != 0;
            // A zero count counts as one: repeat 5 with group 0 gives 5, and repeat 3 with group
            // 10 gives 30.
            event.count = std::max<std::uint64_t>(m.repeatCount, 1) * std::max<std::uint64_t>(m.groupCount, 1);
            return true;
        });
    if (method == "WebcastMemberMessage")
        return decodeAs<webcast_MemberMessage>(webcast_MemberMessage_fields, bytes, Kind::Member, event,
                                               [&](const auto& m) {
                                                   event.total = static_cast<std::int64_t>(m.memberCount);
                                                   return true;
                                               });
    if (method == "WebcastLikeMessage")
        return decodeAs<webcast_LikeMessage>(webcast_LikeMessage_fields, bytes, Kind::Like, event, [&](const auto& m) {
            event.count = m.count;
            event.total = static_cast<std::int64_t>(m.total);
            return true;
        });
    if (method == "WebcastSocialMessage")
        return decodeAs<webcast_SocialMessage>(webcast_SocialMessage_fields, bytes, Kind::Follow, event,
                                               [&](const auto& m) {
                                                   // Action 1 is a follow; shares and the rest are not kept.
                                                   event.total = static_cast<std::int64_t>(m.followCount);
                                                   return m.action == 1;
                                               });
    if (method == "WebcastRoomUserSeqMessage")
        return decodeAs<webcast_RoomUserSeqMessage>(webcast_RoomUserSeqMessage_fields, bytes, Kind::Viewers, event,
                                                    [&](const auto& m) {
                                                        // A negative total is stored as 0 rather than
                                                        // wrapping to a huge unsigned count.
                                                        event.count = m.total > 0 ? static_cast<std::uint64_t>(m.total) : 0;
                                                        event.total = m.totalUser;
                                                        event.text = textOf(m.totalStr);
                                                        return true;
                                                    });
    if (method == "WebcastRoomStatsMessage")
        return decodeAs<webcast_RoomStatsMessage>(webcast_RoomStatsMessage_fields, bytes, Kind::Viewers, event,
                                                  [&](const auto& m) {
                                                      event.count = m.displayValue > 0
                                                                        ? static_cast<std::uint64_t>(m.displayValue)
                                                                        : 0;
                                                      event.total = m.total;
                                                      event.text = textOf(m.displayLong);
                                                      return true;
                                                  });
    if (method == "WebcastControlMessage")
        // Status 3: the broadcast has ended. Other statuses (pauses) are not kept.
        return decodeAs<webcast_ControlMessage>(webcast_ControlMessage_fields, bytes, Kind::End, event,
                                                [&](const auto& m) { return m.status == 3; });
    // An unknown method gives false, as does a message that fails to decode or that take refuses.
    return false;
}

void GiftCombiner::add(const DanmakuEvent& gift, std::vector<DanmakuEvent>& finished)
{
    // A gift without combo is finished at once and never stored.
    if (!gift.combo) {
        finished.push_back(gift);
        return;
    }
    // One combo is identified by its user, gift and group.
    const Key key{gift.userId, gift.giftId, gift.groupId};
    auto it = m_open.find(key);
    if (it == m_open.end()) {
        // An end mark with nothing open is passed on as it is.
        if (gift.repeatEnd) {
            finished.push_back(gift);
            return;
        }
        // The first message is stored. Its unixMs stays the event's time, while lastMs tracks the
        // latest activity.
        m_open.emplace(key, Open{gift, gift.unixMs});
        return;
    }
    Open& open = it->second;
    open.lastMs = gift.unixMs;
    // The larger count is kept, so a late or repeated message never lowers it: counts 1, 3 and 2
    // leave 3.
    if (gift.count > open.gift.count) {
        open.gift.count = gift.count;
        open.gift.repeatCount = gift.repeatCount;
    }
    // The end mark finishes the combo with the highest count seen and frees its key for a new
    // combo.
    if (gift.repeatEnd) {
        open.gift.repeatEnd = true;
        finished.push_back(open.gift);
        m_open.erase(it);
    }
}

void GiftCombiner::expire(std::int64_t nowMs, std::vector<DanmakuEvent>& finished)
{
    for (auto it = m_open.begin(); it != m_open.end();) {
        // Example: with an idle count of 5000 and lastMs 10000, the combo is finished at nowMs
        // 15000 or later, and its repeatEnd stays false.
        if (nowMs - it->second.lastMs >= m_idle.count()) {
            finished.push_back(it->second.gift);
            // erase returns the next iterator, so removing an entry does not disturb the walk.
            it = m_open.erase(it);
        } else {
            ++it;
        }
    }
}

void GiftCombiner::flush(std::vector<DanmakuEvent>& finished)
{
    // Every open combo is finished as it stands, whether or not its end mark came.
    for (auto& [key, open] : m_open)
        finished.push_back(open.gift);
    m_open.clear();
}

} // namespace qingtong::danmaku
