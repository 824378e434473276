/*
 * Builds protobuf-encoded webcast messages for tests and serves them from a TLS server on
 * loopback. For each accepted connection, serve reads the HTTP request and asks the script
 * function for a Script by connection number and request target. It then either answers with a
 * refusing handshake or upgrades to WebSocket. After the upgrade it sends the script's batches as
 * push frames on their schedule, answers heartbeats and notes pongs, acks and a client close.
 * serve appends one Seen entry per accepted connection to a shared vector under a mutex, and
 * seen() copies that vector out.
 */
#include "support/FakePushServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "danmaku/NanopbMessage.h"
#include "danmaku/WebSocketFrame.h"
#include "support/LoopbackSocket.h"
#include "support/TestCert.h"

namespace qingtong::test {

namespace nanopb = danmaku::nanopb;
namespace ws = danmaku::ws;

namespace push {
namespace {

// Every message gets room id 7000; method is stored as a pointer, not copied, so it must outlive
// the encode, which string literals do.
webcast_Common common(std::uint64_t msgId, const char* method)
{
    webcast_Common c = webcast_Common_init_zero;
    c.method = const_cast<char*>(method);
    c.msgId = msgId;
    c.roomId = 7000;
    return c;
}

webcast_User user(std::uint64_t id, const std::string& nick)
{
    webcast_User u = webcast_User_init_zero;
    u.id = id;
    u.nickName = nanopb::textField(nick);
    return u;
}

// A message of `method` from a user: its common part and its user set.
template <typename Message>
Message fromUser(std::uint64_t msgId, const char* method, std::uint64_t userId, const std::string& nick)
{
    // Value-initialising zeroes every field before the common and user parts are set.
    Message m{};
    m.has_common = true;
    m.common = common(msgId, method);
    m.has_user = true;
    m.user = user(userId, nick);
    return m;
}

} // namespace

std::string chat(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, const std::string& content)
{
    auto m = fromUser<webcast_ChatMessage>(msgId, "WebcastChatMessage", userId, nick);
    m.content = nanopb::textField(content);
    return nanopb::encode(webcast_ChatMessage_fields, &m);
}

std::string gift(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, std::uint64_t giftId,
                 const std::string& giftName, bool combo, std::uint64_t groupId, std::uint64_t repeatCount,
                 bool repeatEnd, std::uint32_t diamonds)
{
    auto m = fromUser<webcast_GiftMessage>(msgId, "WebcastGiftMessage", userId, nick);
    m.giftId = giftId;
    // groupCount is always 1, and repeatCount is written to comboCount too, so both carry the same
    // count.
    m.groupCount = 1;
    m.repeatCount = repeatCount;
    m.comboCount = repeatCount;
    m.repeatEnd = repeatEnd ? 1 : 0;
    m.groupId = groupId;
    m.has_gift = true;
    m.gift.id = giftId;
    m.gift.combo = combo;
    m.gift.diamondCount = diamonds;
    m.gift.name = nanopb::textField(giftName);
    return nanopb::encode(webcast_GiftMessage_fields, &m);
}

std::string like(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, std::uint64_t count,
                 std::uint64_t total)
{
    auto m = fromUser<webcast_LikeMessage>(msgId, "WebcastLikeMessage", userId, nick);
    m.count = count;
    m.total = total;
    return nanopb::encode(webcast_LikeMessage_fields, &m);
}

std::string member(std::uint64_t msgId, std::uint64_t userId, const std::string& nick)
{
    auto m = fromUser<webcast_MemberMessage>(msgId, "WebcastMemberMessage", userId, nick);
    // memberCount and action are constants here.
    m.memberCount = 10;
    m.action = 1;
    return nanopb::encode(webcast_MemberMessage_fields, &m);
}

std::string social(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, std::uint64_t action)
{
    auto m = fromUser<webcast_SocialMessage>(msgId, "WebcastSocialMessage", userId, nick);
    m.action = action;
    m.followCount = 5;
    return nanopb::encode(webcast_SocialMessage_fields, &m);
}

std::string viewers(std::uint64_t msgId, std::int64_t now, std::int64_t total, const std::string& text)
{
    webcast_RoomUserSeqMessage m = webcast_RoomUserSeqMessage_init_zero;
    m.has_common = true;
    m.common = common(msgId, "WebcastRoomUserSeqMessage");
    // The parameter named now goes to total and the parameter named total goes to totalUser.
    m.total = now;
    m.totalUser = total;
    m.totalStr = nanopb::textField(text);
    return nanopb::encode(webcast_RoomUserSeqMessage_fields, &m);
}

std::string control(std::uint64_t msgId, std::int32_t status)
{
    webcast_ControlMessage m = webcast_ControlMessage_init_zero;
    m.has_common = true;
    m.common = common(msgId, "WebcastControlMessage");
    m.status = status;
    return nanopb::encode(webcast_ControlMessage_fields, &m);
}

namespace {

// Wraps the vector pointer so it can travel through nanopb's void* callback argument.
struct MessageList {
    const std::vector<danmaku::PushMessage>* messages;
};

// nanopb calls this once for the repeated messages field; it writes a tag and a submessage for
// each entry, and returning false aborts the whole encode.
bool writeMessages(pb_ostream_t* stream, const pb_field_t* field, void* const* arg)
{
    const auto* list = static_cast<const MessageList*>(*arg);
    for (const danmaku::PushMessage& message : *list->messages) {
        webcast_Message m = webcast_Message_init_zero;
        m.method = nanopb::textField(message.method);
        // The view points into the caller's vector, which outlives this callback because response
        // encodes before it returns.
        const std::string_view payload = message.payload;
        m.payload = nanopb::bytesOut(payload);
        m.msgId = message.msgId;
        if (!pb_encode_tag_for_field(stream, field) || !pb_encode_submessage(stream, webcast_Message_fields, &m))
            return false;
    }
    return true;
}

} // namespace

std::string response(const std::vector<danmaku::PushMessage>& messages, bool needAck, const std::string& internalExt)
{
    webcast_Response r = webcast_Response_init_zero;
    // list lives on this stack frame, which is enough because nanopb::encode runs within this
    // call.
    MessageList list{&messages};
    r.messagesList.funcs.encode = &writeMessages;
    r.messagesList.arg = &list;
    r.internalExt = nanopb::textField(internalExt);
    r.needAck = needAck;
    r.cursor = const_cast<char*>("t-1_r-1");
    return nanopb::encode(webcast_Response_fields, &r);
}

std::string gzip(const std::string& bytes)
{
    z_stream z{};
    // windowBits of 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib
    // one.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2");
    // The buffer is sized from deflateBound, plus slack, so a single Z_FINISH call can finish the
    // stream; if it cannot, rc is not Z_STREAM_END and this throws.
    std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate");
    return out;
}

} // namespace push

// scripts chooses each connection's behaviour; seen holds one entry per accepted connection, in
// accept order, and mutex guards it against seen() copying it out.
struct FakePushServer::Impl {
    std::function<Script(int, const std::string&)> scripts;
    SSL_CTX* ctx = nullptr;
    mutable std::mutex mutex;
    std::vector<Seen> seen;
    std::unique_ptr<LoopbackServer> server;

