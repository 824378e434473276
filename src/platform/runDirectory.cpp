/*
 * Chooses the folder the program runs in, in this order: a requested folder, made absolute and
 * created if missing; otherwise the executable's folder when it can be written to; otherwise the
 * user data folder, created if missing. An empty Text means no usable folder was found.
 */
#include "platform/runDirectory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace qingtong {
namespace {

// Absolute, without a trailing "/" (a root such as "/" or "C:/" keeps its own).
std::string cleanFolder(const std::string& folder)
{
    std::error_code ec;
    const std::filesystem::path given = pathFromUtf8(folder);
    // If absolute fails, the given path is kept as it stands instead of giving up.
    std::filesystem::path p = std::filesystem::absolute(given, ec);
    if (ec)
        p = given;
    p = p.lexically_normal();
    std::string s = utf8FromPath(p);
    // The root keeps its own slash: "/tmp/x/" loses its trailing "/", while the root "/" (length
    // 1) stays as it is.
    const std::size_t root = std::max<std::size_t>(utf8FromPath(p.root_path()).size(), 1);
    while (s.size() > root && s.back() == '/')
        s.pop_back();
    return s;
}

// Makes the folder (with its missing parents) and says whether it is a usable folder.
bool ensureFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    Text path = textPath(folder);
    return createDirectoryPath(path, "/") >= 0;
}

} // namespace

Text executableDirectory()
{
    const std::string folder = executableFolder();
    return folder.empty() ? Text() : textPath(folder);
}

Text resolveRunDirectory(const std::string& requested)
{
    if (!requested.empty()) {
        const std::string folder = cleanFolder(requested);
        return ensureFolder(folder) ? textPath(folder) : Text();
    }
    const Text exeDir = executableDirectory();
    if (!exeDir.empty() && isWritableFolder(nativePath(exeDir)))
        return exeDir;
    const std::string base = userDataFolder();
    if (base.empty())
        return {};
    const std::string folder = cleanFolder(base);
    return ensureFolder(folder) ? textPath(folder) : Text();
}

} // namespace qingtong
