#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// An open file of the operating system, owned by one object and closed when it goes. Paths
// are UTF-8; every file is binary (no line-end translation anywhere). Failures are kept as
// a std::error_code whose message() is the system's own words.
namespace qingtong {

// Which file is which on one machine: device and inode on POSIX, volume serial number and
// file index on Windows. Two names with equal identities are the same file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One piece of a gathered write: `size` bytes at `data`, owned by the caller.
struct WritePiece {
    const void* data = nullptr;
    std::size_t size = 0;
};

enum class OpenMode {
    Read,       // an existing file, for reading (never waits for a writer, as a FIFO would)
    CreateNew,  // a new, empty file for writing; fails when the name is taken
    Append,     // writing at the end; made when missing
    LockFile,   // a file that only carries a lock: made when missing, opened read-only when it
                // can not be written; a symbolic link in its place is not followed
};

enum class LockResult {
    Locked,  // this handle holds the lock now
    Busy,    // another handle holds it
    Failed,  // the system refused (error() says why)
};

class FileHandle {
public:
    FileHandle() = default;
    // Opens `utf8Path`; check valid() and error().
    static FileHandle open(const std::string& utf8Path, OpenMode mode);
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return m_native != kInvalid; }
    explicit operator bool() const { return valid(); }
    // Why the last open or call on this handle that failed did so.
    std::error_code error() const { return m_error; }

    // Up to `size` bytes at the current position: the count, 0 at the end, -1 on failure.
    std::int64_t read(void* buffer, std::size_t size);
    // All of `size` bytes at the current position (at the end in Append mode).
    bool write(const void* data, std::size_t size);
    // The pieces one after the other from `offset`, all of them or false. `pieces` is used up
    // (its entries are advanced past what was written).
    bool writeAt(std::uint64_t offset, std::vector<WritePiece>& pieces);
    // The file's data reaches the disk (its metadata only as far as reading it back needs).
    bool syncData();
    // Everything, data and metadata, reaches the disk.
    bool syncAll();
    bool truncate(std::uint64_t size);
    // Size now; -1 on failure.
    std::int64_t size() const;
    bool isRegularFile() const;
    // {} on failure.
    FileIdentity identity() const;
    // True when the file was deleted while open: no name leads to it any more.
    bool deleted() const;
    // True when the file was deleted, or `utf8Path` names another file or nothing (it was
    // moved away, or its folder removed). False when it can not be told.
    bool goneFrom(const std::string& utf8Path) const;
    // An exclusive lock on the whole file that does not wait. Held until close; another
    // handle (also in this process) gets Busy meanwhile.
    LockResult tryLock();
    // Closes now; false when the system reported a late write error.
    bool close();

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit FileHandle(std::intptr_t native) : m_native(native) {}
    void fail() const;

    std::intptr_t m_native = kInvalid;  // descriptor on POSIX, HANDLE on Windows
    mutable std::error_code m_error;  // also set by the queries
};

// Renames `fromUtf8` to `toUtf8`, replacing a file that is there in one step: a reader
// sees the old file or the new one, never neither.
bool replaceFile(const std::string& fromUtf8, const std::string& toUtf8, std::error_code& error);

// True when `error` says that the name is taken (how OpenMode::CreateNew fails on a file
// that is there).
bool isNameTaken(const std::error_code& error);

// True when `error` says that the disk (or the user's quota on it) is full.
bool isDiskFull(const std::error_code& error);

// The identity of the file at `utf8Path`, following links; false when it can not be had.
bool fileIdentityAt(const std::string& utf8Path, FileIdentity& identity);

} // namespace qingtong
