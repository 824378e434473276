#pragma once

#include <string>

#include "platform/FileHandle.h"
#include "platform/Text.h"

namespace qingtong {

// The right to record one broadcast: an exclusive lock on a small file named after the room
// in the download folder. Every recording of every run of the program that shares the folder
// takes it first, so one broadcast goes into one file even when two runs watch it or the
// list names its user twice. The lock goes with its holder however that ends (kill -9
// included); a claim that ends normally also removes its file.
class RoomClaim {
public:
    enum class Outcome {
        Claimed,    // this claim holds the room now
        Taken,      // another recording holds it (in this run or another)
        Unchecked,  // no lock could be had (a folder that can not be written): not claimed
    };

    RoomClaim() = default;
    // Tries once, without waiting. `folder` is the download folder (GBK); `room` the room id.
    RoomClaim(const Text& folder, const Text& room);
    ~RoomClaim();
    RoomClaim(RoomClaim&& other) noexcept;
    RoomClaim& operator=(RoomClaim&& other) noexcept;
    RoomClaim(const RoomClaim&) = delete;
    RoomClaim& operator=(const RoomClaim&) = delete;

    Outcome outcome() const { return m_outcome; }
    // The lock file's path (UTF-8).
    const std::string& path() const { return m_path; }
    // Lets go now: the file is removed, then its lock released.
    void release();

private:
    Outcome m_outcome = Outcome::Unchecked;
    std::string m_path;
    FileHandle m_file;
};

// The lock file's name for a room: only letters, digits, "-" and "_" of the room id are
// taken as they are; any other byte is written as two hex digits.
std::string roomClaimFileName(const Text& room);

} // namespace qingtong