    void serve(int fd, int number);
};

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there (waiting up to `waitMs`); 0 when nothing came, -1 when the peer is gone.
int readSome(SSL* ssl, int fd, std::string& into, int waitMs)
{
    // SSL may already hold decrypted bytes while the socket shows nothing, and polling then would
    // wait for no reason, so the buffer is checked first.
    if (SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return 0;
    }
    char buffer[16384];
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0)
        return -1;
    into.append(buffer, static_cast<std::size_t>(n));
    return n;
}

bool writeAll(SSL* ssl, const std::string& bytes)
{
    // A single SSL_write must take the whole string; an empty string counts as written without a
    // call.
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// The response's internalExt is "ext-" followed by the log id, so a batch with logId 5 carries
// "ext-5"; gzip applies only to the encoded response, not to the push frame around it.
std::string frameOf(const FakePushServer::Batch& batch)
{
    danmaku::PushFrame frame;
    frame.logId = batch.logId;
    frame.payloadType = "msg";
    const std::string body = push::response(batch.messages, batch.needAck, "ext-" + std::to_string(batch.logId));
    frame.payloadEncoding = batch.gzip ? "gzip" : "none";
    frame.payload = batch.gzip ? push::gzip(body) : body;
    return danmaku::encodePushFrame(frame);
}

} // namespace

