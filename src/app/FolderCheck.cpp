/*
 * Judges whether a folder path may take recordings, using string work and the facts a supplied
 * source gives for each path. splitPath turns an absolute path into a root and its steps for the
 * given style. isSystemSteps matches those steps against fixed system trees. checkFolder starts at
 * the full path and tries ever shorter prefixes, built by joinPath, until one exists, then judges
 * that level's type, link target and owner. folderVerdictText turns each verdict into words for a
 * message.
 */
#include "app/FolderCheck.h"

#include <algorithm>
#include <vector>

namespace qingtong {

namespace {

struct SplitPath {
    std::string root;                 // "/", "C:" or "//server/share"
    std::vector<std::string> steps;   // without empty and "." steps
    bool parentStep = false;
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// False when the path is not absolute.
bool splitPath(std::string path, PathStyle style, SplitPath& out)
{
    std::size_t pos = 0;
    if (style == PathStyle::Windows) {
        std::replace(path.begin(), path.end(), '\\', '/');
        // A drive path needs the letter, the colon and a separator; "C:x" matches neither this
        // branch nor the share branch, so it is refused.
        if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && path[2] == '/') {
            // Clearing 0x20 upper-cases the ASCII letter, so "c:\" and "C:\" both give the root
            // "C:".
            out.root = {static_cast<char>(path[0] & ~0x20), ':'};
            pos = 3;
        } else if (path.size() > 2 && path[0] == '/' && path[1] == '/') {
            // \\server\share: the share is the root.
            const std::size_t server = path.find('/', 2);
            const std::size_t share = server == std::string::npos ? server : path.find('/', server + 1);
            // Refused: no separator after the server ("//server"), an empty server ("///x") or an
            // empty share ("//s//x"). A share with nothing after it leaves share at npos, so the
            // whole path becomes the root.
            if (server == std::string::npos || server == 2 || share == server + 1)
                return false;
            out.root = path.substr(0, share);
            pos = share == std::string::npos ? path.size() : share;
        } else {
            return false;
        }
    } else {
        if (path.empty() || path[0] != '/')
            return false;
        out.root.assign(1, '/');
        pos = 1;
    }
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(pos, end - pos);
        // ".." is only recorded, not applied: "/a/b/../c" yields steps a, b, c with parentStep
        // set; checkFolder refuses it, while isSystemFolder judges the steps as they stand.
        if (step == "..")
            out.parentStep = true;
        else if (!step.empty() && step != ".")
            out.steps.push_back(step);
        pos = end + 1;
    }
    return true;
}

// Rebuilds the root and the first count steps with the style's separator; count 0 gives the root
// alone. Example: root "C:", steps Data and Rec, count 2 gives "C:\Data\Rec".
std::string joinPath(const SplitPath& path, std::size_t count, PathStyle style)
{
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::string out = path.root;
    if (style == PathStyle::Windows)
        std::replace(out.begin(), out.end(), '/', '\\');
    for (std::size_t i = 0; i < count; ++i) {
        // Keeps a root that already ends in the separator ("/") from getting a second one.
        if (out.empty() || out.back() != separator)
            out += separator;
        out += path.steps[i];
    }
    if (count == 0 && out.size() == 2 && out[1] == ':')
        out += separator;   // "C:" alone names the drive's current folder, "C:\" its root
    return out;
}

bool isOneOf(const std::string& step, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return step == name; });
}

// Windows names compare case-insensitively through lower, Posix names exactly.
bool isSystemSteps(const SplitPath& path, PathStyle style)
{
    const std::size_t n = path.steps.size();
    if (n == 0)
        return true;   // a root
    if (style == PathStyle::Windows) {
        if (path.root.rfind("//", 0) == 0)
            return false;   // a share holds no system
        const std::string first = lower(path.steps[0]);
        if (isOneOf(first, {"windows", "program files", "program files (x86)", "programdata"}))
            return true;
        // C:\Users itself is refused, but C:\Users\name and anything below it pass.
        return n == 1 && first == "users";
    }
    const std::string& first = path.steps[0];
    // The system's trees, with everything in them.
    if (isOneOf(first, {"bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "proc", "sbin", "snap", "sys",
                        "usr"}))
        return true;
    // Run-time state, but for removable drives (/run/media/USER/DRIVE).
    if (first == "run")
        return n < 3 || path.steps[1] != "media";
    if (first == "var")
        return n <= 2 || isOneOf(path.steps[1], {"log", "cache", "spool", "mail", "run", "lock", "backups", "tmp"});
    // Folders that hold the folders of many.
    return n == 1 && isOneOf(first, {"home", "root", "tmp", "mnt", "media", "srv", "opt"});
}

} // namespace

bool isSystemFolder(const std::string& path, PathStyle style)
{
    SplitPath split;
    // A path that does not split, such as a relative one, counts as a system folder.
    return !splitPath(path, style, split) || isSystemSteps(split, style);
}

FolderVerdict checkFolder(const std::string& path, const PathFactsSource& factsOf, PathStyle style)
{
    if (path.empty())
        return FolderVerdict::Empty;
    SplitPath split;
    if (!splitPath(path, style, split))
        return FolderVerdict::NotAbsolute;
    if (split.parentStep)
        return FolderVerdict::ParentStep;
    if (isSystemSteps(split, style))
        return FolderVerdict::SystemFolder;
    // The folder itself, or else the nearest level that exists: the one it would be made in.
    for (std::size_t count = split.steps.size() + 1; count-- > 0;) {
        const PathFacts facts = factsOf(joinPath(split, count, style));
        if (!facts.exists)
            continue;
        // The first level that exists must be a directory; a file there blocks every path below
        // it.
        if (!facts.isDirectory)
            return FolderVerdict::NotAFolder;
        // Where the links lead counts as much as the name.
        if (!facts.resolved.empty()) {
            SplitPath resolved;
            if (!splitPath(facts.resolved, style, resolved))
                return FolderVerdict::NotAFolder;
            // The steps that do not exist yet are added to the link's target. Example: /home/me/x
            // links to /etc and the path is /home/me/x/rec, so it is judged as /etc/rec.
            resolved.steps.insert(resolved.steps.end(), split.steps.begin() + static_cast<std::ptrdiff_t>(count),
                                  split.steps.end());
            if (isSystemSteps(resolved, style))
                return FolderVerdict::SystemFolder;
        }
        return facts.ownedByUser ? FolderVerdict::Ok : FolderVerdict::NotOwned;
    }
    // Reached only when not even the root exists.
    return FolderVerdict::NotAFolder;
}

FolderVerdict checkFolder(const std::string& path)
{
    return checkFolder(path, [](const std::string& p) { return pathFacts(p); });
}

const char* folderVerdictText(FolderVerdict verdict)
{
    switch (verdict) {
    case FolderVerdict::Ok:
        return "";
    case FolderVerdict::Empty:
        return "no folder given";
    case FolderVerdict::NotAbsolute:
        return "the folder must be a full path";
    case FolderVerdict::ParentStep:
        return "the folder may not contain \"..\"";
    case FolderVerdict::SystemFolder:
        return "a system folder can not take recordings";
    case FolderVerdict::NotAFolder:
        return "that path is not a folder, or can not become one";
    case FolderVerdict::NotOwned:
        return "the folder (or the folder it would be made in) belongs to another user";
    }
    // Reached only for a value outside the enum's named cases.
    return "";
}

} // namespace qingtong
