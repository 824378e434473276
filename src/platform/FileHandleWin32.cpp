/*
 * Implements FileHandle over Win32 HANDLEs opened with CreateFileW and shared for reading, writing
 * and deleting. Failures record GetLastError into m_error as a system_category code. Reads and
 * writes work in chunks of at most 1 GiB because the API counts in DWORDs. writeAt stands in for a
 * gathered write: it copies small pieces into one buffer and writes large ones directly, each at
 * an explicit offset. goneFrom and identity compare the volume serial and file index of the open
 * handle with those of the file now at a path, through fileIdentityAt.
 */
#include "platform/FileHandle.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/paths.h"

namespace qingtong {
namespace {

// kInvalid (-1) has the same value as INVALID_HANDLE_VALUE, which is what valid() relies on.
HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// message() of a system_category code gives the system's text. GetLastError must be read before
// another API call overwrites it.
std::error_code lastError() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

// Files are shared for reading, writing and deleting, as on POSIX: a recording's file can be
// read, renamed or deleted by the user while the program writes it (the program notices).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openWide(const std::string& utf8Path, DWORD access, DWORD disposition, DWORD flags)
{
    // The UTF-8 path is converted to the wide form CreateFileW takes, and every open uses the same
    // sharing.
    return ::CreateFileW(pathFromUtf8(utf8Path).c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool informationOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    return ::GetFileInformationByHandle(handle, &info) != 0;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    // The 64-bit index is built from its two 32-bit halves. For example, high 1 and low 5 give
    // 0x100000005.
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A write at `offset` of one block, all of it.
bool writeBlockAt(HANDLE handle, std::uint64_t offset, const char* data, std::size_t size)
{
    while (size > 0) {
        // A fresh OVERLAPPED carries the 64-bit offset split into low and high DWORDs. The handle
        // is not opened for overlapped I/O, so each write completes before returning.
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile takes a DWORD count, so chunks are capped at 1 GiB (1u << 30). A 3 GiB block
        // takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, data, chunk, &written, &at))
            return false;
        // A zero-byte success would loop forever. It is turned into a failure with
        // ERROR_WRITE_FAULT so that fail() has an error to record.
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

// Windows has no gathered write for ordinary (buffered) files: small pieces are copied into
// one block, large ones written from where they lie.
constexpr std::size_t kGatherBlock = 256 * 1024;

} // namespace

FileHandle FileHandle::open(const std::string& utf8Path, OpenMode mode)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (mode) {
    case OpenMode::Read:
        // OPEN_EXISTING fails when the file is missing.
        handle = openWide(utf8Path, GENERIC_READ, OPEN_EXISTING, 0);
        break;
    case OpenMode::CreateNew:
        // CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, which isNameTaken recognizes.
        handle = openWide(utf8Path, GENERIC_WRITE, CREATE_NEW, 0);
        break;
    case OpenMode::Append:
        // FILE_APPEND_DATA without FILE_WRITE_DATA sends every write to the end of the file.
        // SYNCHRONIZE, which GENERIC_WRITE would have included, is asked for explicitly.
        // OPEN_ALWAYS creates the file when missing.
        handle = openWide(utf8Path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, 0);
        break;
    case OpenMode::LockFile:
        // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself instead of its target. If
        // read-write access is refused, the file is opened for reading only; LockFileEx also works
        // on such a handle.
        handle = openWide(utf8Path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
        if (handle == INVALID_HANDLE_VALUE)
            handle = openWide(utf8Path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        break;
    }
    FileHandle file;
    if (handle == INVALID_HANDLE_VALUE)
        file.fail();
    else
        file.m_native = reinterpret_cast<std::intptr_t>(handle);
    return file;
}

FileHandle::~FileHandle()
{
    if (valid())
        ::CloseHandle(handleOf(m_native));
}

// The source is left holding kInvalid, so only one object ever closes the handle.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_native(std::exchange(other.m_native, kInvalid)), m_error(other.m_error)
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without the self-assignment guard, the handle would be closed and then kept as if still
    // open.
    if (this != &other) {
        if (valid())
            ::CloseHandle(handleOf(m_native));
        m_native = std::exchange(other.m_native, kInvalid);
        m_error = other.m_error;
    }
    return *this;
}

void FileHandle::fail() const { m_error = lastError(); }

std::int64_t FileHandle::read(void* buffer, std::size_t size)
{
    DWORD got = 0;
    // A request above 1 GiB returns at most that much, which the caller sees as a short read.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handleOf(m_native), buffer, want, &got, nullptr)) {
        // ReadFile fails with ERROR_BROKEN_PIPE when a pipe's writer has closed. Both it and
        // ERROR_HANDLE_EOF are reported as end of data, 0.
        if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        fail();
        return -1;
    }
    return got;
}

bool FileHandle::write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        // A successful write of zero bytes is treated as failure so that the loop cannot spin.
        if (!::WriteFile(handleOf(m_native), bytes, chunk, &written, nullptr) || written == 0) {
            fail();
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool FileHandle::writeAt(std::uint64_t offset, std::vector<WritePiece>& pieces)
{
    const HANDLE handle = handleOf(m_native);
    // Small pieces are appended to block, which starts at file offset blockAt. flushBlock writes
    // the block, moves blockAt past it and empties it, so blockAt is always the offset of the next
    // byte to write.
    std::string block;
    std::uint64_t blockAt = offset;
    const auto flushBlock = [&] {
        const bool ok = writeBlockAt(handle, blockAt, block.data(), block.size());
        blockAt += block.size();
        block.clear();
        return ok;
    };
    for (WritePiece& piece : pieces) {
        const auto* data = static_cast<const char*>(piece.data);
        // For example, pieces of 10 KiB, 300 KiB and 4 KiB: the 10 KiB piece is buffered, then
        // flushed at offset just before the 300 KiB piece is written directly at offset+10 KiB.
        // The 4 KiB piece goes out in the final flush at offset+310 KiB.
        if (piece.size >= kGatherBlock) {
            // The buffered bytes must go out first so that the file keeps the pieces' order.
            if (!flushBlock() || !writeBlockAt(handle, blockAt, data, piece.size)) {
                fail();
                return false;
            }
            blockAt += piece.size;
        } else {
            block.append(data, piece.size);
            if (block.size() >= kGatherBlock && !flushBlock()) {
                fail();
                return false;
            }
        }
        // Each piece is marked used up (size 0, data at its end) once its bytes are written or
        // copied into block.
        piece.data = data + piece.size;
        piece.size = 0;
    }
    // With an empty block, writeBlockAt gets size 0 and returns true at once.
    if (!flushBlock()) {
        fail();
        return false;
    }
    // On success the vector is emptied entirely.
    pieces.clear();
    return true;
}

bool FileHandle::syncData()
{
    // FlushFileBuffers writes both data and metadata, so syncAll uses the same call.
    if (::FlushFileBuffers(handleOf(m_native)))
        return true;
    fail();
    return false;
}

bool FileHandle::syncAll() { return syncData(); }

bool FileHandle::truncate(std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end {};
    // Moving the end of file to size cuts or extends the file; the handle's file pointer does not
    // move.
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(handleOf(m_native), FileEndOfFileInfo, &end, sizeof end))
        return true;
    fail();
    return false;
}

std::int64_t FileHandle::size() const
{
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(handleOf(m_native), &size)) {
        fail();
        return -1;
    }
    return size.QuadPart;
}

bool FileHandle::isRegularFile() const
{
    BY_HANDLE_FILE_INFORMATION info {};
    // FILE_TYPE_DISK excludes pipes and consoles. The directory attribute test excludes folders,
    // which also report the disk type.
    return ::GetFileType(handleOf(m_native)) == FILE_TYPE_DISK && informationOf(handleOf(m_native), info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

FileIdentity FileHandle::identity() const
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!informationOf(handleOf(m_native), info)) {
        fail();
        return {};
    }
    return identityOf(info);
}

bool FileHandle::deleted() const
{
    FILE_STANDARD_INFO standard {};
    // DeletePending is set when the file is marked for deletion while handles are still open; its
    // name can remain until the last one closes. A failed query gives false because it cannot be
    // told.
    if (!::GetFileInformationByHandleEx(handleOf(m_native), FileStandardInfo, &standard, sizeof standard))
        return false;
    return standard.DeletePending || standard.NumberOfLinks == 0;
}

bool FileHandle::goneFrom(const std::string& utf8Path) const
{
    if (!valid())
        return false;
    if (deleted())
        return true;
    // On failure identity() gives {} (zeros) and records the error.
    const FileIdentity own = identity();
    FileIdentity named;
    // fileIdentityAt puts back the last error of its failed step, so GetLastError here reads that
    // reason. ERROR_FILE_NOT_FOUND means nothing is at the name, and ERROR_PATH_NOT_FOUND means a
    // folder on the way is missing. Other errors give false.
    if (!fileIdentityAt(utf8Path, named)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return !(named == own);
}

LockResult FileHandle::tryLock()
{
    OVERLAPPED whole {};
    // The lock starts at offset 0 and its length has both DWORD halves at MAXDWORD, which covers
    // the whole file. Locks are held per handle, so another handle on the file in this process
    // gets ERROR_LOCK_VIOLATION.
    if (::LockFileEx(handleOf(m_native), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &whole))
        return LockResult::Locked;
    // The error is taken before fail(), which reads it again, so that the Busy test below sees
    // LockFileEx's own code.
    const DWORD error = ::GetLastError();
    fail();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::Busy : LockResult::Failed;
}

bool FileHandle::close()
{
    if (!valid())
        return true;
    // m_native is cleared before CloseHandle, so the destructor never retries a failed close.
    if (::CloseHandle(handleOf(std::exchange(m_native, kInvalid))))
        return true;
    fail();
    return false;
}

bool replaceFile(const std::string& fromUtf8, const std::string& toUtf8, std::error_code& error)
{
    // The C runtime's rename fails when the target exists; this replaces it, and returns only
    // when the move has reached the disk.
    if (::MoveFileExW(pathFromUtf8(fromUtf8).c_str(), pathFromUtf8(toUtf8).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error.clear();
        return true;
    }
    // Only the MoveFileExW result is checked, so its own error code is recorded.
    error = lastError();
    return false;
}

bool isNameTaken(const std::error_code& error)
{
    // CreateFileW with CREATE_NEW reports ERROR_FILE_EXISTS, while calls such as CreateDirectoryW
    // report ERROR_ALREADY_EXISTS for a taken name.
    return error.category() == std::system_category()
        && (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS);
}

bool isDiskFull(const std::error_code& error)
{
    // ERROR_DISK_QUOTA_EXCEEDED (the user's quota on the volume is used up); mingw-w64's
    // headers do not name it.
    constexpr int kDiskQuotaExceeded = 1295;
    // Windows codes are compared by value in system_category. A code from another category still
    // matches when it is equivalent to no_space_on_device.
    if (error.category() == std::system_category())
        return error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL
            || error.value() == kDiskQuotaExceeded;
    return error == std::errc::no_space_on_device;
}

bool fileIdentityAt(const std::string& utf8Path, FileIdentity& identity)
{
    // No access asked for: this opens also a file another program holds, and a folder.
    const HANDLE handle = ::CreateFileW(pathFromUtf8(utf8Path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder. Without FILE_FLAG_OPEN_REPARSE_POINT
    // a link is followed, as with stat.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool known = informationOf(handle, info);
    // CloseHandle may change the last error, so it is saved first and put back on failure for
    // callers such as goneFrom.
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (known)
        identity = identityOf(info);
    else
        ::SetLastError(error);
    return known;
}

} // namespace qingtong
