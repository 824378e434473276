#include "platform/files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/codePage.h"
#include "platform/gbkText.h"
#include "platform/paths.h"

namespace qingtong {

std::string nativePath(const Text& path) { return ansiToUtf8(path); }

Text textPath(const std::string& native) { return utf8ToAnsi(native); }

bool readWholeFile(const Text& path, Bytes& out)
{
    FileStamp stamp;
    return readWholeFile(path, out, stamp);
}

Text readTextFile(const Text& path)
{
    Bytes bytes;
    if (!readWholeFile(path, bytes))
        return {};
    return toText(bytes);
}

bool writeTextFile(const Text& path, const Text& data) { return writeWholeFile(path, toBytes(data)); }

bool removeDirectoryTree(const Text& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path native = pathFromUtf8(nativePath(path));
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(native, ec)))
        return false;
    std::filesystem::remove_all(native, ec);
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(native, ec));
}

Text parentFolder(const Text& path)
{
    const std::size_t slash = path.rfind('/');  // "/" is never a trail byte in GBK
    if (slash == Text::npos)
        return {};
    return slash == 0 ? Text("/") : path.substr(0, slash);
}

bool isAbsolutePath(const Text& path)
{
    if (path.empty())
        return false;
    if (pathFromUtf8(nativePath(path)).is_absolute())
        return true;
    // A network path (\\server\share\...) names a place from no current folder on Windows, but
    // mingw's std::filesystem does not take it as absolute.
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    return std::filesystem::path::preferred_separator == L'\\' && path.size() > 2 && separator(path[0])
        && separator(path[1]) && !separator(path[2]);
}

int createDirectoryPath(Text& path, const Text& runDirectory)
{
    if (!isAbsolutePath(path))
        path = runDirectory + "/" + path;
    if (trimBlanks(path).empty())
        return -1;
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (isDirectory(path)) {
        if (path.back() != '/')
            path += '/';
        return 0;
    }
    const std::vector<Text> levels = splitText(path, "/");
    Text current = levels.empty() ? Text() : levels[0];  // "" for a path from the root, "C:" for a drive
    std::vector<Text> created;                           // the levels this call made, in order
    for (std::size_t i = 1; i < levels.size(); ++i) {
        current += "/";
        current += levels[i];
        if (levels[i].empty() || isDirectory(current))
            continue;
        if (createDirectory(current)) {
            created.push_back(current);
        } else if (!isDirectory(current)) {  // another thread or program may have made it meanwhile
            // Undo, deepest first; only a folder that is still empty is removed.
            for (auto it = created.rbegin(); it != created.rend(); ++it)
                removeEmptyDirectory(*it);
            return -1;
        }
    }
    path += '/';
    return created.empty() ? 0 : 1;
}

FileHandle createNumberedFile(const std::string& prefix, const std::string& extension, std::string& chosen)
{
    FileHandle file;
    for (int n = 1; n <= 99999; ++n) {
        const std::string candidate = n == 1 ? prefix + extension : prefix + "_" + std::to_string(n) + extension;
        file = FileHandle::open(candidate, OpenMode::CreateNew);
        if (file.valid()) {
            chosen = candidate;
            return file;
        }
        if (!isNameTaken(file.error()))
            break;
    }
    chosen = prefix + extension;
    return file;
}

} // namespace qingtong
