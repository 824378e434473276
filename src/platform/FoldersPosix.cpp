/*
 * Finds the program's folders on Linux: its executable's folder through the /proc/self/exe link,
 * the user data folder under an absolute XDG_DATA_HOME or else under HOME/.local/share, and
 * writability through access(). An empty string means unknown.
 */
#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace qingtong {

std::string executableFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return {};
    return utf8FromPath(exe.parent_path());
}

std::string userDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/qingtong";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/qingtong";
    return {};
}

bool isWritableFolder(const std::string& utf8Folder) { return ::access(utf8Folder.c_str(), W_OK) == 0; }

} // namespace qingtong
