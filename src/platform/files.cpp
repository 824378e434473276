#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/codePage.h"
#include "platform/gbkText.h"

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
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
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

std::string nativePath(const Text& path) { return ansiToUtf8(path); }

Text textPath(const std::string& native) { return utf8ToAnsi(native); }

FileStamp fileStamp(const Text& path)
{
    struct stat st {};
    if (!statPath(path, st))
        return {};
    return stampOf(st);
}

bool readWholeFile(const Text& path, Bytes& out)
{
    FileStamp stamp;
    return readWholeFile(path, out, stamp);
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

Text readTextFile(const Text& path)
{
    Bytes bytes;
    if (!readWholeFile(path, bytes))
        return {};
    return toText(bytes);
}

bool writeWholeFile(const Text& path, const Bytes& data)
{
    if (path.empty())
        return false;
    const std::string target = nativePath(path);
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

bool writeTextFile(const Text& path, const Text& data) { return writeWholeFile(path, toBytes(data)); }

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

bool removeDirectoryTree(const Text& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path native(nativePath(path));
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

bool isAbsolutePath(const Text& path) { return !path.empty() && path[0] == '/'; }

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
    Text current = levels.empty() ? Text() : levels[0];  // "" for an absolute path: the root
    std::vector<Text> created;                           // the levels this call made, in order
    for (std::size_t i = 1; i < levels.size(); ++i) {
        current += "/";
        current += levels[i];
        if (levels[i].empty() || isDirectory(current))
            continue;
        const bool made = ::mkdir(nativePath(current).c_str(), 0755) == 0;
        if (made) {
            created.push_back(current);
        } else if (errno != EEXIST || !isDirectory(current)) {
            // Undo, deepest first; rmdir only removes a folder that is still empty.
            for (auto it = created.rbegin(); it != created.rend(); ++it)
                ::rmdir(nativePath(*it).c_str());
            return -1;
        }
    }
    path += '/';
    return created.empty() ? 0 : 1;
}

int createNumberedFile(const std::string& prefix, const std::string& extension, std::string& chosen)
{
    for (int n = 1; n <= 99999; ++n) {
        const std::string candidate = n == 1 ? prefix + extension : prefix + "_" + std::to_string(n) + extension;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            chosen = candidate;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    chosen = prefix + extension;
    return -1;
}

} // namespace qingtong
