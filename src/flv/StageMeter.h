#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// The recording's rates from samples of the bytes received and the media time recorded: the
// bitrate over the last few seconds, and how fast media time runs against the wall clock over
// the last ten (1.0 for a stream that keeps up, less for one that crawls).
namespace qingtong::flv {

class StageMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kSampleEvery = std::chrono::milliseconds(500);
    static constexpr auto kBitrateWindow = std::chrono::seconds(5);
    static constexpr auto kRatioWindow = std::chrono::seconds(10);
    static constexpr auto kRatioMinimum = std::chrono::seconds(2);  // no ratio before this much time

    struct Rates {
        double bitrateKbps = 0;
        double speedRatio = 0;  // 0: not known yet
    };

    // Takes a sample at `time`; false (and nothing taken) when the last one is less than
    // kSampleEvery old, unless `force`.
    bool sample(Clock::time_point time, std::uint64_t bytesIn, std::int64_t mediaMs, bool force);
    // The rates at the last sample.
    Rates rates() const;

private:
    struct Sample {
        Clock::time_point time;
        std::uint64_t bytesIn = 0;
        std::int64_t mediaMs = 0;
    };
    std::deque<Sample> m_samples;
};

} // namespace qingtong::flv
