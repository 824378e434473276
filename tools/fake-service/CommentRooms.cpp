/*
 * Builds, for each push connection, the timed list of messages the fake push server sends. The
 * constructor gives the server a callback that calls scriptFor with the current time. scriptFor
 * finds the room's plan by the query's room_id, asks the room callback when the stream began and
 * how long it lasts, and turns each planned media time into a delay from the connection's moment.
 * Listed comments, periodic comments (each tenth with a viewer count) and the end-of-broadcast
 * message are gathered and then ordered by delay.
 */
#include "CommentRooms.h"

#include <algorithm>
#include <cstdio>

#include "danmaku/PushUrl.h"

namespace qingtong::tools {

namespace {

using Script = test::FakePushServer::Script;
using Batch = test::FakePushServer::Batch;

// Comments planned this far ahead of a connection's start; a longer connection is made
// again by the client long before (the service's own ones do not last that long either).
constexpr int kPlannedMs = 3600 * 1000;
// Id bases: listed comments take kListedIds + i, viewer counts 2 × kListedIds + n and the end
// message 3 × kListedIds, while periodic comments use n itself, so ids stay apart while counts
// stay below this value.
constexpr std::uint64_t kListedIds = 1'000'000'000;

std::string secondsText(int ms)
{
    char text[32];
    // One decimal of seconds, e.g. 1500 ms gives "1.5".
    std::snprintf(text, sizeof text, "%.1f", ms / 1000.0);
    return text;
}

} // namespace

CommentRooms::CommentRooms(std::vector<CommentPlan> plans, std::function<Room(const std::string&)> rooms)
    : m_plans(std::move(plans)), m_rooms(std::move(rooms))
{
    // m_server is declared after m_plans and m_rooms, so it is built after them and destroyed
    // before them, which the callback's use of this relies on.
    m_server = std::make_unique<test::FakePushServer>(
        [this](int, const std::string& target) { return scriptFor(target, Clock::now()); });
}

Script CommentRooms::scriptFor(const std::string& target, Clock::time_point now) const
{
    Script script;
    const std::string roomId = danmaku::queryValue(target, "room_id");
    const auto plan = std::find_if(m_plans.begin(), m_plans.end(), [&](const CommentPlan& p) { return p.roomId == roomId; });
    // A room with no plan gets an empty script.
    if (plan == m_plans.end())
        return script;
    if (plan->refused) {
        script.refuse = true;
        return script;
    }
    const Room room = m_rooms(roomId);
    // streamStart is empty for rooms whose stream this program does not serve; then the stream is
    // taken to start now and elapsed is 0.
    const Clock::time_point start = room.streamStart ? room.streamStart().value_or(now) : now;
    const int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
    // Example: elapsed 10000 and streamSeconds 30 give endMs = min(3610000, 30000) = 30000.
    const int endMs = room.streamSeconds < 0 ? elapsed + kPlannedMs : std::min(elapsed + kPlannedMs, room.streamSeconds * 1000);
    std::uint64_t logId = 0;
    // A comment due before the connection was made went out on an earlier one.
    const auto add = [&](int ms, std::vector<danmaku::PushMessage> messages) {
        if (ms < elapsed || ms > endMs)
            return;
        Batch batch;
        batch.at = std::chrono::milliseconds(ms - elapsed);
        batch.messages = std::move(messages);
        // Log ids follow the order of adding, not of time; every fifth batch asks for an
        // acknowledgement.
        batch.logId = ++logId;
        batch.needAck = logId % 5 == 0;
        script.batches.push_back(std::move(batch));
    };
    for (std::size_t i = 0; i < plan->listed.size(); ++i) {
        const auto& [ms, text] = plan->listed[i];
        const std::uint64_t id = kListedIds + i;
        add(ms, {{"WebcastChatMessage", test::push::chat(id, 20000 + i, "观众" + std::to_string(i + 1), text),
                  static_cast<std::int64_t>(id)}});
    }
    if (plan->everyMs > 0) {
        // Starts near the current media time and never at 0. With everyMs 1000 and elapsed 2500, n
        // begins at 2; 2000 is skipped below and the first comment goes at 3000.
        for (int n = std::max(1, elapsed / plan->everyMs); n * plan->everyMs <= endMs; ++n) {
            const int ms = n * plan->everyMs;
            if (ms < elapsed)
                continue;
            const auto id = static_cast<std::uint64_t>(n);
            std::vector<danmaku::PushMessage> messages{
                {"WebcastChatMessage",
                 test::push::chat(id, 10000 + id % 7, "观众" + std::to_string(id % 7 + 1),
                                  plan->text + " " + std::to_string(n) + " @" + secondsText(ms)),
                 static_cast<std::int64_t>(id)}};
            if (n % 10 == 0)
                messages.push_back({"WebcastRoomUserSeqMessage",
                                    test::push::viewers(kListedIds * 2 + id, 100 + n, 1000 + n, std::to_string(100 + n)),
                                    static_cast<std::int64_t>(kListedIds * 2 + id)});
            add(ms, std::move(messages));
        }
    }
    if (room.streamSeconds >= 0)
        add(room.streamSeconds * 1000, {{"WebcastControlMessage", test::push::control(kListedIds * 3, 3),
                                         static_cast<std::int64_t>(kListedIds * 3)}});
    // The stable sort keeps batches due at the same moment in the order they were added: listed,
    // then periodic, then the end message.
    std::stable_sort(script.batches.begin(), script.batches.end(),
                     [](const Batch& a, const Batch& b) { return a.at < b.at; });
    return script;
}

} // namespace qingtong::tools
