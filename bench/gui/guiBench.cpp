// bench_gui: how long the interface thread of the desktop window is busy with a list of many
// users, next to a plain Qt list fed the same changes.
//
//   bench_gui [ROWS] [--skip-peer]
//
// BENCH_GUI_WHO=1 in the environment names each event that becomes the longest so far.
//
// For each of two windows, in one run:
//   qingtong   the real MainWindow over a MonitorList (start-up load on its own thread,
//              changes batched by MonitorListModel)
//   peer       a QTreeView over a QStandardItemModel, each table change posted to the GUI
//              thread as its own queued call and applied with QStandardItem::setText (the
//              straightforward way to show a table that worker threads change)
// the phases are
//   load       userList.txt with ROWS users read by startupLoad on a thread of its own,
//              until every row is shown
//   sweep      a worker thread marks every row live and recording (seven cells each, one
//              update per row, as the monitor does when a recording starts) as fast as it
//              can, until the window shows the last one
//   sizes      a worker thread changes the file size cell of every row, as fast as it can
//   backlog    the GUI thread is held up (as by a slow dialog) while a worker thread changes
//              every row; then the queued changes are applied: measured from the release
//   scroll     the list scrolled from top to bottom a page at a time, each page painted
// and for each phase the longest stretch the GUI thread was busy: the longest single event
// (QApplication::notify, outermost) and the longest gap between two ticks of a 1 ms timer.
// The window's own extras (sorting, the filter) are timed after that, for qingtong only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "gui/MainWindow.h"
#include "monitor/MonitorController.h"
#include "face/RowText.h"
#include "platform/codePage.h"
#include "platform/files.h"

namespace {

using namespace qingtong;
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: unlike the wall clock, it does not grow while other
// programs on a busy machine have the processor.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Times every outermost event delivery, by the wall clock and by the GUI thread's CPU time.
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        // The receiver may be gone after the event (a deferred delete), so its name is taken now.
        const char* const receiverClass = receiver->metaObject()->className();
        const int type = int(event->type());
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const bool r = QApplication::notify(receiver, event);
        const auto took = Clock::now() - start;
        const double cpu = threadCpuMs() - cpuStart;
        if (cpu > m_longestCpu && qEnvironmentVariableIsSet("BENCH_GUI_WHO"))
            std::fprintf(stderr, "  %.1f ms CPU: event %d to %s\n", cpu, type, receiverClass);
        m_longestCpu = std::max(m_longestCpu, cpu);
        --m_depth;
        if (took > m_longest)
            m_longest = took;
        return r;
    }

    void resetLongest()
    {
        m_longest = {};
        m_longestCpu = 0;
    }
    double longestMs() const { return std::chrono::duration<double, std::milli>(m_longest).count(); }
    double longestCpuMs() const { return m_longestCpu; }

private:
    int m_depth = 0;
    Clock::duration m_longest{};
    double m_longestCpu = 0;
};

// The longest gap between two ticks of a 1 ms timer: how long input would have waited.
class GapMeter : public QObject {
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            if (m_last != Clock::time_point{} && now - m_last > m_longest)
                m_longest = now - m_last;
            m_last = now;
        });
    }
    void start()
    {
        m_longest = {};
        m_last = Clock::now();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const auto now = Clock::now();
        if (now - m_last > m_longest)
            m_longest = now - m_last;
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

private:
    QTimer m_timer;
    Clock::time_point m_last{};
    Clock::duration m_longest{};
};

struct PhaseResult {
    double wallMs = 0;
    double longestEventMs = 0;     // wall clock
    double longestEventCpuMs = 0;  // CPU time of the GUI thread
    double longestGapMs = 0;
};

BenchApp* benchApp() { return static_cast<BenchApp*>(QCoreApplication::instance()); }

