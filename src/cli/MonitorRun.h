#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "app/AppContext.h"
#include "monitor/MonitorController.h"

namespace qingtong::cli {

// What `monitor` and `serve` share: the stop signals, the pacing options and the list
// written at the end.

// How long the notifications still being delivered may hold up the end of the program.
inline constexpr std::chrono::milliseconds kNotifyGrace{3000};

// Takes the stop signals (blocked by the program from its start) on a thread of its own and
// calls onStop for the first one, until destroyed; a second Ctrl-C while the program ends
// changes nothing. A signal that came before it was made stays pending until then, so it is
// not lost.
class StopSignals {
public:
    StopSignals(const sigset_t& signals, std::function<void(int)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// Takes a pacing option of monitoring (--sweeps, --row-pause-ms, --sweep-pause-ms,
// --stall-seconds) at args[i], with its value. Returns 1 when it took one (i then points at
// the value), 0 when args[i] is none of them, 2 for a bad value (after printing why).
int takeMonitorOption(const std::vector<std::string>& args, std::size_t& i, MonitorOptions& options,
                      std::ostream& err, const char* command);
// The help lines of those options.
extern const char* const kMonitorOptionsHelp;

} // namespace qingtong::cli
