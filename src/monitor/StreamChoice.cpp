/*
 * Picks the address to record from a room's offered qualities. It walks the global quality order
 * from the asked-for name downwards and falls back to the room's own address when none is offered.
 * Every choice is logged except the empty request.
 */
#include "monitor/StreamChoice.h"

#include "app/RecordSettings.h"
#include "platform/log.h"

namespace qingtong {

Text chooseStreamAddress(const RoomInfo& room, const Text& quality, Text& taken, const std::string& who)
{
    taken.clear();
    // When no quality is asked for, the room's own address is used, taken stays empty and nothing
    // is logged.
    if (quality.empty())
        return room.streamAddress;
    const auto offered = [&](const Text& name) -> const Text* {
        for (const auto& [offeredName, address] : room.qualities) {
            // An offered quality with an empty address counts as not offered.
            if (offeredName == name && !address.empty())
                return &address;
        }
        return nullptr;
    };
    std::string names;
    for (const auto& entry : room.qualities)
        names += (names.empty() ? "" : ", ") + log::text(entry.first);
    bool reached = false;
    for (const Text& name : qualityNames()) {
        // Once the asked-for name is reached, every later name in qualityNames() is a candidate,
        // so that list's order decides what counts as lower; a name not in the list reaches none.
        reached = reached || name == quality;
        if (!reached)
            continue;
        if (const Text* address = offered(name)) {
            taken = name;
            if (name == quality)
                log::info("{}: recording quality {}", who, log::text(name));
            else
                log::info("{}: quality {} asked for, the room offers {}: recording quality {}", who, log::text(quality),
                          names.empty() ? std::string("none") : names, log::text(name));
            return *address;
        }
    }
    log::warn("{}: quality {} asked for, the room offers {}: recording its own address", who, log::text(quality),
              names.empty() ? std::string("none") : names);
    return room.streamAddress;
}

} // namespace qingtong
