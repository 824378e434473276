// qingtong-cli user: a user's own settings, which override Config.ini for that user.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/UserSettings.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "danmaku/RecordingComments.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "user SERIAL [--danmaku on|off|default]";

std::string switchText(std::optional<bool> on)
{
    return on ? (*on ? "on" : "off") : "default (Config.ini)";
}

int runUser(Env& env, const std::vector<std::string>& args)
{
    if (args.empty())
        return usageError(env.err, kUsage, "user needs a serial number");
    const std::string& serial = args[0];
    const bool number = !serial.empty() && serial.size() <= 9 && serial.front() != '0'
        && serial.find_first_not_of("0123456789") == std::string::npos;
    const std::optional<MonitorRecord> record = env.context.list.recordById(env.context.list.idOf(number ? std::stoi(serial) - 1 : -1));
    if (!record)
        return usageError(env.err, kUsage, "no row with serial number " + terminalText(serial));
    if (record->userId.empty())
        return usageError(env.err, kUsage, "row " + serial + " has no user id");

    std::optional<std::optional<bool>> danmaku;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--danmaku" && i + 1 < args.size()) {
            std::optional<bool> on;
            if (!parseUserSwitch(args[++i], on))
                return usageError(env.err, kUsage, "--danmaku takes on, off or default, not " + terminalText(args[i]));
            danmaku = on;
        } else {
            return usageError(env.err, kUsage, "unknown option " + terminalText(args[i]));
        }
    }
    const Text& runDirectory = env.context.runDirectory;
    if (danmaku && !danmaku::setUserComments(runDirectory, record->userId, *danmaku)) {
        env.err << "qingtong-cli: " << kUserSettingsFileName << " could not be written\n";
        return 1;
    }
    env.out << terminalUtf8(record->nickname) << " (" << record->userId << ")\n"
            << "  danmaku: " << switchText(danmaku::userComments(runDirectory, record->userId)) << "\n";
    return 0;
}

} // namespace

QINGTONG_CLI_COMMAND(user, kUsage, runUser)

} // namespace qingtong::cli
