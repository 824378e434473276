#pragma once

#include <cstdint>
#include <mutex>

namespace qingtong::schedule {

// A moment as milliseconds since 1970-01-01 00:00 UTC. Plain numbers keep the scheduler's
// arithmetic, its file and the simulations free of clock types.
using Millis = std::int64_t;

inline constexpr Millis kSecond = 1000;
inline constexpr Millis kMinute = 60 * kSecond;
inline constexpr Millis kHour = 60 * kMinute;
inline constexpr Millis kDay = 24 * kHour;
inline constexpr Millis kWeek = 7 * kDay;

// Where the scheduler's time comes from: the wall clock in the program, a simulated one in
// tests and benchmarks. Local time matters because people go live at habitual local hours.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Millis now() const = 0;
    // Minutes to add to UTC to get local time at `when` (480 in China).
    virtual int utcOffsetMinutes(Millis when) const = 0;
};

// The system's wall clock and time zone.
class SystemClock final : public Clock {
public:
    Millis now() const override;
    int utcOffsetMinutes(Millis when) const override;
};

// A clock that moves only when told to, in a fixed time zone. Thread-safe.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(Millis start = 0, int utcOffsetMinutes = 0);
    Millis now() const override;
    int utcOffsetMinutes(Millis when) const override;
    void set(Millis when);
    void advance(Millis by);

private:
    mutable std::mutex m_mutex;
    Millis m_now;
    int m_offset;
};

// Minute of the local week at `when` with the given UTC offset: 0 is Monday 00:00, 10079
// Sunday 23:59.
int minuteOfWeek(Millis when, int utcOffsetMinutes);
// Minute of the local day, 0..1439.
inline int minuteOfDay(Millis when, int utcOffsetMinutes) { return minuteOfWeek(when, utcOffsetMinutes) % 1440; }

} // namespace qingtong::schedule
