#pragma once

#include "platform/Text.h"
#include "service/Queries.h"

namespace qingtong {

// The address to record from a live room for the quality the settings ask for ("" for the
// room's own address): that quality's address, or when the room does not offer it, the next
// lower one it does; the room's own address when it offers none of those. `taken` gets the
// quality recorded ("" for the room's own address). The choice is logged.
Text chooseStreamAddress(const RoomInfo& room, const Text& quality, Text& taken, const std::string& who = {});

} // namespace qingtong
