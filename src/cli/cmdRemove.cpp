// qingtong-cli remove: deletes rows by their serial number, renumbers and saves the list.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "commands/Commands.h"
#include "platform/textRoutines.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "remove SERIAL...";

int runRemove(Env& env, const std::vector<std::string>& args)
{
    if (args.empty())
        return usageError(env.err, kUsage, "remove needs at least one serial number");
    MonitorList& list = env.context.list;
    // Every serial must name a row before anything is deleted.
    std::vector<RowId> doomed;
    for (const std::string& serial : args) {
        // The serial number is the row's position.
        const bool number = !serial.empty() && serial.size() <= 9 && serial.front() != '0'
            && serial.find_first_not_of("0123456789") == std::string::npos;
        const int row = number ? std::stoi(serial) - 1 : -1;
        const RowId id = list.idOf(row);
        if (id == 0)
            return usageError(env.err, kUsage, "no row with serial number " + terminalText(serial));
        if (std::find(doomed.begin(), doomed.end(), id) == doomed.end())
            doomed.push_back(id);
    }
    const CommandStatus status = Commands(env.context).deleteRows(doomed);
    if (!status.ok()) {
        env.err << "qingtong-cli: " << status.reason << '\n';
        return 1;
    }
    env.out << "removed " << doomed.size() << (doomed.size() == 1 ? " row" : " rows") << ", "
            << list.rowCount() << " left\n";
    return 0;
}

} // namespace

QINGTONG_CLI_COMMAND(remove, kUsage, runRemove)

} // namespace qingtong::cli
