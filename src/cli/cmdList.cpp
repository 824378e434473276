// qingtong-cli list: the table as the main window's list shows it.

#include <ostream>
#include <string>
#include <vector>

#include "app/Persistence.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "face/RowText.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "list [--tsv]";

int runList(Env& env, const std::vector<std::string>& args)
{
    bool tsv = false;
    for (const std::string& arg : args) {
        if (arg == "--tsv")
            tsv = true;
        else
            return usageError(env.err, kUsage, "unknown argument " + arg);
    }
    // A list file that is no list shows as an empty table; say so instead.
    const ListLoadReport loaded = listLoadReport(env.context);
    if (!loaded.problem.empty()) {
        env.err << "qingtong-cli: " << terminalText(listPath(env.context.runDirectory)) << " can not be listed: "
                << loaded.problem << "; it is left as it is\n";
        return 1;
    }
    if (loaded.rejectedLines > 0)
        env.err << "qingtong-cli: " << loaded.rejectedLines << (loaded.rejectedLines == 1 ? " line of " : " lines of ")
                << terminalText(listPath(env.context.runDirectory))
                << (loaded.rejectedLines == 1 ? " is not a user and is" : " are not users and are")
                << " left out (see qingtong.log)\n";
    const std::vector<MonitorRecord> records = env.context.list.snapshot();
    std::vector<RowCells> rows;
    rows.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        rows.push_back(cellTexts(records[i], static_cast<int>(i)));

    if (tsv) {
        // Cells 0 to 10, the download identity, then the comment count (added later, so it
        // comes last) of every row; tabs and line breaks inside a cell show as spaces.
        std::vector<int> order;
        for (int c = 0; c < kCellCount; ++c) {
            if (c != CellComments)
                order.push_back(c);
        }
        order.push_back(CellComments);
        for (const RowCells& row : rows) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i)
                    env.out << '\t';
                env.out << terminalUtf8(row[static_cast<std::size_t>(order[i])]);
            }
            env.out << '\n';
        }
        return 0;
    }

    // Cells 0 to 3 always show; a run-state column shows only when some row has text in it.
    std::vector<int> columns;
    for (int c = 0; c < kVisibleCellCount; ++c) {
        bool used = c <= CellUserId;
        for (const RowCells& row : rows)
            used = used || !row[static_cast<std::size_t>(c)].empty();
        if (used)
            columns.push_back(c);
    }
    std::vector<std::vector<std::string>> cells(rows.size());
    std::vector<std::size_t> widths;
    for (const int c : columns)
        widths.push_back(displayWidth(std::string(columnHeader(c))));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            cells[r].push_back(terminalUtf8(rows[r][static_cast<std::size_t>(columns[k])]));
            widths[k] = std::max(widths[k], displayWidth(cells[r].back()));
        }
    }
    auto printLine = [&](const std::vector<std::string>& line) {
        std::string text;
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (k)
                text += "  ";
            text += k + 1 < line.size() ? padToWidth(line[k], widths[k]) : line[k];
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        env.out << text << '\n';
    };
    std::vector<std::string> header;
    for (const int c : columns)
        header.push_back(std::string(columnHeader(c)));
    printLine(header);
    for (const auto& line : cells)
        printLine(line);
    return 0;
}

} // namespace

QINGTONG_CLI_READ_ONLY_COMMAND(list, kUsage, runList)

} // namespace qingtong::cli
