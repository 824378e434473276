/*
 * Reads the pacing options of monitoring from the command line. takeMonitorOption recognizes the
 * four option names, checks the following argument with parseNumber and stores it in
 * MonitorOptions. A row or sweep pause also turns off the scheduler's pacing. The caller's index
 * moves past the value only when it is taken, so the caller's loop goes on with the next argument.
 */
#include "cli/MonitorRun.h"

#include <ctime>
#include <ostream>

#include "app/Persistence.h"

namespace qingtong::cli {

namespace {

bool parseNumber(const std::string& text, long long& value)
{
    // Only unsigned decimal digits are accepted, so a sign, a space or an empty text is refused.
    // The twelve-digit cap keeps v at most 999999999999, well inside long long, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 12)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

} // namespace

const char* const kMonitorOptionsHelp =
    "                      Users are checked in the order the scheduler picks, at the pace of\n"
    "                      [service] requestsPerSecond of Config.ini; either option below checks\n"
    "                      the rows in order instead, one at a time:\n"
    "  --row-pause-ms MS   pause after each row (default 500)\n"
    "  --sweep-pause-ms MS pause after each sweep (default 5000)\n"
    "  --stall-seconds S   a stream silent this long ends its recording with \"下载失败\"\n"
    "                      (default 60)\n";

int takeMonitorOption(const std::vector<std::string>& args, std::size_t& i, MonitorOptions& options,
                      std::ostream& err, const char* command)
{
    const std::string& arg = args[i];
    const bool known = arg == "--sweeps" || arg == "--row-pause-ms" || arg == "--sweep-pause-ms"
        || arg == "--stall-seconds";
    if (!known)
        return 0;
    long long value = 0;
    if (i + 1 >= args.size() || !parseNumber(args[i + 1], value)) {
        err << command << ": " << arg << " needs a whole number\n";
        return 2;
    }
    // Skips the value: "--row-pause-ms 250" sets rowPause to 250 ms and scheduled to false, leaves
    // i on "250" and returns 1.
    ++i;
    if (arg == "--sweeps")
        options.maxSweeps = static_cast<int>(value);
    else if (arg == "--row-pause-ms")
        options.rowPause = std::chrono::milliseconds(value), options.scheduled = false;
    else if (arg == "--sweep-pause-ms")
        options.sweepPause = std::chrono::milliseconds(value), options.scheduled = false;
    else
        options.stallTimeout = std::chrono::seconds(value);
    return 1;
}

} // namespace qingtong::cli