// Runs the event loop until done() holds (checked every few ms) and measures the stretch.
// Events already queued are handled first, outside the measure, unless they belong to it.
PhaseResult measure(const std::function<void()>& begin, const std::function<bool()>& done, bool settleFirst = true)
{
    GapMeter gaps;
    if (settleFirst)
        QCoreApplication::processEvents();
    benchApp()->resetLongest();
    gaps.start();
    const auto start = Clock::now();
    begin();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // What is still queued belongs to the phase too.
    QCoreApplication::processEvents();
    PhaseResult result;
    result.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.longestGapMs = gaps.stopMs();
    result.longestEventMs = benchApp()->longestMs();
    result.longestEventCpuMs = benchApp()->longestCpuMs();
    return result;
}

Text gbk(const std::string& utf8) { return utf8ToAnsi(utf8); }

std::string nickname(int i)
{
    static const char* const kNames[] = {"青桐小站", "夜猫子电台", "山城老火锅", "阿蓝的日常", "北方的狼",
                                         "小鹿乱撞", "今天也要加油鸭", "Coffee_Time"};
    return std::string(kNames[i % 8]) + std::to_string(i);
}

Text listFile(int rows)
{
    Text text;
    for (int i = 0; i < rows; ++i)
        text += gbk(nickname(i)) + "--dy" + std::to_string(100000 + i) + "--" + std::to_string(3456789012LL + i)
            + "\r\n";
    return text;
}

// The fields a recording start writes (the monitor does them in one update).
void markRecording(MonitorRecord& row, int i, const std::string& folder)
{
    row.live = LiveState::Live;
    row.room = "73123456789" + std::to_string(10000000 + i);
    row.stream = "http://127.0.0.1:9/stage/stream-" + std::to_string(i) + ".flv";
    row.recording = RecordState::Downloading;
    row.size = SizeState::Pending;
    row.recordingId = static_cast<std::uint32_t>(i + 1);
    row.filePath = folder + "/" + std::to_string(i) + "_202405011200.flv";
}

void sweepRecording(MonitorList& list, const std::string& folder)
{
    const std::vector<RowId> ids = list.ids();
    for (size_t i = 0; i < ids.size(); ++i)
        list.updateById(ids[i], [&](MonitorRecord& row) { markRecording(row, static_cast<int>(i), folder); });
}

void setSize(MonitorList& list, RowId id, std::uint64_t bytes)
{
    list.updateById(id, [bytes](MonitorRecord& row) {
        row.size = SizeState::Measured;
        row.bytes = bytes;
    });
}

// The size of row i in the sizes sweep.
std::uint64_t sweptSize(size_t i)
{
    return (100 + i % 900) * 1024 * 1024 + (i % 10) * 1024 * 1024 / 10 + 1;
}

void sweepSizes(MonitorList& list)
{
    const std::vector<RowId> ids = list.ids();
    for (size_t i = 0; i < ids.size(); ++i)
        setSize(list, ids[i], sweptSize(i));
}

// A window under test: what the phases need of it.
struct Subject {
    QWidget* window = nullptr;
    QTreeView* view = nullptr;
    std::function<int()> shownRows;
    std::function<QString(int row, int column)> shownText;
};

void printRow(const char* who, const char* phase, const PhaseResult& r)
{
    std::printf("%-9s %-7s wall %8.1f ms   longest event %6.1f ms (CPU %6.1f ms)   longest gap %6.1f ms\n", who,
                phase, r.wallMs, r.longestEventMs, r.longestEventCpuMs, r.longestGapMs);
    std::fflush(stdout);
}

struct Run {
    PhaseResult load, sweep, sizes, backlog, scroll;
};

