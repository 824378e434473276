#pragma once

#include <functional>
#include <string>

#include "platform/pathFacts.h"

namespace qingtong {

// Whether a folder may take the recordings: an absolute path without "..", that exists as a
// folder of the user's or can be made inside one, and that is no system folder (neither the
// path as given nor where its links lead). The check itself touches nothing: the facts of
// each path come from `factsOf`, so the rules are the same for the page, the window and the
// terminal, and testable without a file system.
enum class FolderVerdict {
    Ok,
    Empty,
    NotAbsolute,
    ParentStep,      // a ".." step
    SystemFolder,
    NotAFolder,      // something else is there, or on the way to it
    NotOwned,        // it, or the folder it would be made in, belongs to someone else
};

enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

using PathFactsSource = std::function<PathFacts(const std::string& path)>;

FolderVerdict checkFolder(const std::string& path, const PathFactsSource& factsOf,
                          PathStyle style = kNativePathStyle);
// The same with the facts of this machine's file system.
FolderVerdict checkFolder(const std::string& path);

// True for the system's own folders, with or without what lies below them ("/etc/x", "/",
// "C:\Windows\Temp"). The path is absolute, without "..".
bool isSystemFolder(const std::string& path, PathStyle style = kNativePathStyle);

// Why a folder was refused, in words for a message ("" for Ok).
const char* folderVerdictText(FolderVerdict verdict);

} // namespace qingtong
