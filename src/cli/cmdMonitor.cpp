// qingtong-cli monitor: runs the monitor loop and the recordings in the terminal and shows
// every change of the table as one line.

#include <functional>
#include <optional>
#include <ctime>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "cli/Cli.h"
#include "cli/MonitorRun.h"
#include "monitor/RecordingProgress.h"
#include "cli/Terminal.h"
#include "monitor/MonitorController.h"
#include "notify/Notifier.h"
#include "platform/localTime.h"
#include "platform/stopEvents.h"

namespace qingtong::cli {

namespace {

const std::string kHelp = std::string(
    "usage: qingtong-cli [--dir DIR] monitor [options]\n"
    "Watches every user of the list, records each live stream into the download folder and\n"
    "prints one line per change of the table. Ctrl-C, SIGTERM or SIGHUP stops monitoring and every\n"
    "recording (\"下载终止\"), saves the list and exits.\n"
    "options:\n"
    "  --sweeps N          end after N sweeps over the list, then wait for the running\n"
    "                      recordings to end by themselves (default: until stopped)\n")
    + kMonitorOptionsHelp + "  -h, --help          this text\n";

// Column headers of the visible run-state cells, in UTF-8 for the terminal.
const char* cellHeader(int cell)
{
    switch (cell) {
    case CellLiveState: return "直播状态";
    case CellRoom: return "直播房间";
    case CellStream: return "直播源";
    case CellDownload: return "下载状态";
    case CellFileSize: return "文件尺寸";
    case CellThread: return "下载线程";
    case CellFilePath: return "文件路径";
    default: return nullptr;
    }
}

std::string localTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localCalendarTime(now, tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

// Prints the changes of the table. Called on whichever thread changed the table.
class ChangePrinter {
public:
    ChangePrinter(MonitorList& list, std::ostream& out) : m_list(list), m_out(out) {}

    void onChange(const MonitorList::Change& change)
    {
        if (change.kind != MonitorList::ChangeKind::CellChanged)
            return;
        const char* header = cellHeader(change.cell);
        if (!header)
            return;
        const Text serial = m_list.cellById(change.id, CellSerial).value_or(Text());
        const Text nickname = m_list.cellById(change.id, CellNickname).value_or(Text());
        std::lock_guard lock(m_mutex);
        Text& last = m_last[{change.id, change.cell}];
        if (last == change.text)
            return;
        last = change.text;
        m_out << localTimeNow() << " [" << terminalText(serial) << "] " << terminalText(nickname) << " " << header
              << ": " << terminalText(change.text);
        // The size line also carries the recording's figures.
        if (change.cell == CellFileSize && m_figures) {
            if (const std::optional<flv::StageFigures> figures = m_figures(change.id))
                m_out << "  (" << terminalText(recordingFiguresText(*figures)) << ")";
        }
        m_out << '\n' << std::flush;
    }

    // Where the figures of a row's recording come from; empty: none shown.
    void setFigures(std::function<std::optional<flv::StageFigures>(RowId)> figures)
    {
        std::lock_guard lock(m_mutex);
        m_figures = std::move(figures);
    }

    void printStatus(const Text& text)
    {
        std::lock_guard lock(m_mutex);
        m_out << localTimeNow() << " " << terminalText(text) << '\n' << std::flush;
    }

private:
    MonitorList& m_list;
    std::ostream& m_out;
    std::mutex m_mutex;
    std::map<std::pair<RowId, int>, Text> m_last;
    std::function<std::optional<flv::StageFigures>(RowId)> m_figures;
};

class PrintingStatus : public StatusSink {
public:
    explicit PrintingStatus(ChangePrinter& printer) : m_printer(printer) {}
    void setStatus(const Text& text) override { m_printer.printStatus(text); }

private:
    ChangePrinter& m_printer;
};

int runMonitor(Env& env, const std::vector<std::string>& args)
{
    MonitorOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            env.out << kHelp;
            return 0;
        }
        const int taken = takeMonitorOption(args, i, options, env.err, "monitor");
        if (taken == 2)
            return 2;
        if (taken == 0) {
            env.err << "monitor: unknown option " << arg << "\n" << kHelp;
            return 2;
        }
    }


    AppContext& context = env.context;
    ChangePrinter printer(context.list, env.out);
    PrintingStatus statusSink(printer);
    StatusSink* previousStatus = context.status;
    context.status = &statusSink;
    const int token = context.list.subscribe([&printer](const MonitorList::Change& change) { printer.onChange(change); });
    auto notifier = std::make_shared<Notifier>(context.notify);
    options.events = notifier;

    int exitCode = 0;
    {
        MonitorController controller(context, options);
        printer.setFigures([&controller](RowId id) { return controller.recordingFigures(id); });
        const StartResult started = controller.startMonitoring();
        if (started == StartResult::Started) {
            // Signals are taken only once the monitor runs: one that came earlier stays
            // pending until then, so it stops this run instead of being spent on none.
            StopListener stopper([&controller](int) { controller.stopMonitoring(); });
            controller.waitUntilIdle();
            controller.shutdown();
        } else {
            exitCode = 1;
        }
        controller.shutdown();
        printer.setFigures({});
    }

    notifier->shutdown(kNotifyGrace);
    context.list.unsubscribe(token);
    context.status = previousStatus;
    // Writes only what this run changed (nothing, unless a save failed on the way), into the
    // list as another run of the program may have changed it meanwhile.
    saveMonitorList(context);
    // The signals stay blocked: a second Ctrl-C while the program ends changes nothing.
    return exitCode;
}

} // namespace

QINGTONG_CLI_COMMAND_TAKING_SIGNALS(monitor,
                     "monitor [--sweeps N] [--row-pause-ms MS] [--sweep-pause-ms MS] [--stall-seconds S]",
                     runMonitor)

} // namespace qingtong::cli
