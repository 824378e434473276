// qingtong-cli notify: the webhook test, and the users marked "notify only".

#include <ostream>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "commands/Commands.h"
#include "notify/Notifier.h"
#include "platform/codePage.h"

namespace qingtong::cli {

namespace {

// Runs the notify command, which shows, marks and tests the notification setup. It first reads
// every argument and checks each --only mark against the list, then writes all marks together.
// --test then posts to each webhook and returns before anything is listed. Without --test the
// command prints the webhook addresses and the rows whose user is marked "notify only". Marks are
// saved before the test runs, so they stay saved even when a webhook fails.
const char* const kUsage = "notify [--test] [--only SERIAL on|off]";

const char* const kHelp =
    "usage: qingtong-cli [--dir DIR] notify [--test] [--only SERIAL on|off]\n"
    "Without options: the webhook addresses and the users marked \"notify only\".\n"
    "  --test               POSTs a test event to every webhook address ([notify] webhooks of\n"
    "                       Config.ini) once and prints each outcome; exit 1 when one failed\n"
    "  --only SERIAL on|off marks the user of that row \"notify only\" (announced when live,\n"
    "                       never recorded), or takes the mark away\n";

int runNotify(Env& env, const std::vector<std::string>& args)
{
    bool test = false;
    std::vector<std::pair<int, bool>> marks;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            env.out << kHelp;
            return 0;
        }
        if (arg == "--test") {
            test = true;
        } else if (arg == "--only") {
            // Both the serial and the state must follow --only: with args {"--only","3"}, i is 0
            // and 0 + 2 >= 2, so this is a usage error.
            if (i + 2 >= args.size())
                return usageError(env.err, kUsage, "--only needs a serial number and on or off");
            const std::string& serial = args[i + 1];
            const std::string& state = args[i + 2];
            i += 2;
            // At most nine digits keeps std::stoi within int. An empty or non-digit serial gives
            // -1, and "0" gives -1 too, so the range check below rejects them. "3" and "03" both
            // name row 2.
            const int row = serial.size() <= 9 && !serial.empty() && serial.find_first_not_of("0123456789") == std::string::npos
                ? std::stoi(serial) - 1 : -1;
            if (row < 0 || row >= env.context.list.rowCount())
                return usageError(env.err, kUsage, "no row with serial number " + serial);
            if (state != "on" && state != "off")
                return usageError(env.err, kUsage, "--only takes on or off, not " + state);
            // Marks are only collected here, so one bad argument later on leaves the file
            // unwritten.
            marks.emplace_back(row, state == "on");
        } else {
            return usageError(env.err, kUsage, "unknown argument " + arg);
        }
    }

    NotifySettings& settings = env.context.notify;
    if (!marks.empty()) {
        std::vector<std::pair<Text, bool>> users;
        // Every row must have a user id before anything is written. A row without one stops the
        // whole command with nothing stored.
        for (const auto& [row, on] : marks) {
            const std::optional<MonitorRecord> record = env.context.list.recordAt(row);
            const Text userId = record ? utf8ToAnsi(record->userId) : Text();
            if (userId.empty())
                return usageError(env.err, kUsage, "row " + std::to_string(row + 1) + " has no user id");
            users.emplace_back(userId, on);
        }
        // All marks go out in one call. A later mark for the same row overrides an earlier one
        // only if setNotifyOnly keeps the last.
        if (!Commands(env.context).setNotifyOnly(users).ok()) {
            env.err << "qingtong-cli: could not write " << kNotifyOnlyFileName << '\n';
            return 1;
        }
    }

    if (test) {
        const std::vector<Text> urls = settings.webhooks();
        if (urls.empty()) {
            env.err << "qingtong-cli: no webhook address is set ([notify] webhooks in Config.ini)\n";
            return 1;
        }
        Notifier notifier(settings);
        bool all = true;
        // The loop does not stop at a failure, so every address gets a printed outcome before the
        // exit code is decided.
        for (const auto& [url, result] : notifier.sendTest()) {
            env.out << terminalText(url) << ": ";
            if (result.delivered)
                env.out << "delivered (HTTP " << result.status << ")\n";
            else
                env.out << "failed: " << result.error << '\n';
            all = all && result.delivered;
        }
        return all ? 0 : 1;
    }

    env.out << "webhooks:";
    for (const Text& url : settings.webhooks())
        env.out << ' ' << terminalText(url);
    env.out << "\nnotify only:";
    const std::vector<MonitorRecord> rows = env.context.list.snapshot();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The user id is converted the same way as when marking, so the lookup matches the stored
        // entries.
        if (settings.notifyOnly(utf8ToAnsi(rows[i].userId)))
            env.out << " [" << i + 1 << "] " << terminalUtf8(rows[i].nickname);
    }
    env.out << '\n';
    return 0;
}

} // namespace

QINGTONG_CLI_COMMAND(notify, kUsage, runNotify)

} // namespace qingtong::cli
