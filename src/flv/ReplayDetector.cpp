#include "flv/ReplayDetector.h"

#include <new>

#include <xxhash.h>

namespace qingtong::flv {

ReplayDetector::ReplayDetector(std::size_t history, std::int64_t windowMs)
    : m_history(history), m_windowMs(windowMs)
{
    m_hash = XXH3_createState();
    if (!m_hash)
        throw std::bad_alloc();
    XXH3_64bits_reset(m_hash);
}

ReplayDetector::~ReplayDetector()
{
    XXH3_freeState(m_hash);
}

void ReplayDetector::begin(std::int64_t firstIn)
{
    XXH3_64bits_reset(m_hash);
    m_bytes = 0;
    m_firstIn = firstIn;
}

void ReplayDetector::add(const std::uint8_t* data, std::size_t size)
{
    XXH3_64bits_update(m_hash, data, size);
}

// The remembered group with this content: the one of `sequence` when it has it, else the
// latest that has it.
const ReplayDetector::Played* ReplayDetector::find(std::uint64_t hash, std::uint64_t sequence) const
{
    const Played* found = nullptr;
    for (const Played& p : m_played) {
        if (p.hash != hash || p.bytes != m_bytes)
            continue;
        if (p.sequence == sequence)
            return &p;
        found = &p;
    }
    return found;
}

// A replay is content sent before, sent again: a group equal, byte for byte, to a recent one,
// whose own time does not run on past the newest group's (it carries the old times, or starts
// again from 0). Content that repeats while its times run on (a still picture, a looped video)
// is kept. The newest time is that of any group kept, so a group of a replay that was not
// recognised (it reached back past what is remembered) does not hide the rest of the replay,
// and a replayed group that differs (the one the reconnect broke off) does not end it either.
bool ReplayDetector::complete()
{
    if (m_bytes == 0)
        return false;
    const std::uint64_t hash = XXH3_64bits_digest(m_hash);
    const Played* p = find(hash, m_replayNext);
    // The group a running replay repeats next counts whatever its time; any other only when
    // its time does not run on.
    if (p && (p->sequence == m_replayNext || (m_anyPlayed && m_firstIn <= m_newestIn))) {
        m_replayNext = p->sequence == m_played.back().sequence ? 0 : p->sequence + 1;
        return true;
    }
    m_replayNext = 0;
    m_played.push_back({hash, m_bytes, m_firstIn, ++m_sequence});
    if (!m_anyPlayed || m_firstIn > m_newestIn)
        m_newestIn = m_firstIn;
    m_anyPlayed = true;
    while (m_played.size() > m_history || (m_played.size() > 1 && m_newestIn - m_played.front().firstIn > m_windowMs))
        m_played.pop_front();
    return false;
}

} // namespace qingtong::flv
