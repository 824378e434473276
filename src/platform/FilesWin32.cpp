/*
 * Win32 file operations behind the platform's UTF-8 path interface: each path is widened through
 * nativePath and pathFromUtf8, and failures come back as false, -1, an empty stamp or nullopt,
 * mostly with errno set from GetLastError. fileStamp and readWholeFile build a FileStamp from one
 * open handle, so identity, size and times describe the same file. writeWholeFile writes a
 * temporary file beside the target, following symbolic links, and swaps it in with replaceFile.
 * The attribute queries share attributesOf, which asks by name and never opens the file.
 */
#include "platform/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <random>

#include "platform/paths.h"

namespace qingtong {
namespace {

std::wstring widePath(const Text& path) { return pathFromUtf8(nativePath(path)).wstring(); }

// The callers tell failures apart by errno (as the C runtime would set it); the system's
// error of the last call is put there in those terms.
void setErrnoFromSystem()
{
    switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_DIR_NOT_EMPTY:
        errno = ENOTEMPTY;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    // Every system code not listed above becomes EIO.
    default:
        errno = EIO;
        break;
    }
}

// Windows counts time in 100-nanosecond intervals, so 5 ticks become 500 ns; the epoch stays the
// system's own.
std::int64_t nanosecondsOf(LARGE_INTEGER time) { return time.QuadPart * 100; }

bool attributesOf(const Text& path, WIN32_FILE_ATTRIBUTE_DATA& data)
{
    if (path.empty())
        return false;
    if (::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data))
        return true;
    setErrnoFromSystem();
    return false;
}

// Two queries are needed: the handle information gives volume serial, file index and size, and the
// basic information gives the change time. A file is told apart by volume serial plus its 64-bit
// index, and the size is rebuilt from its halves, so high 1 and low 16 give 4294967312.
bool stampOf(HANDLE handle, FileStamp& stamp)
{
    BY_HANDLE_FILE_INFORMATION info {};
    FILE_BASIC_INFO basic {};
    if (!::GetFileInformationByHandle(handle, &info)
        || !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp.exists = true;
    stamp.identity = {info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    stamp.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modifiedNs = nanosecondsOf(basic.LastWriteTime);
    stamp.changedNs = nanosecondsOf(basic.ChangeTime);
    return true;
}

} // namespace

FileStamp fileStamp(const Text& path)
{
    if (path.empty())
        return {};
    // Access 0 asks only for metadata, and FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened
    // too; no errno is set when the open fails.
    const HANDLE handle = ::CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    FileStamp stamp;
    if (!stampOf(handle, stamp))
        stamp = {};
    ::CloseHandle(handle);
    return stamp;
}

bool readWholeFile(const Text& path, Bytes& out, FileStamp& stamp)
{
    out.clear();
    stamp = {};
    if (path.empty())
        return false;
    const HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromSystem();
        return false;
    }
    // Only disk files are read, not pipes or devices; the stamp comes from the same handle before
    // the read.
    bool ok = ::GetFileType(handle) == FILE_TYPE_DISK && stampOf(handle, stamp);
    try {
        if (ok)
            out.reserve(static_cast<std::size_t>(stamp.size));
        std::uint8_t buffer[65536];
        while (ok) {
            DWORD n = 0;
            if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
                setErrnoFromSystem();
                ok = false;
            } else if (n == 0) {
                break;
            } else {
                out.insert(out.end(), buffer, buffer + n);
            }
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        ok = false;
    }
    ::CloseHandle(handle);
    // On any failure the caller gets neither partial bytes nor a stamp.
    if (!ok) {
        out.clear();
        stamp = {};
    }
    return ok;
}

namespace {

// The file a path leads to through symbolic links (also to a target that does not exist
// yet); the path itself when it is no link.
std::string linkTarget(const std::string& utf8Path)
{
    std::filesystem::path path = pathFromUtf8(utf8Path);
    // At most 40 links are followed, which ends a loop of links; a relative target counts from the
    // link's own folder, so a\cfg.ini linking to ..\b\cfg.ini leads to a\..\b\cfg.ini.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error))
            break;
        std::filesystem::path to = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return utf8FromPath(path);
}

} // namespace

bool writeWholeFile(const Text& path, const Bytes& data)
{
    if (path.empty())
        return false;
    // A name that is a symbolic link stays one: the file it leads to is replaced.
    const std::string target = linkTarget(nativePath(path));
    std::random_device random;
    FileHandle file;
    std::string temp;
    // Up to 100 random names are tried; only a taken name leads to another try, and any other open
    // failure stops at once.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = target + ".tmp." + std::to_string(random() % 1000000);
        file = FileHandle::open(temp, OpenMode::CreateNew);
        if (!file.valid() && !isNameTaken(file.error()))
            break;
    }
    if (!file.valid()) {
        setErrnoFromSystem();
        return false;
    }
    std::error_code error;
    // The swap happens only after write, syncAll and close have all succeeded.
    const bool written = file.write(data.data(), data.size()) && file.syncAll() && file.close();
    if (!written || !replaceFile(temp, target, error)) {
        setErrnoFromSystem();
        // errno is saved before the cleanup and put back after it, so the caller sees why the
        // write or the swap failed.
        const int saved = errno;
        file = FileHandle();
        ::DeleteFileW(pathFromUtf8(temp).c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool pathExists(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    return attributesOf(path, data);
}

bool isDirectory(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    return attributesOf(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isRegularFile(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    return attributesOf(path, data) && (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::int64_t fileSize(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!attributesOf(path, data) || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return -1;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool createDirectory(const Text& path)
{
    if (path.empty())
        return false;
    if (::CreateDirectoryW(widePath(path).c_str(), nullptr))
        return true;
    setErrnoFromSystem();
    return false;
}

bool removeFile(const Text& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!attributesOf(path, data))
        return errno == ENOENT;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    if (::DeleteFileW(widePath(path).c_str()))
        return true;
    setErrnoFromSystem();
    return false;
}

bool removeEmptyDirectory(const Text& path) { return !path.empty() && ::RemoveDirectoryW(widePath(path).c_str()); }

std::optional<std::uint64_t> freeDiskBytes(const Text& path)
{
    ULARGE_INTEGER available {};
    // The figure is the space available to the calling user, which disk quotas can make smaller
    // than the volume's free space.
    if (path.empty() || !::GetDiskFreeSpaceExW(widePath(path).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

} // namespace qingtong
