#include "monitor/DiskSpace.h"

#include <sys/statvfs.h>

#include "platform/files.h"

namespace qingtong {

std::optional<std::uint64_t> freeBytesAt(const Text& folder)
{
    Text path = folder.empty() ? Text("/") : folder;
    for (int level = 0; level < 256 && !path.empty(); ++level) {
        struct statvfs vfs {};
        if (::statvfs(nativePath(path).c_str(), &vfs) == 0)
            return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
        if (path == "/")
            break;
        const Text parent = parentFolder(path);
        path = parent.empty() ? Text("/") : parent;
    }
    return std::nullopt;
}

} // namespace qingtong