Run runPhases(const char* who, AppContext& context, Subject& s, const std::function<void()>& startLoad, int rows)
{
    Run run;
    const QString lastNick = QString::fromStdString(nickname(rows - 1));
    run.load = measure(startLoad, [&] { return s.shownRows() == rows && s.shownText(rows - 1, CellNickname) == lastNick; });
    printRow(who, "load", run.load);

    std::thread worker;
    const std::string folder = ansiToUtf8(context.runDirectory) + "/Download";
    const QString lastPath = QString::fromStdString(folder) + "/" + QString::number(rows - 1) + "_202405011200.flv";
    run.sweep = measure([&] { worker = std::thread([&] { sweepRecording(context.list, folder); }); },
                        [&] { return s.shownText(rows - 1, CellFilePath) == lastPath; });
    worker.join();
    printRow(who, "sweep", run.sweep);

    const QString lastSize =
        QString::fromStdString(sizeText(SizeState::Measured, sweptSize(static_cast<size_t>(rows - 1))));
    run.sizes = measure([&] { worker = std::thread([&] { sweepSizes(context.list); }); },
                        [&] { return s.shownText(rows - 1, CellFileSize) == lastSize; });
    worker.join();
    printRow(who, "sizes", run.sizes);

    // The worker runs while the GUI thread waits for it, so every change is queued at once.
    const QString lastState = QString::fromUtf8("下载完成");
    worker = std::thread([&] {
        const std::vector<RowId> ids = context.list.ids();
        for (RowId id : ids)
            context.list.updateById(id, [](MonitorRecord& row) {
                row.recording = RecordState::Done;
                row.recordingId = 0;
                row.live = LiveState::NotLive;
            });
    });
    worker.join();
    run.backlog = measure([] {}, [&] { return s.shownText(rows - 1, CellDownload) == lastState; }, false);
    printRow(who, "backlog", run.backlog);

    QScrollBar* bar = s.view->verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    double longestPage = 0;
    double longestPageCpu = 0;
    run.scroll = measure(
        [&] {
            while (bar->value() < bar->maximum()) {
                QElapsedTimer page;
                page.start();
                const double cpu = threadCpuMs();
                bar->setValue(bar->value() + bar->pageStep());
                s.view->viewport()->repaint();
                longestPage = std::max(longestPage, page.nsecsElapsed() / 1e6);
                longestPageCpu = std::max(longestPageCpu, threadCpuMs() - cpu);
                QCoreApplication::processEvents();
            }
        },
        [] { return true; });
    run.scroll.longestEventMs = std::max(run.scroll.longestEventMs, longestPage);
    run.scroll.longestEventCpuMs = std::max(run.scroll.longestEventCpuMs, longestPageCpu);
    printRow(who, "scroll", run.scroll);
    return run;
}

// A run directory with userList.txt of `rows` users, and a context on it.
struct RunDirectory {
    explicit RunDirectory(int rows)
    {
        context.runDirectory = gbk(dir.path().toStdString());
        writeTextFile(context.runDirectory + "/userList.txt", listFile(rows));
    }
    QTemporaryDir dir;
    AppContext context;
};

Run benchQingtong(int rows)
{
    RunDirectory runDirectory(rows);
    AppContext& context = runDirectory.context;
    MonitorController controller(context);
    auto window = std::make_unique<MainWindow>(context, controller);
    window->show();
    QCoreApplication::processEvents();

    Subject s;
    s.window = window.get();
    s.view = window->listView();
    QAbstractItemModel* shown = s.view->model();
    s.shownRows = [shown] { return shown->rowCount(); };
    s.shownText = [shown](int row, int column) { return shown->index(row, column).data().toString(); };
    Run run = runPhases("qingtong", context, s, [&] { window->start(); }, rows);

    // Sorting by a column and filtering, each one GUI-thread operation.
    QElapsedTimer t;
    for (int column : {CellFileSize, CellUserId, CellNickname}) {
        t.start();
        const double cpu = threadCpuMs();
        s.view->sortByColumn(column, Qt::DescendingOrder);
        QCoreApplication::processEvents();
        std::printf("qingtong  sort by column %d: %.1f ms (CPU %.1f ms)\n", column, t.nsecsElapsed() / 1e6,
                    threadCpuMs() - cpu);
    }
    // With the list sorted by file size, a further sweep of sizes moves rows around.
    const std::uint64_t largest = 1536ull * 1024 * 1024;
    const QString lastSize = QString::fromStdString(sizeText(SizeState::Measured, largest));
    s.view->sortByColumn(CellFileSize, Qt::DescendingOrder);
    std::thread worker;
    PhaseResult sorted = measure(
        [&] {
            worker = std::thread([&] {
                const std::vector<RowId> ids = context.list.ids();
                for (size_t i = 0; i < ids.size(); ++i)
                    setSize(context.list, ids[i], i + 1 == ids.size() ? largest : (i % 1000) * 1024);
            });
        },
        [&] {
            const QModelIndexList found =
                shown->match(shown->index(0, CellFileSize), Qt::DisplayRole, lastSize, 1, Qt::MatchExactly);
            return !found.isEmpty();
        });
    worker.join();
    printRow("qingtong", "sorted", sorted);

    if (auto* filter = window->findChild<QLineEdit*>(QStringLiteral("filterEdit"))) {
        double longest = 0;
        double longestCpu = 0;
        for (const QString& typed : {QStringLiteral("3"), QStringLiteral("34"), QStringLiteral("345"),
                                     QStringLiteral("3456"), QStringLiteral("3456789"), QString()}) {
            t.start();
            const double cpu = threadCpuMs();
            filter->setText(typed);
            QCoreApplication::processEvents();
            longest = std::max(longest, t.nsecsElapsed() / 1e6);
            longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
        }
        std::printf("qingtong  filter, longest keystroke: %.1f ms (CPU %.1f ms)\n", longest, longestCpu);
    }
    window->close();
    window.reset();
    return run;
}

