/*
 * Implements FileHandle over POSIX file descriptors kept in m_native. Every failing call copies
 * errno into m_error through fail(), and only the destructor, move assignment and close() close
 * the descriptor. Reads and writes retry on EINTR, and writes loop until every byte is out.
 * writeAt sends the caller's pieces in batches through pwritev, advancing them past what each call
 * wrote. Identity, deletion and gone checks compare fstat of the open descriptor with stat of a
 * path.
 */
#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace qingtong {
namespace {

// The descriptor is stored widened to intptr_t; kInvalid (-1) matches the -1 that a failed open
// returns.
int fdOf(std::intptr_t native) { return static_cast<int>(native); }

// Below the system's limit of pieces for one call (IOV_MAX is 1024 on Linux).
constexpr std::size_t kMaxPieces = 960;

} // namespace

FileHandle FileHandle::open(const std::string& utf8Path, OpenMode mode)
{
    int fd = -1;
    switch (mode) {
    case OpenMode::Read:
        // O_NONBLOCK: a FIFO put in the file's place would otherwise wait forever for a
        // writer. For a regular file the flag changes nothing.
        fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        break;
    case OpenMode::CreateNew:
        // O_EXCL makes the open fail with EEXIST on a taken name, which isNameTaken recognizes.
        // The 0644 is further reduced by the umask.
        fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        break;
    case OpenMode::Append:
        // New files get 0666 less the umask, as every file of the program does.
        fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        break;
    case OpenMode::LockFile:
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. If
        // read-write opening is refused, for example on a read-only file, a read-only descriptor
        // is tried; flock does not need write access.
        fd = ::open(utf8Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        break;
    }
    FileHandle handle;
    // fail() reads errno right after the failed open. m_native stays kInvalid, so valid() is
    // false.
    if (fd < 0)
        handle.fail();
    else
        handle.m_native = fd;
    return handle;
}

FileHandle::~FileHandle()
{
    if (valid())
        ::close(fdOf(m_native));
}

// The source is left holding kInvalid, so only one object ever closes the descriptor. The last
// error travels with it.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_native(std::exchange(other.m_native, kInvalid)), m_error(other.m_error)
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without the self-assignment guard, the descriptor would be closed and then kept as if still
    // open.
    if (this != &other) {
        if (valid())
            ::close(fdOf(m_native));
        m_native = std::exchange(other.m_native, kInvalid);
        m_error = other.m_error;
    }
    return *this;
}

void FileHandle::fail() const { m_error = std::error_code(errno, std::generic_category()); }

std::int64_t FileHandle::read(void* buffer, std::size_t size)
{
    for (;;) {
        // A read interrupted by a signal before any data fails with EINTR and is retried. A return
        // of 0 at end of file passes straight through.
        const ssize_t n = ::read(fdOf(m_native), buffer, size);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            fail();
            return -1;
        }
    }
}

