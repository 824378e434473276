/*
 * Maps each tag's stream time to a stage time on one line: the first tag lands at 0, each track
 * then follows the stream's own steps, and a jump beyond the threshold is closed to one measured
 * interval after the track's last tag. The per-track intervals are running averages kept in
 * sixteenths of a millisecond outside Position, so restore() rolls back the line but keeps them.
 */
#include "flv/Timeline.h"

#include <algorithm>
#include <cstdlib>

#include "platform/log.h"

namespace qingtong::flv {

Timeline::Timeline(std::int64_t jumpThresholdMs, std::string logName)
    : m_threshold(jumpThresholdMs), m_logName(std::move(logName))
{
}

std::int64_t Timeline::interval(Track track) const
{
    // (x + 8) / 16 rounds to the nearest ms; e.g. 370 sixteenths gives 23 ms.
    return std::max<std::int64_t>(1, (m_intervalX16[track] + 8) / 16);
}

std::int64_t Timeline::landing(std::int64_t in) const
{
    std::int64_t at = in + m_pos.offset;
    // With no earlier video, or more than the threshold away from the last video stage time, the
    // keyframe is put at the end of the line, and in no case before it.
    if (!m_pos.seen[kVideo] || std::abs(at - m_pos.lastOut[kVideo]) > m_threshold)
        at = m_pos.end;
    return std::max(at, m_pos.end);
}

std::int64_t Timeline::place(Track track, std::int64_t in)
{
    Position& t = m_pos;
    std::int64_t out = 0;
    if (!t.started) {
        t.started = true;
        // The first tag of any track fixes the offset; e.g. a first stream time of 5000 gives
        // offset -5000 and stage time 0.
        t.offset = -in;
        out = 0;
    } else if (!t.seen[track]) {
        // A track whose first tag lies before the start in stream time is held at 0.
        out = std::max<std::int64_t>(0, in + t.offset);
    } else {
        out = in + t.offset;
        const std::int64_t inDelta = in - t.lastIn[track];
        const std::int64_t outDelta = out - t.lastOut[track];
        // A jump shows in the stream's own times and in ours; when only the stream's times
        // jumped, the other track has closed the same jump already.
        if ((inDelta > m_threshold || inDelta < -m_threshold) && (outDelta > m_threshold || outDelta < -m_threshold)) {
            const std::int64_t target = t.lastOut[track] + interval(track);
            t.offset += target - out;
            out = target;
            ++m_jumps;
            log::info("{}timeline jump of {} ms closed at {} ms", m_logName, inDelta, target);
        } else {
            if (inDelta > 0 && inDelta <= m_threshold)
                m_intervalX16[track] += (inDelta * 16 - m_intervalX16[track]) / 8;
            // Small backward steps are held at the last stage time, so a track never runs back.
            out = std::max(out, t.lastOut[track]);
        }
    }
    t.seen[track] = true;
    t.lastIn[track] = in;
    t.lastOut[track] = out;
    t.end = std::max(t.end, out);
    return out;
}

} // namespace qingtong::flv
