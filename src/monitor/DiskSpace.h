#pragma once

#include <cstdint>
#include <optional>

#include "platform/Text.h"

namespace qingtong {

// Bytes an unprivileged writer may still put on the file system that holds `folder` (GBK).
// A folder that does not exist yet is measured at its nearest existing parent, where it
// would be created. nullopt when nothing along the path can be asked.
std::optional<std::uint64_t> freeBytesAt(const Text& folder);

} // namespace qingtong
