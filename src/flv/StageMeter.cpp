/*
 * Keeps timed samples of bytes received and media time, and derives the recent bitrate and the
 * media-to-wall speed from them.
 */
#include "flv/StageMeter.h"

namespace qingtong::flv {

bool StageMeter::sample(Clock::time_point time, std::uint64_t bytesIn, std::int64_t mediaMs, bool force)
{
    if (!force && !m_samples.empty() && time - m_samples.back().time < kSampleEvery)
        return false;
    m_samples.push_back({time, bytesIn, mediaMs});
    // Drops the oldest while the next is still at least kRatioWindow old, so the front is the
    // latest sample covering that window and two always remain.
    while (m_samples.size() > 2 && time - m_samples[1].time >= kRatioWindow)
        m_samples.pop_front();
    return true;
}

StageMeter::Rates StageMeter::rates() const
{
    Rates rates;
    if (m_samples.empty())
        return rates;
    const Sample& last = m_samples.back();
    const Sample* b = &last;
    for (const Sample& s : m_samples) {
        if (last.time - s.time <= kBitrateWindow) {
            b = &s;
            break;
        }
    }
    if (last.time > b->time) {
        const double seconds = std::chrono::duration<double>(last.time - b->time).count();
        // Bits per millisecond is kbit/s: 250000 bytes over 2 s gives 1000.
        rates.bitrateKbps = static_cast<double>(last.bytesIn - b->bytesIn) * 8 / 1000.0 / seconds;
    }
    const Sample& r = m_samples.front();
    if (last.time - r.time >= kRatioMinimum) {
        const double wallMs = std::chrono::duration<double, std::milli>(last.time - r.time).count();
        rates.speedRatio = static_cast<double>(last.mediaMs - r.mediaMs) / wallMs;
    }
    return rates;
}

} // namespace qingtong::flv