// The straightforward list: every change a queued call of its own.
Run benchPeer(int rows)
{
    RunDirectory runDirectory(rows);
    AppContext& context = runDirectory.context;

    QTreeView view;
    QStandardItemModel model(0, kVisibleCellCount);
    view.setModel(&model);
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.resize(1186, 592);
    view.show();
    QCoreApplication::processEvents();

    const int token = context.list.subscribe([&model](const MonitorList::Change& change) {
        QMetaObject::invokeMethod(
            &model,
            [&model, change] {
                switch (change.kind) {
                case MonitorList::ChangeKind::RowInserted: {
                    QList<QStandardItem*> items;
                    for (int c = 0; c < kVisibleCellCount; ++c)
                        items << new QStandardItem;
                    model.insertRow(change.row, items);
                    break;
                }
                case MonitorList::ChangeKind::RowRemoved:
                    model.removeRow(change.row);
                    break;
                case MonitorList::ChangeKind::RowChanged:
                    for (int c = 0; c < kVisibleCellCount; ++c) {
                        if ((fieldsOfCell(c) & change.fields) == 0)
                            continue;
                        if (QStandardItem* item = model.item(change.row, c))
                            item->setText(QString::fromStdString(cellText(change.record, change.row, c)));
                    }
                    break;
                }
            },
            Qt::QueuedConnection);
    });

    Subject s;
    s.window = &view;
    s.view = &view;
    s.shownRows = [&model] { return model.rowCount(); };
    s.shownText = [&model](int row, int column) { return model.index(row, column).data().toString(); };
    std::thread loader;
    Run run = runPhases("peer", context, s, [&] { loader = std::thread([&] { startupLoad(context); }); }, rows);
    loader.join();
    context.list.unsubscribe(token);
    QCoreApplication::processEvents();
    return run;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    int rows = 10000;
    bool peer = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip-peer")
            peer = false;
        else
            rows = std::max(1, std::atoi(argv[i]));
    }
    std::printf("%d rows, QT_QPA_PLATFORM=%s\n", rows, qgetenv("QT_QPA_PLATFORM").constData());
    const Run ours = benchQingtong(rows);
    if (!peer)
        return 0;
    const Run theirs = benchPeer(rows);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nratio qingtong / peer (longest gap; wall)\n");
    const std::pair<const char*, std::pair<PhaseResult, PhaseResult>> phases[] = {
        {"load", {ours.load, theirs.load}},
        {"sweep", {ours.sweep, theirs.sweep}},
        {"sizes", {ours.sizes, theirs.sizes}},
        {"backlog", {ours.backlog, theirs.backlog}},
        {"scroll", {ours.scroll, theirs.scroll}},
    };
    for (const auto& [name, pair] : phases)
        std::printf("  %-7s %6.2f   %6.2f\n", name, ratio(pair.first.longestGapMs, pair.second.longestGapMs),
                    ratio(pair.first.wallMs, pair.second.wallMs));
    return 0;
}
