// qingtong-cli user: a user's own settings in userSettings.ini beside the list, which override
// Config.ini for that user: when it is checked (watch hours), how long its broadcasts are
// recorded at most, and whether its live comments are recorded.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/UserSchedule.h"
#include "app/UserSettings.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "danmaku/RecordingComments.h"
#include "platform/codePage.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "user SERIAL [--hours FROM-TO|all] [--max-minutes N] [--danmaku on|off|default]";

// Turns a per-user switch into text: set on, set off, or unset so that Config.ini decides.
std::string switchText(std::optional<bool> on)
{
    return on ? (*on ? "on" : "off") : "default (Config.ini)";
}

int runUser(Env& env, const std::vector<std::string>& args)
{
    if (args.empty())
        return usageError(env.err, kUsage, "user needs the serial number of a row");
    const std::string& serial = args.front();
    // The serial number is the row's position.
    const bool number = !serial.empty() && serial.size() <= 9 && serial.front() != '0'
        && serial.find_first_not_of("0123456789") == std::string::npos;
    // A serial that fails the check above (empty, more than nine digits, a leading zero or any
    // non-digit) is looked up at -1 without being parsed; nine digits at most keep std::stoi
    // inside int. Serial "3" asks for index 2.
    const std::optional<MonitorRecord> row = env.context.list.recordAt(number ? std::stoi(serial) - 1 : -1);
    if (!row)
        return usageError(env.err, kUsage, "no row with serial number " + terminalText(serial));
    // The user id is the key for the per-user files written below, so a row without one can take
    // no settings.
    if (row->userId.empty())
        return usageError(env.err, kUsage, "row " + serial + " has no user id");

    UserScheduleChange change;
    // Doubly optional: an empty outer value means --danmaku was not given, and an empty inner
    // value means "default" was given and is passed on as such to setUserComments.
    std::optional<std::optional<bool>> danmaku;
    // Options come as flag and value pairs after the serial; a repeated flag overrides the earlier
    // one.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg != "--hours" && arg != "--max-minutes" && arg != "--danmaku")
            return usageError(env.err, kUsage, "unknown argument " + terminalText(arg));
        if (i + 1 >= args.size())
            return usageError(env.err, kUsage, arg + " needs a value");
        // i is moved onto the value here, so the loop's own ++i lands on the next flag.
        const std::string& value = args[++i];
        if (arg == "--danmaku") {
            std::optional<bool> on;
            if (!parseUserSwitch(value, on))
                return usageError(env.err, kUsage, "--danmaku takes on, off or default, not " + terminalText(value));
            danmaku = on;
        } else {
            (arg == "--hours" ? change.hours : change.maxMinutes) = value;
        }
    }

    const Text& runDirectory = env.context.runDirectory;
    // The schedule and settings calls take the id in the ANSI code page, while the comment calls
    // below take the row's UTF-8 id.
    const Text userId = utf8ToAnsi(row->userId);
    UserSettings settings;
    // The schedule is touched only when --hours or --max-minutes came; checking their text is left
    // to changeUserSchedule, whose message is printed when it refuses.
    if (change.hours || change.maxMinutes) {
        const UserScheduleResult result = changeUserSchedule(runDirectory, userId, change);
        if (!result.ok) {
            env.err << "qingtong-cli: user " << serial << ": " << terminalUtf8(result.message) << '\n';
            return 1;
        }
    }
    if (danmaku && !danmaku::setUserComments(runDirectory, row->userId, *danmaku)) {
        env.err << "qingtong-cli: " << kUserSettingsFileName << " could not be written\n";
        return 1;
    }
    // Settings are read back after writing, so the output shows what the files now hold, also when
    // no option was given.
    settings = userSettingsOf(runDirectory, userId);
    const std::string text = userScheduleText(settings);
    // An empty schedule text is shown as the phrase for checking all day with no recording limit.
    env.out << "[" << serial << "] " << terminalUtf8(row->nickname) << ": "
            << terminalUtf8(text.empty() ? "全天检查，录制不限时长" : text) << '\n'
            << "  danmaku: " << switchText(danmaku::userComments(runDirectory, row->userId)) << '\n';
    return 0;
}

} // namespace

QINGTONG_CLI_COMMAND(user, kUsage, runUser)

} // namespace qingtong::cli
