#pragma once

#include <cstdint>
#include <string>

// The stage's continuous timeline: the stream's own times mapped onto one line that starts at
// 0, never runs back per track, and closes a jump of more than a threshold up to one frame
// interval. The intervals are measured per track as the stream runs.
namespace qingtong::flv {

enum Track : int { kVideo = 0, kAudio = 1 };

class Timeline {
public:
    // Where the line stands; a cut of the file puts it back to an earlier one.
    struct Position {
        bool started = false;
        std::int64_t offset = 0;  // stage time minus the stream's time
        bool seen[2] = {false, false};
        std::int64_t lastIn[2] = {0, 0};
        std::int64_t lastOut[2] = {0, 0};
        std::int64_t end = 0;     // the latest stage time of either track
    };

    Timeline(std::int64_t jumpThresholdMs, std::string logName);

    // The stage time of a tag of `track` with the stream's time `in`; moves the line on.
    std::int64_t place(Track track, std::int64_t in);
    // Where a keyframe at `in` would land without moving the line: the end when it brings a
    // jump, since a jump is closed up to there.
    std::int64_t landing(std::int64_t in) const;
    // The measured frame (or audio packet) interval of a track, at least 1 ms.
    std::int64_t interval(Track track) const;

    bool started() const { return m_pos.started; }
    bool seen(Track track) const { return m_pos.seen[track]; }
    std::int64_t end() const { return m_pos.end; }
    const Position& position() const { return m_pos; }
    void restore(const Position& position) { m_pos = position; }
    std::uint64_t jumps() const { return m_jumps; }

private:
    Position m_pos;
    std::int64_t m_intervalX16[2] = {33 * 16, 23 * 16};  // sixteenths of a millisecond
    std::int64_t m_threshold;
    std::uint64_t m_jumps = 0;
    std::string m_logName;
};

} // namespace qingtong::flv
