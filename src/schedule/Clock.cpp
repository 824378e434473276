#include "schedule/Clock.h"

#include <chrono>
#include <ctime>

namespace qingtong::schedule {

Millis SystemClock::now() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemClock::utcOffsetMinutes(Millis when) const
{
    // The C library's broken-down times are shared buffers: one caller at a time.
    static std::mutex mutex;
    const std::time_t seconds = static_cast<std::time_t>(when / 1000);
    std::tm local{};
    std::tm utc{};
    {
        std::lock_guard lock(mutex);
        // Both may hand out the same buffer: copy each before asking for the other.
        const std::tm* l = std::localtime(&seconds);
        if (!l)
            return 0;
        local = *l;
        const std::tm* u = std::gmtime(&seconds);
        if (!u)
            return 0;
        utc = *u;
    }
    int minutes = (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    // The two may lie on different days (or years) of the calendar: at most one day apart.
    const int dayDiff = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                     : (local.tm_yday > utc.tm_yday ? 1 : local.tm_yday < utc.tm_yday ? -1 : 0);
    minutes += dayDiff * 1440;
    return minutes;
}

SimulatedClock::SimulatedClock(Millis start, int utcOffsetMinutes) : m_now(start), m_offset(utcOffsetMinutes) {}

Millis SimulatedClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

int SimulatedClock::utcOffsetMinutes(Millis) const
{
    return m_offset;
}

void SimulatedClock::set(Millis when)
{
    std::lock_guard lock(m_mutex);
    m_now = when;
}

void SimulatedClock::advance(Millis by)
{
    std::lock_guard lock(m_mutex);
    m_now += by;
}

int minuteOfWeek(Millis when, int utcOffsetMinutes)
{
    // 1970-01-01 was a Thursday: shift by three days so the week starts on Monday.
    const Millis local = when + static_cast<Millis>(utcOffsetMinutes) * kMinute + 3 * kDay;
    Millis minute = local / kMinute;
    if (local % kMinute < 0)
        --minute;  // floor, also before 1970
    minute %= 7 * 1440;
    if (minute < 0)
        minute += 7 * 1440;
    return static_cast<int>(minute);
}

} // namespace qingtong::schedule
