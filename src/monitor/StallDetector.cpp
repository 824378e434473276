/*
 * Judges, at each progress call, whether a recording that still receives data has stalled, using
 * two rules over the repair stage's figures: stuck and crawling. The first rule that fires stores
 * its reason, and from then on every check returns false without looking at the figures again.
 * With stuckLimit at zero or below, every check returns true. The clock may be supplied from
 * outside; without one, the steady clock is read.
 */
#include "monitor/StallDetector.h"

#include <algorithm>

#include <fmt/format.h>

namespace qingtong {

namespace {

// Data that stopped longer ago than this is the download's silence rule, not a stuck stream.
constexpr auto kRecentData = std::chrono::seconds(2);
// The crawl rule keeps a point at most this often.
constexpr auto kPointEvery = std::chrono::seconds(1);

long long wholeSeconds(std::chrono::milliseconds d)
{
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

} // namespace

StallDetector::StallDetector(StallRules rules, std::function<Clock::time_point()> clock)
    : m_rules(rules), m_clock(std::move(clock))
{
}

bool StallDetector::check(const flv::StageFigures& figures)
{
    if (stalled())
        return false;
    if (m_rules.stuckLimit.count() <= 0)
        return true;
    const Clock::time_point time = m_clock ? m_clock() : Clock::now();
    // The first real check starts the crawl grace period.
    if (!m_started) {
        m_started = true;
        m_start = time;
    }
    return !stuck(figures, time) && !crawling(figures, time);
}

bool StallDetector::stuck(const flv::StageFigures& figures, Clock::time_point time)
{
    // A moving media time, or no timeline at all, resets the stuck clock; m_furthest starts at -1,
    // so the first timestamp counts as a move.
    if (!figures.timeline || figures.mediaMs > m_furthest) {
        m_furthest = std::max(m_furthest, figures.mediaMs);
        m_bytesSeen = figures.bytesIn;
        m_dataSinceMove = false;
        return false;
    }
    // Only bytes that arrive while the media time stands still count, and the first of them starts
    // the still-time clock.
    if (figures.bytesIn != m_bytesSeen) {
        m_bytesSeen = figures.bytesIn;
        m_lastBytes = time;
        if (!m_dataSinceMove) {
            m_dataSinceMove = true;
            m_stillSince = time;
        }
    }
    // Two conditions must both hold: the time has stood still for stuckLimit, and bytes came
    // within the last two seconds, since older silence belongs to the download's own rule. With a
    // limit of 60 s, still since t=0 and bytes at t=59.5, a check at t=60 stalls.
    if (m_dataSinceMove && time - m_stillSince >= m_rules.stuckLimit && time - m_lastBytes < kRecentData) {
        m_reason = fmt::format("the media time stood still at {} ms for {} s while data kept coming", m_furthest,
                               wholeSeconds(m_rules.stuckLimit));
        return true;
    }
    return false;
}

bool StallDetector::crawling(const flv::StageFigures& figures, Clock::time_point time)
{
    // A stream that can not be followed has no media time to judge by; the grace lets a start
    // that is slow to fill settle.
    if (!figures.timeline || time - m_start < m_rules.crawlGrace) {
        m_points.clear();
        return false;
    }
    // Keeping at most one point per second bounds the deque to about one window of points.
    if (m_points.empty() || time - m_points.back().time >= kPointEvery)
        m_points.push_back({time, figures.mediaMs});
    // Old points are dropped while the second one is already a full window old, so the front stays
    // the newest point that lies at least a window back.
    while (m_points.size() > 1 && time - m_points[1].time >= m_rules.crawlWindow)
        m_points.pop_front();
    const Point& first = m_points.front();
    const auto wall = time - first.time;
    if (wall < m_rules.crawlWindow)
        return false;
    const double wallMs = std::chrono::duration<double, std::milli>(wall).count();
    // Example: 30000 ms of media over 60000 ms of wall time gives 0.5, which is not below the
    // default ratio, so the stream does not count as crawling.
    const double ratio = static_cast<double>(figures.mediaMs - first.mediaMs) / wallMs;
    if (ratio >= m_rules.crawlRatio)
        return false;
    m_reason = fmt::format("the media time ran at {:.3g} of the wall clock for {} s (the stream crawls)", ratio,
                           wholeSeconds(std::chrono::duration_cast<std::chrono::milliseconds>(wall)));
    return true;
}

} // namespace qingtong
