#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "danmaku/PushProtocol.h"

namespace qingtong::test {

// Encoded messages of the push protocol, made from the same schema the client decodes with.
namespace push {
std::string chat(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, const std::string& content);
std::string gift(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, std::uint64_t giftId,
                 const std::string& giftName, bool combo, std::uint64_t groupId, std::uint64_t repeatCount,
                 bool repeatEnd, std::uint32_t diamonds = 1);
std::string like(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, std::uint64_t count,
                 std::uint64_t total);
std::string member(std::uint64_t msgId, std::uint64_t userId, const std::string& nick);
std::string social(std::uint64_t msgId, std::uint64_t userId, const std::string& nick, std::uint64_t action);
std::string viewers(std::uint64_t msgId, std::int64_t now, std::int64_t total, const std::string& text);
std::string control(std::uint64_t msgId, std::int32_t status);

// A Response holding `messages` ({method, payload}), as the payload of a "msg" PushFrame.
std::string response(const std::vector<danmaku::PushMessage>& messages, bool needAck, const std::string& internalExt);
std::string gzip(const std::string& bytes);
} // namespace push

// A loopback TLS WebSocket server that speaks the push protocol: it answers the upgrade (or
// refuses it the way the service does: 200 with handshake-status and handshake-msg headers),
// then sends each batch of its script at its time after the upgrade (gzip "msg" frames, needAck
// when asked), answers heartbeats with heartbeats, and records the heartbeats and acks it gets.
// Each connection follows the script chosen for its number.
class FakePushServer {
public:
    struct Batch {
        std::chrono::milliseconds at{0};          // after the upgrade
        std::vector<danmaku::PushMessage> messages;
        bool needAck = false;
        bool gzip = true;
        std::uint64_t logId = 0;
        bool fragmented = false;                  // sent as three WebSocket fragments
        bool pingFirst = false;                   // a ping frame goes before it
    };
    struct Script {
        bool refuse = false;                      // 200 without upgrading
        std::vector<Batch> batches;
        // After this long (from the upgrade) heartbeats are no longer answered and nothing is
        // sent: the connection goes silent. Zero: never.
        std::chrono::milliseconds silentAfter{0};
        bool closeAfterBatches = false;           // a close frame once every batch is out
    };
    struct Seen {
        std::chrono::steady_clock::time_point accepted;
        std::string target;                       // request line's path and query
        std::vector<std::string> headerLines;
        bool upgraded = false;
        int heartbeats = 0;
        std::vector<std::pair<std::uint64_t, std::string>> acks;   // logId, payload
        int pongs = 0;
        bool clientClosed = false;                // a close frame came
    };

    explicit FakePushServer(std::function<Script(int connection)> scripts);
    // The script chosen by the request's target (path and query: the room is in the query).
    explicit FakePushServer(std::function<Script(int connection, const std::string& target)> scripts);
    ~FakePushServer();
    FakePushServer(const FakePushServer&) = delete;
    FakePushServer& operator=(const FakePushServer&) = delete;

    // "127.0.0.1:PORT", the form the settings' host takes.
    std::string host() const;
    int connections() const;
    std::vector<Seen> seen() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qingtong::test