// Adapts a script chooser that ignores the request target to the two-argument form.
FakePushServer::FakePushServer(std::function<Script(int)> scripts)
    : FakePushServer([scripts = std::move(scripts)](int connection, const std::string&) { return scripts(connection); })
{
}

FakePushServer::FakePushServer(std::function<Script(int, const std::string&)> scripts) : m_impl(std::make_unique<Impl>())
{
    m_impl->scripts = std::move(scripts);
    m_impl->ctx = SSL_CTX_new(TLS_server_method());
    // The certificate and key come from testCert; a failure throws before the LoopbackServer is
    // made, so no connection is served without a context.
    if (!m_impl->ctx || SSL_CTX_use_certificate_file(m_impl->ctx, testCert().certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_impl->ctx, testCert().keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("FakePushServer: no TLS context");
    // The lambda captures the Impl pointer rather than this; it stays valid as long as m_impl owns
    // the Impl.
    Impl* impl = m_impl.get();
    m_impl->server = std::make_unique<LoopbackServer>("FakePushServer", [impl](int fd, int n) { impl->serve(fd, n); });
}

FakePushServer::~FakePushServer()
{
    // The server is stopped before the TLS context it serves with is freed.
    stop();
    SSL_CTX_free(m_impl->ctx);
}

void FakePushServer::stop()
{
    if (m_impl->server)
        m_impl->server->stop();
}

std::string FakePushServer::host() const
{
    return "127.0.0.1:" + std::to_string(m_impl->server->port());
}

int FakePushServer::connections() const
{
    return m_impl->server->connectionsAccepted();
}

std::vector<FakePushServer::Seen> FakePushServer::seen() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen;
}

void FakePushServer::Impl::serve(int fd, int number)
{
    // The slot index is taken under the lock, so later notes update this connection's own entry
    // while other connections append theirs.
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex);
        index = seen.size();
        // The accept time is stamped before the TLS handshake, so a failed handshake leaves an
        // entry with only accepted set.
        seen.emplace_back().accepted = std::chrono::steady_clock::now();
    }
    const auto note = [&](const std::function<void(Seen&)>& change) {
        std::lock_guard lock(mutex);
        change(seen[index]);
    };

    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1)
        return;

    std::string in;
    std::size_t end = std::string::npos;
    // Reads until the blank line that ends the headers, waking every 50 ms to check stopping; it
    // gives up if the peer leaves or the headers pass 64 KiB.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (server->stopping() || readSome(ssl.get(), fd, in, 50) < 0 || in.size() > 65536)
            return;
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Splits the header block into lines; the first one is the request line.
    while (at < end) {
        const std::size_t next = in.find("\r\n", at);
        lines.push_back(in.substr(at, next - at));
        at = next + 2;
    }
    const std::string requestLine = lines.empty() ? std::string() : lines.front();
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.rfind(' ');
    // The target lies between the first and last spaces, so "GET /a?b HTTP/1.1" gives "/a?b"; a
    // line without two separate spaces gives an empty target.
    const std::string target = sp1 != std::string::npos && sp2 > sp1 ? requestLine.substr(sp1 + 1, sp2 - sp1 - 1) : "";
    note([&](Seen& s) {
        s.target = target;
        // headerLines excludes the request line.
        s.headerLines.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    });
    const Script script = scripts(number, target);
    // Bytes after the headers, such as frames the client sent right behind its request, stay in
    // `in` and are fed to the frame reader after the upgrade.
    in.erase(0, end + 4);

    // A refusal answers 200 with handshake-status headers instead of 101, then reads and discards
    // input until the client leaves or the server stops.
    if (script.refuse) {
        writeAll(ssl.get(), "HTTP/1.1 200 OK\r\nServer: fake\r\nContent-Length: 0\r\nConnection: keep-alive\r\n"
                            "handshake-status: 415\r\nhandshake-msg: DEVICE_BLOCKED\r\n\r\n");
        // The service keeps the connection; the client is the one to leave.
        while (!server->stopping() && readSome(ssl.get(), fd, in, 50) >= 0) {
        }
        return;
    }
    const std::string key = headerValue(std::vector<std::string>(lines.begin() + 1, lines.end()), "Sec-WebSocket-Key");
    if (!writeAll(ssl.get(), "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + ws::acceptValue(key) + "\r\n\r\n"))
        return;
    note([](Seen& s) { s.upgraded = true; });

    const auto start = Clock::now();
    ws::FrameReader reader(true, 1 << 20);
    // Leftover bytes from the request read are fed in before any new read.
    reader.feed(in.data(), in.size());
    std::size_t next = 0;
    bool closing = false;
    // Each pass sends the batches now due, the optional Close, and then waits up to 20 ms for
    // input, so batch timing is accurate to about that step.
    while (!server->stopping()) {
        const auto now = Clock::now();
        // silentAfter of zero turns silence off; once it has passed, no batches are sent and
        // heartbeats go unanswered.
        const bool silent = script.silentAfter.count() > 0 && now - start >= script.silentAfter;
        // Every batch whose offset has passed goes out in order within one pass, so batches with
        // equal offsets are sent back to back.
        while (!silent && next < script.batches.size() && now - start >= script.batches[next].at) {
            const Batch& batch = script.batches[next++];
            if (batch.pingFirst)
                writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Ping, "are you there", true, nullptr));
            const std::string frame = frameOf(batch);
            // Splits the push frame into three WebSocket frames: 10 bytes go out as 3, 3 and 4.
            // Only the first carries the Binary opcode, and only the last has fin set.
            if (batch.fragmented && frame.size() >= 3) {
                const std::size_t third = frame.size() / 3;
                writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Binary, frame.substr(0, third), false, nullptr));
                writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Continuation, frame.substr(third, third), false, nullptr));
                writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Continuation, frame.substr(2 * third), true, nullptr));
            } else {
                writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Binary, frame, true, nullptr));
            }
        }
        // The closing flag ensures this Close frame is sent only once and keeps a later client
        // Close from being echoed.
        if (!closing && script.closeAfterBatches && next == script.batches.size()) {
            writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Close, ws::closePayload(ws::kCloseNormal), true, nullptr));
            closing = true;
        }
        std::string got;
        // A result of 0 means nothing arrived within 20 ms, and the loop goes on.
        const int n = readSome(ssl.get(), fd, got, 20);
        if (n < 0)
            return;
        reader.feed(got.data(), got.size());
        ws::Frame frame;
        // Drains every complete frame already buffered. Pongs are counted. A client Close is
        // recorded and echoed unless this side has already closed, and the connection then ends.
        // Other control frames, including pings, are ignored.
        for (auto result = reader.next(frame); result != ws::FrameReader::Result::NeedMore; result = reader.next(frame)) {
            if (result == ws::FrameReader::Result::Error)
                return;
            if (result == ws::FrameReader::Result::Control) {
                if (frame.opcode == ws::Opcode::Pong) {
                    note([](Seen& s) { ++s.pongs; });
                } else if (frame.opcode == ws::Opcode::Close) {
                    note([](Seen& s) { s.clientClosed = true; });
                    if (!closing)
                        writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Close, frame.payload, true, nullptr));
                    return;
                }
                continue;
            }
            danmaku::PushFrame pushed;
            std::string error;
            // Frames that do not decode as push frames are skipped.
            if (!danmaku::decodePushFrame(frame.payload, pushed, error))
                continue;
            // Each heartbeat is counted, and each one gets a reply push frame of type "hb" unless
            // the connection has gone silent.
            if (pushed.payloadType == "hb") {
                note([](Seen& s) { ++s.heartbeats; });
                const bool quiet = script.silentAfter.count() > 0 && Clock::now() - start >= script.silentAfter;
                if (!quiet) {
                    danmaku::PushFrame answer;
                    answer.payloadType = "hb";
                    writeAll(ssl.get(), ws::encodeFrame(ws::Opcode::Binary, danmaku::encodePushFrame(answer), true, nullptr));
                }
            } else if (pushed.payloadType == "ack") {
                // Each ack is recorded as its log id paired with its payload.
                note([&](Seen& s) { s.acks.emplace_back(pushed.logId, pushed.payload); });
            }
        }
    }
}

} // namespace qingtong::test
