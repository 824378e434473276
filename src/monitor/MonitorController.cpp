#include "monitor/MonitorController.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Persistence.h"
#include "monitor/DiskSpace.h"
#include "monitor/MonitorTexts.h"
#include "monitor/Recording.h"
#include "monitor/StreamChoice.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net/CancelScope.h"
#include "platform/net/HttpSession.h"
#include "platform/textRoutines.h"
#include "post/SettingTexts.h"
#include "service/Queries.h"

namespace qingtong {

namespace {

// One run of the monitor loop, from a start to its stop (or its last sweep).
struct MonitoringSession {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

// One running recording. Its stop flag is its own: stopping one never touches another.
struct RecordingEntry {
    RowId row = 0;
    std::uint32_t number = 0;   // the row's recordingId and the download identity
    std::atomic<bool> stop{false};
    std::atomic<bool> diskStop{false};    // stopped because the disk ran low
    std::atomic<std::uint64_t> bytes{0};  // written so far
    std::chrono::steady_clock::time_point started;
    std::time_t startedAt = 0;
    EventUser user;
    Text room;
    std::thread thread;
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
};

// What a running recording has done so far, but for the stage's figures.
RecordingFigures figuresOf(const RecordingEntry& entry, std::chrono::steady_clock::time_point now)
{
    const std::chrono::duration<double> seconds = now - entry.started;
    return {entry.row, entry.bytes.load(), entry.startedAt, seconds.count(), std::nullopt};
}

std::uint64_t fileBytes(const Text& path)
{
    const std::int64_t size = fileSize(path);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

EventUser eventUser(const MonitorRecord& row)
{
    return {utf8ToAnsi(row.nickname), utf8ToAnsi(row.account), utf8ToAnsi(row.userId)};
}

} // namespace

struct MonitorController::Impl {
    AppContext& context;
    MonitorOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;   // monitor runs ended, recordings ended, stops
    std::shared_ptr<MonitoringSession> run;   // the latest run, null before the first start
    std::vector<std::thread> threads;  // monitor threads, joined at shutdown or when ended
    std::vector<std::shared_ptr<MonitoringSession>> threadRuns;  // the run of each monitor thread
    std::map<std::uint32_t, std::shared_ptr<RecordingEntry>> recordings;
    std::vector<std::thread> finished; // recording threads that have ended, to be joined
    std::uint32_t nextNumber = 1;
    // Whether the download folder's file system is in a spell of low space (monitor thread).
    bool diskLowSpell = false;

    Impl(AppContext& c, MonitorOptions o) : context(c), options(o) {}

    // Waits `pause` or until the run is stopped; false when stopped.
    bool pauseFor(const std::shared_ptr<MonitoringSession>& r, std::chrono::milliseconds pause)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, pause, [&] { return r->stop.load(); });
        return !r->stop.load();
    }

    // Writes into a row only while the run is not stopped; the check runs under the
    // table's lock, so once a stop has been seen by the table no write of this run follows.
    bool writeRow(const std::shared_ptr<MonitoringSession>& r, RowId id, const std::function<void(MonitorRecord&)>& edit)
    {
        bool written = false;
        context.list.updateById(id, [&](MonitorRecord& row) {
            if (r->stop.load())
                return;
            edit(row);
            written = true;
        });
        return written;
    }

    // A stopped run may still be inside a service exchange when a new run starts; it writes
    // nothing and starts nothing after the stop, so only one run ever acts on the table.
    void monitorLoop(const std::shared_ptr<MonitoringSession>& r)
    {
        // A stop abandons the exchange under way within about a second.
        const net::CancelScope cancel(r->stop);
        for (int sweep = 0; !r->stop.load() && (options.maxSweeps < 0 || sweep < options.maxSweeps); ++sweep) {
            // Users that another run of the program added or removed meanwhile are taken in
            // (a look at the file when nothing changed), and a failed save is tried again.
            refreshMonitorList(context);
            stopRecordingsOfRemovedRows();
            const std::vector<RowId> ids = context.list.ids();
            for (RowId id : ids) {
                if (r->stop.load())
                    break;
                visitRow(r, id);
                if (!pauseFor(r, options.rowPause))
                    break;
            }
            const bool last = options.maxSweeps >= 0 && sweep + 1 >= options.maxSweeps;
            if (last || !pauseFor(r, options.sweepPause))
                break;
        }
        if (!r->stop.load())
            log::info("monitoring ended after its last sweep");
        std::lock_guard lock(mutex);
        r->done = true;
        changed.notify_all();
    }

