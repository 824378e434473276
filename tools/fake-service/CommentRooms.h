#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"
#include "support/FakePushServer.h"

namespace qingtong::tools {

// The push endpoint of fake-service: a loopback TLS WebSocket that speaks the comment
// protocol. Each connection names its room in its query; the room's comments are timed on
// the media timeline of the room's stream (0 = when its latest stream connection began), so
// a comment planned at 5.0 s goes out when the stream is at 5.0 s, whenever the connection
// was made. A stream with an end gets the end-of-broadcast message then. Rooms without a
// plan get a connection that only answers heartbeats.
class CommentRooms {
public:
    using Clock = std::chrono::steady_clock;
    struct Room {
        // When the room's stream began; nullopt while none has (it is taken to begin now).
        std::function<std::optional<Clock::time_point>()> streamStart;
        int streamSeconds = -1;   // -1: endless
    };

    CommentRooms(std::vector<CommentPlan> plans, std::function<Room(const std::string& roomId)> rooms);

    std::string host() const { return m_server->host(); }
    int connections() const { return m_server->connections(); }

    // The script of one connection (also for tests of the timing).
    test::FakePushServer::Script scriptFor(const std::string& target, Clock::time_point now) const;

private:
    std::vector<CommentPlan> m_plans;
    std::function<Room(const std::string&)> m_rooms;
    std::unique_ptr<test::FakePushServer> m_server;
};

} // namespace qingtong::tools
