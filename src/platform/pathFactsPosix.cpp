/*
 * Fills PathFacts from stat, which follows links, so isDirectory and ownership describe the
 * target. Ownership is compared with the effective user id.
 */
#include "platform/pathFacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qingtong {

PathFacts pathFacts(const std::string& path)
{
    PathFacts facts;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return facts;
    facts.exists = true;
    facts.isDirectory = S_ISDIR(info.st_mode);
    facts.ownedByUser = info.st_uid == ::geteuid();
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        facts.resolved = real;
        std::free(real);
    }
    return facts;
}

} // namespace qingtong

