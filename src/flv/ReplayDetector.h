#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

struct XXH3_state_s;

// Recognises a replay: after an upstream reconnect a stream may send again what it sent
// before, a stretch of one or more keyframe groups, right away or some seconds later. The
// stage hands each group's frame bytes over as they arrive (nothing of them is kept here, only
// a hash and a size per group) and asks at the group's end whether it is a replay to cut.
namespace qingtong::flv {

class ReplayDetector {
public:
    // `history`: at most this many recent groups are remembered; `windowMs`: and only those
    // that began at most this much stream time before the newest.
    explicit ReplayDetector(std::size_t history = 512, std::int64_t windowMs = 120000);
    ~ReplayDetector();
    ReplayDetector(const ReplayDetector&) = delete;
    ReplayDetector& operator=(const ReplayDetector&) = delete;

    // A group begins; `firstIn` is the stream's own time of its first tag.
    void begin(std::int64_t firstIn);
    // Bytes of the group's coded frames (any split of them gives the same result), and the
    // size each frame's tag counts with.
    void add(const std::uint8_t* data, std::size_t size);
    void count(std::uint64_t bytes) { m_bytes += bytes; }
    std::uint64_t bytes() const { return m_bytes; }

    // The group is complete. True: it repeats a recent group and should be cut (it is not
    // remembered then); false: it is new and is remembered.
    bool complete();

private:
    struct Played {
        std::uint64_t hash = 0;
        std::uint64_t bytes = 0;
        std::int64_t firstIn = 0;
        std::uint64_t sequence = 0;
    };
    const Played* find(std::uint64_t hash, std::uint64_t sequence) const;

    XXH3_state_s* m_hash = nullptr;
    std::uint64_t m_bytes = 0;
    std::int64_t m_firstIn = 0;
    std::deque<Played> m_played;
    std::size_t m_history;
    std::int64_t m_windowMs;
    std::uint64_t m_sequence = 0;
    bool m_anyPlayed = false;
    std::int64_t m_newestIn = 0;     // the latest first time of any group remembered
    std::uint64_t m_replayNext = 0;  // while a replay runs: the sequence it should repeat next
};

} // namespace qingtong::flv
