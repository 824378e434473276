/*
 * Estimates the download rate in bytes per second from the sizes of the given files over time.
 * Each sample adds every file's growth since the previous sample to a running total and appends
 * the total with its time to a history trimmed to about kWindow; the rate is the total gained
 * since the oldest kept point divided by the seconds since it.
 */
#include "gui/DownloadRate.h"

#include "platform/files.h"

namespace qingtong {

double DownloadRate::sample(const std::vector<Text>& files, Clock::time_point now)
{
    const bool first = m_history.empty();
    std::unordered_map<Text, std::int64_t> sizes;
    for (const Text& file : files) {
        const std::int64_t size = fileSize(file);
        // A file whose size can not be read is skipped and dropped from m_sizes, so if it comes
        // back its whole size counts as new.
        if (size < 0)
            continue;
        sizes[file] = size;
        if (first)
            continue;  // what was there before the first sample was not downloaded meanwhile
        const auto before = m_sizes.find(file);
        // A file not seen before counts from 0; a file that shrank adds nothing.
        const std::int64_t grown = size - (before == m_sizes.end() ? 0 : before->second);
        if (grown > 0)
            m_total += grown;
    }
    m_sizes.swap(sizes);

    m_history.push_back({now, m_total});
    // At least two points stay, and the front goes only while the next point is already kWindow
    // old, so the oldest kept point lies at least kWindow back once there is enough history.
    while (m_history.size() > 2 && now - m_history[1].time >= kWindow)
        m_history.pop_front();
    const Point& oldest = m_history.front();
    const double seconds = std::chrono::duration<double>(now - oldest.time).count();
    // The first sample, or one taken at the time of the oldest point, gives 0 rather than dividing
    // by zero.
    if (seconds <= 0)
        return 0;
    return static_cast<double>(m_total - oldest.total) / seconds;
}

} // namespace qingtong
