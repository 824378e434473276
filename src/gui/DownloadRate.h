#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/Text.h"

namespace qingtong {

// The total download rate of the running recordings, in bytes per second. Its one source is
// here: the growth of the recordings' files between two samples, averaged over the last few
// seconds. A file first seen counts from nothing (a recording that has just begun); a file
// no longer named (a recording that has ended) drops out; a file that shrinks adds nothing.
class DownloadRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{3};

    // `files`: the files of the rows that record now. Returns the rate over the samples of
    // the last kWindow; 0 until two samples lie apart.
    double sample(const std::vector<Text>& files, Clock::time_point now);

private:
    struct Point {
        Clock::time_point time;
        std::int64_t total;  // bytes grown since the first sample
    };
    std::unordered_map<Text, std::int64_t> m_sizes;
    std::deque<Point> m_history;
    std::int64_t m_total = 0;
};

} // namespace qingtong
