/*
 * Claims a room for one recording through an exclusive lock on a per-room file, and gives the
 * claim back by removing that file before unlocking it. The constructor opens and locks the file,
 * trying the name again when the file it locked has been unlinked meanwhile. release undoes a
 * Claimed outcome only; the destructor and move assignment call it, and a moved-from claim is left
 * Unchecked so it releases nothing.
 */
#include "monitor/RoomClaim.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"

namespace qingtong {

std::string roomClaimFileName(const Text& room)
{
    // Escaping every other byte as "%" and two hex digits keeps the name file-safe and keeps rooms
    // apart: room "a/b" gives ".qingtong-room-a%2fb.lock", and "%" itself becomes "%25".
    static const char hex[] = "0123456789abcdef";
    std::string name = ".qingtong-room-";
    for (const char c : room) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || c == '-' ||
            c == '_') {
            name += c;
        } else {
            name += '%';
            name += hex[byte >> 4];
            name += hex[byte & 15];
        }
    }
    return name + ".lock";
}

// The root folder "/" gets no second separator; any other folder has "/" appended.
RoomClaim::RoomClaim(const Text& folder, const Text& room)
    : m_path(nativePath(folder == "/" ? "/" : folder + "/") + roomClaimFileName(room))
{
    // A holder that ends normally removes the file while it holds the lock: a file locked
    // here after that removal is no longer the one at the name, and the name is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_file = FileHandle::open(m_path, OpenMode::LockFile);
        if (!m_file.valid())
            return;
        // Busy means another holder has the lock, so this claim reports Taken and keeps no file
        // open.
        const LockResult locked = m_file.tryLock();
        if (locked == LockResult::Busy) {
            m_file.close();
            m_outcome = Outcome::Taken;
            return;
        }
        // A lock that fails outright leaves the outcome Unchecked, as when the file could not be
        // opened.
        if (locked == LockResult::Failed) {
            m_file.close();
            return;
        }
        if (!m_file.goneFrom(m_path)) {
            m_outcome = Outcome::Claimed;
            return;
        }
        // If the file is found unlinked on all three attempts, the claim stays Unchecked and holds
        // no file.
        m_file.close();
    }
}

RoomClaim::~RoomClaim() { release(); }

RoomClaim::RoomClaim(RoomClaim&& other) noexcept
    : m_outcome(std::exchange(other.m_outcome, Outcome::Unchecked)), m_path(std::move(other.m_path)),
      m_file(std::move(other.m_file))
{
}

RoomClaim& RoomClaim::operator=(RoomClaim&& other) noexcept
{
    if (this != &other) {
        release();
        m_outcome = std::exchange(other.m_outcome, Outcome::Unchecked);
        m_path = std::move(other.m_path);
        m_file = std::move(other.m_file);
    }
    return *this;
}

void RoomClaim::release()
{
    if (m_outcome != Outcome::Claimed)
        return;
    std::error_code ignored;
    // Removal comes before close, so the name is gone while the lock is still held; a removal
    // error is ignored and the close still happens.
    std::filesystem::remove(pathFromUtf8(m_path), ignored);
    m_file.close();
    m_outcome = Outcome::Unchecked;
}

} // namespace qingtong