    // Free bytes where new recordings go; nullopt when the file system can not be asked.
    std::optional<std::uint64_t> freeBytesForRecordings()
    {
        const Text folder = recordingFolder(context.runDirectory, context.settings.downloadFolder(), false, Text());
        if (options.freeSpace)
            return options.freeSpace(folder);
        return freeBytesAt(folder);
    }

    // True when new recordings may start. Below the free-space limit, every running recording
    // ends (its file closed cleanly) and the observers hear of it once per spell. A spell ends
    // only when a tenth of the limit more is free again, so a disk hovering at the limit does
    // not start and end a recording at every visit.
    bool roomForRecordings(const std::shared_ptr<MonitoringSession>& r)
    {
        const std::uint64_t minBytes = context.notify.minFreeMegabytes() * 1024 * 1024;
        if (minBytes == 0) {
            diskLowSpell = false;
            return true;
        }
        const std::optional<std::uint64_t> freeBytes = freeBytesForRecordings();
        if (!freeBytes)
            return true;  // unknown: a broadcast is never missed for want of a figure
        const std::uint64_t needed = diskLowSpell ? minBytes + minBytes / 10 : minBytes;
        if (*freeBytes >= needed) {
            if (diskLowSpell)
                log::info("free space {} MB again: recordings may start", *freeBytes / (1024 * 1024));
            diskLowSpell = false;
            return true;
        }
        bool stopped = false;
        {
            std::lock_guard lock(mutex);
            for (auto& [number, entry] : recordings) {
                if (!entry->stop.load()) {
                    entry->diskStop = true;
                    entry->stop = true;
                    stopped = true;
                }
            }
            if (stopped)
                changed.notify_all();
        }
        if (!diskLowSpell && !r->stop.load()) {
            diskLowSpell = true;
            log::warn("free space {} MB, below the limit of {} MB: no recording starts, running ones end",
                      *freeBytes / (1024 * 1024), minBytes / (1024 * 1024));
            if (options.events) {
                DiskEvent event;
                event.folder = recordingFolder(context.runDirectory, context.settings.downloadFolder(), false, Text());
                event.freeBytes = *freeBytes;
                event.minFreeBytes = minBytes;
                event.time = std::time(nullptr);
                options.events->diskLow(event);
            }
        }
        return false;
    }

    // A recording whose row is gone (removed by another run of the program) ends, as one
    // whose row is deleted here does.
    void stopRecordingsOfRemovedRows()
    {
        std::lock_guard lock(mutex);
        for (auto& [number, entry] : recordings) {
            if (!entry->stop.load() && context.list.indexOf(entry->row) < 0)
                entry->stop = true;
        }
    }

    void visitRow(const std::shared_ptr<MonitoringSession>& r, RowId id)
    {
        const bool haveRoom = roomForRecordings(r);
        const std::optional<MonitorRecord> record = context.list.recordById(id);
        if (!record)
            return;
        const LiveStatus status = queryLiveStatus(utf8ToAnsi(record->userId));
        if (r->stop.load())
            return;
        // A failed query reads as not live, as it always has; the service layer has logged why.
        if (!status.live) {
            writeRow(r, id, [&](MonitorRecord& row) { row.live = LiveState::NotLive; });
            return;
        }

        bool recording = false;
        std::string filePath;
        bool wasLive = false;
        EventUser user;
        if (!writeRow(r, id, [&](MonitorRecord& row) {
                recording = row.isRecording();
                filePath = row.filePath;
                wasLive = row.live == LiveState::Live;
                user = eventUser(row);
                row.live = LiveState::Live;
                row.room = ansiToUtf8(status.roomId);
            }))
            return;

        const bool notifyOnly = context.notify.notifyOnly(user.userId);
        if (!wasLive && options.events) {
            LiveEvent event;
            event.user = user;
            event.room = status.roomId;
            event.notifyOnly = notifyOnly;
            event.time = std::time(nullptr);
            options.events->wentLive(event);
        }

        if (recording) {
            // The recording measures its file itself every few seconds; a visit measures it too.
            const std::uint64_t bytes = fileBytes(utf8ToAnsi(filePath));
            writeRow(r, id, [&](MonitorRecord& row) {
                if (row.isRecording()) {
                    row.size = SizeState::Measured;
                    row.bytes = bytes;
                }
            });
            return;
        }
        if (notifyOnly) {
            writeRow(r, id, [&](MonitorRecord& row) { row.recording = RecordState::NotifyOnly; });
            return;
        }
        if (!haveRoom) {
            writeRow(r, id, [&](MonitorRecord& row) { row.recording = RecordState::DiskLow; });
            return;
        }

        const RoomInfo room = queryRoomInfo(status.roomId);
        if (r->stop.load())
            return;
        if (room.failure.failed()) {
            writeRow(r, id, [&](MonitorRecord& row) { row.roomQueryFailed = true; });
            return;
        }
        // The row shows the address actually recorded.
        Text taken;
        const RecordSettings settings =
            post::recordSettingsFor(context.settings.record(), post::userSettingsOf(context.runDirectory, user.userId));
        const Text address = chooseStreamAddress(room, settings.quality, taken,
                                                 "room " + log::text(status.roomId));
        startRecording(r, id, address, user, status.roomId);
    }

