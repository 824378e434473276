#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "flv/FlvStage.h"

// Decides when a recording that still receives data has stalled all the same, from the repair
// stage's figures at each progress call of the download (a stream that sends nothing at all is
// the download's own stall):
// - stuck: data keeps coming while the media time stands still (a stream stuck on one moment,
//   or replaying without end) for the stall time-out;
// - crawling: the media time runs far slower than the wall clock over a sustained stretch
//   (under half for a minute, after a start-up grace), so that a stream at a trickle is given
//   up and the next visit can reconnect instead of recording one frame in a hundred.
namespace qingtong {

struct StallRules {
    std::chrono::milliseconds stuckLimit{std::chrono::seconds(60)};  // 0: no stall rules at all
    double crawlRatio = 0.5;                                         // media time per wall time
    std::chrono::milliseconds crawlWindow{std::chrono::seconds(60)};
    std::chrono::milliseconds crawlGrace{std::chrono::seconds(30)};  // from the first check
};

class StallDetector {
public:
    using Clock = std::chrono::steady_clock;

    explicit StallDetector(StallRules rules, std::function<Clock::time_point()> clock = {});

    // The stage's figures now. False: the recording has stalled (see reason()).
    bool check(const flv::StageFigures& figures);
    bool stalled() const { return !m_reason.empty(); }
    // Why it stalled, for the log and the row; empty while it has not.
    const std::string& reason() const { return m_reason; }

private:
    bool stuck(const flv::StageFigures& figures, Clock::time_point time);
    bool crawling(const flv::StageFigures& figures, Clock::time_point time);

    StallRules m_rules;
    std::function<Clock::time_point()> m_clock;
    std::string m_reason;

    // Stuck: the clock runs from the first data after the media time last moved.
    std::int64_t m_furthest = -1;
    std::uint64_t m_bytesSeen = 0;
    bool m_dataSinceMove = false;
    Clock::time_point m_stillSince{};
    Clock::time_point m_lastBytes{};

    // Crawling: media time at points of the last window.
    struct Point {
        Clock::time_point time;
        std::int64_t mediaMs = 0;
    };
    bool m_started = false;
    Clock::time_point m_start{};
    std::deque<Point> m_points;
};

} // namespace qingtong
