/*
 * Asks the file system for free bytes at the folder, then at each parent in turn up to "/", giving
 * up after 256 levels.
 */
#include "monitor/DiskSpace.h"

#include "platform/files.h"

namespace qingtong {

std::optional<std::uint64_t> freeBytesAt(const Text& folder)
{
    Text path = folder.empty() ? Text("/") : folder;
    for (int level = 0; level < 256 && !path.empty(); ++level) {
        if (const std::optional<std::uint64_t> free = freeDiskBytes(path))
            return free;
        if (path == "/")
            break;
        const Text parent = parentFolder(path);
        // An empty parent is replaced by "/", so the next pass tries the root and then stops.
        path = parent.empty() ? Text("/") : parent;
    }
    return std::nullopt;
}

} // namespace qingtong