    void startRecording(const std::shared_ptr<MonitoringSession>& r, RowId id, const Text& address, const EventUser& user,
                        const Text& room)
    {
        std::shared_ptr<RecordingEntry> entry;
        {
            // Registered before the row is marked: a stop from now on reaches this recording.
            std::lock_guard lock(mutex);
            if (r->stop.load())
                return;
            entry = std::make_shared<RecordingEntry>();
            entry->row = id;
            entry->user = user;
            entry->room = room;
            entry->started = std::chrono::steady_clock::now();
            entry->startedAt = std::time(nullptr);
            entry->number = nextNumber++;
            if (nextNumber == 0)
                nextNumber = 1;
            recordings[entry->number] = entry;
        }

        // The row is marked before the thread starts, so the recording's end text always
        // comes after the marks and is never overwritten by them.
        bool marked = false;
        writeRow(r, id, [&](MonitorRecord& row) {
            if (row.isRecording())
                return;
            row.stream = ansiToUtf8(address);
            row.roomQueryFailed = false;
            row.recording = RecordState::Downloading;
            row.size = SizeState::Pending;
            row.bytes = 0;
            row.recordingId = entry->number;
            row.figures.reset();
            marked = true;
        });
        if (!marked) {
            std::lock_guard lock(mutex);
            recordings.erase(entry->number);
            return;
        }

        if (options.events) {
            // Told before the thread starts, so that it always comes before the end.
            RecordingEvent event;
            event.user = user;
            event.room = room;
            event.time = entry->startedAt;
            options.events->recordingStarted(event);
        }
        try {
            std::lock_guard lock(mutex);
            entry->thread = std::thread([this, entry] { recordingBody(entry); });
        } catch (...) {
            {
                std::lock_guard lock(mutex);
                recordings.erase(entry->number);
            }
            log::error("recording from {} could not start: no thread", log::text(address));
            context.list.updateById(id, [&](MonitorRecord& row) {
                row.recording = RecordState::ThreadFailed;
                row.recordingId = 0;
            });
            if (options.events) {
                RecordingEvent event;
                event.user = user;
                event.room = room;
                event.end = RecordState::ThreadFailed;
                event.reason = "can not start a thread";
                event.time = std::time(nullptr);
                options.events->recordingEnded(event);
            }
        }
    }