bool FileHandle::write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // write may accept fewer bytes than asked. For example, 10000 asked and 4096 written makes
        // the next call write 5904 bytes from bytes+4096.
        const ssize_t n = ::write(fdOf(m_native), bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail();
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileHandle::writeAt(std::uint64_t offset, std::vector<WritePiece>& pieces)
{
    std::vector<iovec> vectors;
    std::size_t first = 0;
    while (first < pieces.size()) {
        // At most kMaxPieces iovecs go to one call. For example, 2000 pieces go out as batches of
        // 960, 960 and 80, or in more batches when a call writes only part.
        const std::size_t count = std::min(pieces.size() - first, kMaxPieces);
        vectors.clear();
        for (std::size_t i = first; i < first + count; ++i)
            vectors.push_back({const_cast<void*>(pieces[i].data), pieces[i].size});
        // pwritev writes at the given offset without moving the file position, so the offset is
        // advanced by hand below.
        const ssize_t n = ::pwritev(fdOf(m_native), vectors.data(), static_cast<int>(count), static_cast<off_t>(offset));
        if (n < 0) {
            // On EINTR nothing from the batch was written, and the same batch is rebuilt and
            // retried.
            if (errno == EINTR)
                continue;
            fail();
            return false;
        }
        // Skip what was written, which may end inside a piece.
        auto left = static_cast<std::size_t>(n);
        offset += left;
        // For example, with pieces of 100, 200 and 300 bytes and n = 250: the 100-byte piece is
        // skipped (left 150, first 1). Then piece 1 is advanced by 150 to its last 50 bytes, and
        // the next batch starts there at offset+250.
        while (first < pieces.size() && left >= pieces[first].size)
            left -= pieces[first++].size;
        if (left > 0) {
            pieces[first].data = static_cast<const char*>(pieces[first].data) + left;
            pieces[first].size -= left;
        }
    }
    return true;
}

bool FileHandle::syncData()
{
    // fdatasync flushes the data and only the metadata needed to read it back, such as the size.
    // It can skip timestamps that fsync also writes.
    if (::fdatasync(fdOf(m_native)) == 0)
        return true;
    fail();
    return false;
}

bool FileHandle::syncAll()
{
    if (::fsync(fdOf(m_native)) == 0)
        return true;
    fail();
    return false;
}

bool FileHandle::truncate(std::uint64_t size)
{
    // A size above the current one extends the file with zero bytes.
    if (::ftruncate(fdOf(m_native), static_cast<off_t>(size)) == 0)
        return true;
    fail();
    return false;
}

std::int64_t FileHandle::size() const
{
    struct stat st {};
    if (::fstat(fdOf(m_native), &st) != 0) {
        fail();
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool FileHandle::isRegularFile() const
{
    struct stat st {};
    // A failing fstat gives false without recording an error.
    return ::fstat(fdOf(m_native), &st) == 0 && S_ISREG(st.st_mode);
}

FileIdentity FileHandle::identity() const
{
    struct stat st {};
    if (::fstat(fdOf(m_native), &st) != 0) {
        fail();
        return {};
    }
    // st_dev and st_ino together name the file. fileIdentityAt builds the same pair from a path,
    // so the two can be compared.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool FileHandle::deleted() const
{
    struct stat st {};
    // A link count of 0 means every name was unlinked while this descriptor keeps the data alive.
    // A failing fstat gives false.
    return ::fstat(fdOf(m_native), &st) == 0 && st.st_nlink == 0;
}

bool FileHandle::goneFrom(const std::string& utf8Path) const
{
    if (!valid())
        return false;
    struct stat own {};
    if (::fstat(fdOf(m_native), &own) != 0)
        return false;
    // Unlinked everywhere, so no name can lead to this file.
    if (own.st_nlink == 0)
        return true;
    struct stat named {};
    // stat follows symbolic links, so a link to this same file is not counted as gone. ENOENT
    // means nothing is at the name, and ENOTDIR means a folder on the way is no longer a folder.
    // Other errors, such as EACCES, give false because it cannot be told.
    if (::stat(utf8Path.c_str(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return named.st_dev != own.st_dev || named.st_ino != own.st_ino;
}

LockResult FileHandle::tryLock()
{
    for (;;) {
        // flock locks belong to the open file description, so another handle opened separately on
        // the file, even in this process, gets EWOULDBLOCK. LOCK_NB keeps the call from waiting.
        if (::flock(fdOf(m_native), LOCK_EX | LOCK_NB) == 0)
            return LockResult::Locked;
        if (errno == EINTR)
            continue;
        fail();
        // fail() leaves errno unchanged, so the test still sees flock's error.
        return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::Failed;
    }
}

bool FileHandle::close()
{
    if (!valid())
        return true;
    // m_native is marked invalid before ::close, so a failed close is never repeated by the
    // destructor.
    const int fd = fdOf(std::exchange(m_native, kInvalid));
    if (::close(fd) == 0)
        return true;
    fail();
    return false;
}

bool replaceFile(const std::string& fromUtf8, const std::string& toUtf8, std::error_code& error)
{
    // On POSIX, rename replaces an existing target in one step.
    if (std::rename(fromUtf8.c_str(), toUtf8.c_str()) == 0) {
        error.clear();
        return true;
    }
    error = std::error_code(errno, std::generic_category());
    return false;
}

bool isNameTaken(const std::error_code& error) { return error == std::errc::file_exists; }

bool isDiskFull(const std::error_code& error)
{
    // EDQUOT has no std::errc name, so it is matched by category and value.
    return error == std::errc::no_space_on_device || (error.category() == std::generic_category() && error.value() == EDQUOT);
}

bool fileIdentityAt(const std::string& utf8Path, FileIdentity& identity)
{
    struct stat st {};
    // stat follows symbolic links, so the identity is that of the final target.
    if (::stat(utf8Path.c_str(), &st) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

} // namespace qingtong
