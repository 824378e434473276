#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace qingtong {
namespace {

// Owns a file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and says whether the close succeeded (it may report a late write error).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// The process's umask, read without changing it (umask() would, for a moment, for every
// thread). A new file gets the mode an ordinary open() would give it.
mode_t processUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned int mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask & 0777);
            }
        }
        std::fclose(status);
    }
    return 022;
}

FileStamp stampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.exists = true;
    stamp.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

bool statPath(const Text& path, struct stat& st)
{
    if (path.empty())
        return false;
    return ::stat(nativePath(path).c_str(), &st) == 0;
}

} // namespace

FileStamp fileStamp(const Text& path)
{
    struct stat st {};
    if (!statPath(path, st))
        return {};
    return stampOf(st);
}

bool readWholeFile(const Text& path, Bytes& out, FileStamp& stamp)
{
    out.clear();
    stamp = {};
    // O_NONBLOCK: opening a FIFO put in the file's place would otherwise wait forever for a
    // writer. Only a regular file is read; for one, the flag changes nothing.
    FileDescriptor fd(::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp = stampOf(st);
    try {
        out.reserve(static_cast<std::size_t>(st.st_size));
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                out.clear();
                return false;
            }
            if (n == 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

namespace {

// The file a path leads to through symbolic links (also to a target that does not exist
// yet); the path itself when it is no link. Gives up after as many links as the system
// would follow.
std::string linkTarget(std::string path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= to.size())
            return path;
        to.resize(static_cast<std::size_t>(n));
        if (to[0] != '/') {
            const std::size_t slash = path.rfind('/');
            to = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
        }
        path = to;
    }
    return path;
}

} // namespace

bool writeWholeFile(const Text& path, const Bytes& data)
{
    if (path.empty())
        return false;
    // A name that is a symbolic link stays one: the file it leads to is replaced.
    const std::string target = linkTarget(nativePath(path));
    std::string temp = target + ".tmp.XXXXXX";
    FileDescriptor fd(::mkstemp(temp.data()));
    if (!fd.valid())
        return false;
    mode_t mode = 0666 & ~processUmask();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), data.data(), data.size())
                         && ::fsync(fd.get()) == 0 && fd.close();
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const std::size_t slash = target.rfind('/');
    syncFolder(slash == std::string::npos ? std::string() : slash == 0 ? "/" : target.substr(0, slash));
    return true;
}

bool pathExists(const Text& path)
{
    struct stat st {};
    return statPath(path, st);
}

bool isDirectory(const Text& path)
{
    struct stat st {};
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool isRegularFile(const Text& path)
{
    struct stat st {};
    return statPath(path, st) && S_ISREG(st.st_mode);
}

std::int64_t fileSize(const Text& path)
{
    struct stat st {};
    if (!statPath(path, st) || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool createDirectory(const Text& path)
{
    return !path.empty() && ::mkdir(nativePath(path).c_str(), 0755) == 0;
}

bool removeFile(const Text& path)
{
    const std::string native = nativePath(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    return ::unlink(native.c_str()) == 0;
}

bool removeEmptyDirectory(const Text& path) { return !path.empty() && ::rmdir(nativePath(path).c_str()) == 0; }

std::optional<std::uint64_t> freeDiskBytes(const Text& path)
{
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(nativePath(path).c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

} // namespace qingtong