    void recordingBody(const std::shared_ptr<RecordingEntry>& entry)
    {
        RecordingSummary summary;
        RecordingParams params;
        params.identity = entry->number;
        params.stopCheck = [entry](std::uint64_t bytes) {
            entry->bytes = bytes;
            return !entry->stop.load();
        };
        params.reportInterval = options.reportInterval;
        params.download.stallTimeout = options.stallTimeout;
        params.download.strictTls = net::strictTls();
        params.startTime = entry->startedAt;
        params.summary = &summary;
        params.progress = entry->progress;
        if (const std::optional<MonitorRecord> user = context.list.recordById(entry->row)) {
            for (const RecordingObserverFactory& make : options.observers) {
                if (std::shared_ptr<RecordingObserver> observer = make ? make(*user, entry->row) : nullptr)
                    params.observers.push_back(std::move(observer));
            }
        }
        RecordState end = recordStream(context, entry->row, params);

        if (entry->diskStop.load() && end == RecordState::Stopped) {
            // The row says why it ended: not a person's stop but the disk.
            end = RecordState::DiskLow;
            context.list.updateById(entry->row, [&](MonitorRecord& row) {
                if (row.recording == RecordState::Stopped)
                    row.recording = RecordState::DiskLow;
            });
            summary.reason = "free space below the limit";
        }
        if (end != RecordState::None) {
            for (const auto& observer : params.observers)
                observer->recordingEnded(end, summary);
        }
        if (options.events && end != RecordState::None) {
            RecordingEvent event;
            event.user = entry->user;
            event.room = entry->room;
            event.filePath = summary.path;
            event.bytes = summary.bytes;
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - entry->started;
            event.seconds = summary.mediaSeconds > 0 ? summary.mediaSeconds : wall.count();
            event.end = end;
            event.reason = summary.reason;
            event.completed = summary.result == net::DownloadResult::Completed || summary.result == net::DownloadResult::Aborted;
            event.time = std::time(nullptr);
            // Told before the recording counts as ended, so whoever waits for the recordings
            // to end (the program at its exit) has every end event by then.
            options.events->recordingEnded(event);
        }

        // Every recording that ended before this one is joined here, and this one is left for
        // the next to end (or for reap()): so at most one ended thread, with its stack, is held
        // at any time, however many recordings a long run goes through. A thread only ever
        // joins threads that ended before it, so no two can wait on each other.
        std::vector<std::thread> earlier;
        {
            std::lock_guard lock(mutex);
            earlier.swap(finished);
            finished.push_back(std::move(entry->thread));
            recordings.erase(entry->number);
            changed.notify_all();
        }
        for (std::thread& t : earlier) {
            if (t.joinable())
                t.join();
        }
    }

    // Joins recording threads that have ended and monitor threads whose run is done.
    void reap()
    {
        std::vector<std::thread> toJoin;
        {
            std::lock_guard lock(mutex);
            toJoin.swap(finished);
            for (std::size_t i = 0; i < threads.size();) {
                if (threadRuns[i]->done.load()) {
                    toJoin.push_back(std::move(threads[i]));
                    threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(i));
                    threadRuns.erase(threadRuns.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }
        for (std::thread& t : toJoin) {
            if (t.joinable())
                t.join();
        }
    }

    void stopEverything()
    {
        {
            std::lock_guard lock(mutex);
            if (run)
                run->stop = true;
            for (auto& [number, entry] : recordings)
                entry->stop = true;
            changed.notify_all();
        }
        // Takes the table's lock once: a write of the monitor that was under way has ended,
        // and every later one sees the stop.
        (void)context.list.rowCount();
    }

    // Stops everything, and says so in the log when anything was running.
    void stopAndLog(const char* what)
    {
        bool monitoring = false;
        std::size_t recording = 0;
        {
            std::lock_guard lock(mutex);
            monitoring = run && !run->stop.load() && !run->done.load();
            recording = recordings.size();
        }
        stopEverything();
        if (monitoring || recording > 0)
            log::info("{}; {} recordings told to stop", what, recording);
    }

    void waitIdle()
    {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] {
                return (!run || run->done.load() || run->stop.load()) && recordings.empty();
            });
        }
        reap();
    }
};

MonitorController::MonitorController(AppContext& context, MonitorOptions options)
    : m_impl(std::make_shared<Impl>(context, options))
{
}

MonitorController::~MonitorController()
{
    shutdown();
}

StartResult MonitorController::startMonitoring()
{
    Impl& d = *m_impl;
    d.reap();
    if (d.context.list.rowCount() == 0) {
        d.context.setStatus(monitortext::kStatusEmptyList);
        return StartResult::EmptyList;
    }
    {
        std::lock_guard lock(d.mutex);
        if (d.run && !d.run->stop.load() && !d.run->done.load())
            return StartResult::AlreadyRunning;
        auto fresh = std::make_shared<MonitoringSession>();
        try {
            // The thread shares the state: if it is still inside an exchange when we go away,
            // it finishes that on its own and ends without touching the table.
            d.threads.emplace_back([self = m_impl, fresh] { self->monitorLoop(fresh); });
        } catch (...) {
            log::error("monitoring could not start: no thread");
            d.context.setStatus(monitortext::kStatusStartFailed);
            return StartResult::Failed;
        }
        d.threadRuns.push_back(fresh);
        d.run = fresh;
    }
    log::info("monitoring started: {} rows", d.context.list.rowCount());
    d.context.setStatus(monitortext::kStatusMonitoring);
    return StartResult::Started;
}

