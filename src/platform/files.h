#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileHandle.h"
#include "platform/Text.h"

namespace qingtong {

// File-system operations on GBK paths. Each converts the path to UTF-8 at this edge (the
// platform layer takes UTF-8); "/" separates levels, "/" alone is the root.

std::string nativePath(const Text& path);   // GBK -> UTF-8
Text textPath(const std::string& native);   // UTF-8 -> GBK ("?" for what GBK lacks)

// What tells one version of a file from another without reading it: a file replaced by a
// rename is another file (another identity), one written in place has another size or
// change time.
struct FileStamp {
    bool exists = false;
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` now; exists is false when there is nothing there.
FileStamp fileStamp(const Text& path);

// Reads the whole file. False (and `out` empty) when it is missing or unreadable (errno then
// says why). The second form also gives the stamp of the very file that was read.
bool readWholeFile(const Text& path, Bytes& out);
bool readWholeFile(const Text& path, Bytes& out, FileStamp& stamp);
// The whole file as text; "" when missing or unreadable.
Text readTextFile(const Text& path);

// Replaces the file's content atomically: the data goes to a temporary file in the same
// folder, is flushed to disk, and then takes the file's name. On any failure the old file
// is left exactly as it was and false is returned. A new file gets 0666 less the umask, as
// open() would give it; an existing file keeps its mode.
bool writeWholeFile(const Text& path, const Bytes& data);
bool writeTextFile(const Text& path, const Text& data);

bool pathExists(const Text& path);        // a file or a directory
bool isDirectory(const Text& path);
bool isRegularFile(const Text& path);
// Size in bytes as the file system has it now (also while another thread writes the file);
// -1 when the file is missing or not a regular file.
std::int64_t fileSize(const Text& path);

// One level; true when it was created. Mode 0755.
bool createDirectory(const Text& path);
// Removes a file (not a directory); true when it is gone.
bool removeFile(const Text& path);
// Removes a directory only when it is empty; true when it was removed.
bool removeEmptyDirectory(const Text& path);
// Removes a directory with everything in it; true when it is gone afterwards.
bool removeDirectoryTree(const Text& path);

// Creates a new, empty file exclusively at the file-system path prefix + extension; when that
// name is taken, prefix + "_2" + extension, "_3", ... so no existing file is ever overwritten.
// Returns the file (open for writing) and stores the path taken in `chosen`; an invalid handle
// when no file could be made (`chosen` then holds the first path tried; the handle's error()
// says why).
FileHandle createNumberedFile(const std::string& prefix, const std::string& extension, std::string& chosen);

// Folder part of a path ("" when it has no "/"; "/" for a file in the root).
Text parentFolder(const Text& path);
// Whether the path names a place without a folder to start from: "/..." on POSIX, a drive
// letter and a slash ("C:\\...", "C:/...") or a network path on Windows.
bool isAbsolutePath(const Text& path);

// Bytes this user may still write on the file system that holds `path` (which must exist);
// nullopt when it can not be asked.
std::optional<std::uint64_t> freeDiskBytes(const Text& path);

// Creates every missing level of a directory path. A path that is not absolute is taken
// under `runDirectory` (so a bare name is a folder beside the program's files). Returns
// 1 when it created the directory, 0 when it existed, -1 on failure. On success `path` is
// rewritten to the full path with one trailing "/". When a deeper level can not be made,
// the levels this call made are removed again (only while they are still empty, so a folder
// that another thread has begun to use meanwhile is never lost).
int createDirectoryPath(Text& path, const Text& runDirectory);

} // namespace qingtong
