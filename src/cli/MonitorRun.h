#pragma once

#include <functional>
#include <string>
#include <vector>
#include <atomic>

#include "app/AppContext.h"
#include "monitor/MonitorController.h"

namespace qingtong::cli {

// What `monitor` and `serve` share: the stop signals, the pacing options and the list
// written at the end.

// How long the notifications still being delivered may hold up the end of the program.
inline constexpr std::chrono::milliseconds kNotifyGrace{3000};
// How long the work after the recordings is waited for when monitoring ended by itself: as
// long as it takes (a signal still ends the wait).
inline constexpr std::chrono::milliseconds kAfterWorkWait{std::chrono::hours(24 * 365)};

// Takes a pacing option of monitoring (--sweeps, --row-pause-ms, --sweep-pause-ms,
// --stall-seconds) at args[i], with its value. Returns 1 when it took one (i then points at
// the value), 0 when args[i] is none of them, 2 for a bad value (after printing why).
int takeMonitorOption(const std::vector<std::string>& args, std::size_t& i, MonitorOptions& options,
                      std::ostream& err, const char* command);
// The help lines of those options.
extern const char* const kMonitorOptionsHelp;

} // namespace qingtong::cli
