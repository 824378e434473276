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
#include "cli/Terminal.h"
#include "commands/Commands.h"
#include "danmaku/RecordingComments.h"
#include "face/RowText.h"
#include "monitor/AfterRecording.h"
#include "monitor/RecordingProgress.h"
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
    "recording (\"下载终止\"), saves the list and exits. The work after the recordings (MP4, the\n"
    "command of [post]) is waited for when monitoring ends by itself; a signal hands it over.\n"
    "options:\n"
    "  --sweeps N          end after N sweeps over the list, then wait for the running\n"
    "                      recordings to end by themselves (default: until stopped)\n")
    + kMonitorOptionsHelp + "  -h, --help          this text\n";

// The run-state cells whose changes are printed.
constexpr int kPrintedCells[] = {CellLiveState, CellRoom,   CellStream,   CellDownload,
                                 CellFileSize,  CellThread, CellFilePath, CellComments};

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
    explicit ChangePrinter(std::ostream& out) : m_out(out) {}

    void onChange(const MonitorList::Change& change)
    {
        if (change.kind != MonitorList::ChangeKind::RowChanged)
            return;
        std::lock_guard lock(m_mutex);
        for (const int cell : kPrintedCells) {
            if ((fieldsOfCell(cell) & change.fields) == 0)
                continue;
            const std::string text = cellText(change.record, change.row, cell);
            std::string& last = m_last[{change.id, cell}];
            if (last == text)
                continue;
            last = text;
            m_out << localTimeNow() << " [" << change.row + 1 << "] " << terminalUtf8(change.record.nickname) << " "
                  << columnHeader(cell) << ": " << terminalUtf8(text);
            // The size line also carries the recording's figures, as they are now.
            if (cell == CellFileSize && m_figures) {
                if (const std::optional<flv::StageFigures> figures = m_figures(change.id))
                    m_out << "  (" << figuresText(mediaFigures(*figures)) << ")";
            }
            m_out << '\n' << std::flush;
        }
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
    std::ostream& m_out;
    std::mutex m_mutex;
    std::map<std::pair<RowId, int>, std::string> m_last;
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
    options.scheduled = true;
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
    ChangePrinter printer(env.out);
    PrintingStatus statusSink(printer);
    StatusSink* previousStatus = context.status;
    context.status = &statusSink;
    const int token = context.list.subscribe([&printer](const MonitorList::Change& change) { printer.onChange(change); });
    auto notifier = std::make_shared<Notifier>(context.notify);
    options.events = notifier;
    // Live comments beside each recording, when [danmaku] (or the user's own setting) asks.
    options.observers.push_back(danmaku::recordingCommentsFactory(context));
    AfterRecording afterWork(context, notifier);
    afterWork.resumeInterrupted();
    options.observers.push_back(afterWork.observerFactory());

    int exitCode = 0;
    {
        MonitorController controller(context, options);
        printer.setFigures([&controller](RowId id) { return controller.recordingFigures(id); });
        Commands commands(context, &controller);
        if (commands.startMonitoring().ok()) {
            // Signals are taken only once the monitor runs: one that came earlier stays
            // pending until then, so it stops this run instead of being spent on none.
            StopListener stopper([&commands, &afterWork](int) {
                commands.stopMonitoring();
                afterWork.interrupt();
            });
            controller.waitUntilIdle();
            controller.shutdown();
            // The conversions and commands of the last recordings are waited for; a signal
            // hands them over instead (a conversion is done again at the next start).
            afterWork.finish(kAfterWorkWait);
        } else {
            exitCode = 1;
        }
        controller.shutdown();
        afterWork.finish(std::chrono::milliseconds(0));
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