void MonitorController::stopMonitoring()
{
    m_impl->stopAndLog("monitoring stopped");
    m_impl->context.setStatus(monitortext::kStatusStopped);
}

bool MonitorController::isMonitoring() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->run && !m_impl->run->stop.load() && !m_impl->run->done.load();
}

StopDownloadResult MonitorController::stopDownload(RowId id)
{
    Impl& d = *m_impl;
    const std::optional<MonitorRecord> record = d.context.list.recordById(id);
    if (!record || !record->isRecording())
        return StopDownloadResult::NotRecording;
    std::lock_guard lock(d.mutex);
    bool found = false;
    for (auto& [number, entry] : d.recordings) {
        if (entry->row == id) {
            entry->stop = true;
            found = true;
        }
    }
    if (found)
        d.changed.notify_all();
    return found ? StopDownloadResult::Requested : StopDownloadResult::NotRecording;
}

bool MonitorController::deleteRow(RowId id)
{
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        for (auto& [number, entry] : d.recordings) {
            if (entry->row == id)
                entry->stop = true;
        }
    }
    if (!d.context.list.deleteRowById(id))
        return false;
    saveMonitorList(d.context);
    return true;
}

std::string MonitorController::streamAddress(RowId id) const
{
    const std::optional<MonitorRecord> record = m_impl->context.list.recordById(id);
    return record ? record->stream : std::string();
}

Text MonitorController::locateFilePath(RowId id) const
{
    const std::optional<MonitorRecord> record = m_impl->context.list.recordById(id);
    const Text path = record ? utf8ToAnsi(record->filePath) : Text();
    if (path.empty())
        return {};
    if (!pathExists(path))
        return {};
    return path;
}

std::optional<flv::StageFigures> MonitorController::recordingFigures(RowId id) const
{
    const std::optional<RecordingFigures> figures = runningRecordingFigures(id);
    return figures ? figures->media : std::nullopt;
}

int MonitorController::runningRecordings() const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(m_impl->recordings.size());
}

std::optional<RecordingFigures> MonitorController::runningRecordingFigures(RowId id) const
{
    std::optional<RecordingFigures> figures;
    std::shared_ptr<RecordingProgress> progress;
    {
        std::lock_guard lock(m_impl->mutex);
        for (const auto& [number, entry] : m_impl->recordings) {
            if (entry->row == id) {
                figures = figuresOf(*entry, std::chrono::steady_clock::now());
                progress = entry->progress;
            }
        }
    }
    // The stage is asked outside the controller's lock: it has its own.
    if (figures)
        figures->media = progress->figures();
    return figures;
}

std::vector<RecordingFigures> MonitorController::runningRecordingFigures() const
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<RecordingFigures> out;
    std::vector<std::shared_ptr<RecordingProgress>> progress;
    {
        std::lock_guard lock(m_impl->mutex);
        out.reserve(m_impl->recordings.size());
        for (const auto& [number, entry] : m_impl->recordings) {
            out.push_back(figuresOf(*entry, now));
            progress.push_back(entry->progress);
        }
    }
    // The stages are asked outside the controller's lock: each has its own.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].media = progress[i]->figures();
    return out;
}

void MonitorController::waitUntilIdle()
{
    m_impl->waitIdle();
}

void MonitorController::shutdown()
{
    Impl& d = *m_impl;
    d.stopAndLog("shutting down: monitoring stopped");
    d.waitIdle();
    std::vector<std::thread> rest;
    std::vector<std::shared_ptr<MonitoringSession>> runs;
    {
        std::unique_lock lock(d.mutex);
        d.changed.wait_for(lock, d.options.shutdownGrace, [&] {
            for (const auto& r : d.threadRuns) {
                if (!r->done.load())
                    return false;
            }
            return true;
        });
        rest.swap(d.threads);
        runs.swap(d.threadRuns);
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!rest[i].joinable())
            continue;
        if (runs[i]->done.load())
            rest[i].join();
        else
            rest[i].detach();  // stopped, still waiting for its exchange's time-out
    }
    d.reap();
}

} // namespace qingtong
