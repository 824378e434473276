#include "monitor/MonitorController.h"

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/Persistence.h"
#include "app/ServiceSettings.h"
#include "app/UserSettings.h"
#include "monitor/CheckPacing.h"
#include "monitor/DiskSpace.h"
#include "monitor/MonitorTexts.h"
#include "monitor/Recording.h"
#include "monitor/RoomClaim.h"
#include "monitor/StreamChoice.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/net/CancelScope.h"
#include "platform/net/HttpSession.h"
#include "platform/textRoutines.h"
#include "schedule/ScheduleTexts.h"
#include "post/SettingTexts.h"
#include "service/Queries.h"
#include "service/ServiceConfig.h"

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
    std::atomic<bool> capStop{false};     // stopped at the user's longest recording
    int capMinutes = 0;                   // the user's longest recording of a broadcast; 0: none
    schedule::Millis startedOnClock = 0;  // the start on the monitor's clock, for the cap
    std::atomic<std::uint64_t> bytes{0};  // written so far
    std::chrono::steady_clock::time_point started;
    std::time_t startedAt = 0;
    EventUser user;
    Text room;
    std::thread thread;
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
    RoomClaim claim;  // held while the recording runs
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

// How the checks of a scheduled run are paced: a visit asks the budget before each query
// and tells it of each query's end.
class VisitPacer {
public:
    virtual ~VisitPacer() = default;
    // True when the service refused the query ("you are asking too much").
    virtual bool statusDone(const Text& userId, const QueryFailure& failure) = 0;
    // Waits for the budget's leave to ask for the room; false when the run stops first.
    virtual bool beforeRoom() = 0;
    virtual void roomDone(const Text& userId, const QueryFailure& failure) = 0;
};

// What one scheduled run shares between its check workers and its own thread.
struct ScheduledRun {
    ScheduledRun(const schedule::Clock& clock, const Text& runDirectory, const ServiceSettings& settings,
                 std::shared_ptr<schedule::RequestBudget> budget)
        : pacing(clock, runDirectory, settings, std::move(budget))
    {
    }
    CheckPacing pacing;
    std::atomic<bool> haveRoom{true};   // recordings may start (free space)
    std::atomic<bool> ended{false};     // the last sweep is over
    std::mutex mutex;
    std::set<Text> round;               // users not yet asked about in this sweep
    int sweeps = 0;
};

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
    std::set<RowId> toldTaken;  // rows whose room was found taken, told once in the log
    // After recordings ended on a full disk: none starts before this time.
    std::chrono::steady_clock::time_point diskFullUntil{};
    std::chrono::milliseconds diskFullWait{0};  // the latest wait; 0 after a recording that went well
    // Whether the download folder's file system is in a spell of low space (monitor thread).
    bool diskLowSpell = false;
    // The service host's request budget, kept from run to run so a refusal is remembered.
    std::shared_ptr<schedule::RequestBudget> budget;
    schedule::SystemClock systemClock;
    // Users whose recording ended since the scheduled run last looked: asked about soon, so
    // a broadcast that goes on in a new room is found at once.
    std::vector<Text> recordingsEnded;

    const schedule::Clock& clock() const { return options.clock ? *options.clock : systemClock; }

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
        if (options.scheduled)
            scheduledLoop(r);
        else
            roundRobinLoop(r);
        if (!r->stop.load())
            log::info("monitoring ended after its last sweep");
        std::lock_guard lock(mutex);
        r->done = true;
        changed.notify_all();
    }

    void roundRobinLoop(const std::shared_ptr<MonitoringSession>& r)
    {
        // A stop abandons the exchange under way within about a second.
        const net::CancelScope cancel(r->stop);
        for (int sweep = 0; !r->stop.load() && (options.maxSweeps < 0 || sweep < options.maxSweeps); ++sweep) {
            // Users that another run of the program added or removed meanwhile are taken in
            // (a look at the file when nothing changed), and a failed save is tried again.
            refreshMonitorList(context);
            stopRecordingsOfRemovedRows();
            const std::vector<RowId> ids = context.list.ids();
            const UserSettingsTable users = loadUserSettings(userSettingsPath(context.runDirectory)).users;
            for (RowId id : ids) {
                if (r->stop.load())
                    break;
                // Outside its watch hours a user costs no request.
                if (!insideWatchHours(users, id))
                    continue;
                visitRow(r, id, roomForRecordings(r), nullptr);
                if (!pauseFor(r, options.rowPause))
                    break;
            }
            const bool last = options.maxSweeps >= 0 && sweep + 1 >= options.maxSweeps;
            if (last || !pauseFor(r, options.sweepPause))
                break;
        }
    }

    bool insideWatchHours(const UserSettingsTable& users, RowId id)
    {
        const std::optional<MonitorRecord> record = context.list.recordById(id);
        const auto found = record ? users.find(utf8ToAnsi(record->userId)) : users.end();
        if (found == users.end())
            return true;
        const std::optional<schedule::WatchHours> hours = found->second.watchHours();
        const schedule::Millis now = clock().now();
        return !hours || hours->contains(schedule::minuteOfDay(now, clock().utcOffsetMinutes(now)));
    }

    // Waits `pause` or until the run is stopped or its last sweep is over.
    void pauseRun(const std::shared_ptr<MonitoringSession>& r, ScheduledRun& run, std::chrono::milliseconds pause)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, pause, [&] { return r->stop.load() || run.ended.load(); });
    }

    // The scheduled run: check workers (as many as the budget lets run at once) ask about
    // the users the scheduler picks, within the budget; this thread keeps the scheduler's
    // users, watch hours and history in step with the files, watches the free space and
    // keeps the status line current.
    void scheduledLoop(const std::shared_ptr<MonitoringSession>& r)
    {
        const ServiceSettings settings = loadServiceSettings(context.runDirectory);
        {
            std::lock_guard lock(mutex);
            if (!budget)
                budget = std::make_shared<schedule::RequestBudget>(budgetSettings(settings));
            else
                budget->setConfiguredRate(settings.requestsPerSecond);
        }
        ScheduledRun run(clock(), context.runDirectory, settings, budget);
        refreshMonitorList(context);
        run.pacing.refreshUserSettings();
        syncScheduledUsers(run, true);
        log::info("checks paced at {:.3g} requests a second (now {:.3g}), every user at least every {} s",
                  settings.requestsPerSecond, budget->requestsPerSecond(),
                  run.pacing.scheduler().maxCheck() / schedule::kSecond);
        run.haveRoom = roomForRecordings(r);

        std::vector<std::thread> workers;
        for (int i = 0; i < schedule::BudgetSettings().maxInFlight; ++i) {
            try {
                workers.emplace_back([this, r, &run] { checkWorker(r, run); });
            } catch (...) {
                log::warn("a check worker could not start: no thread");
            }
        }
        if (workers.empty()) {
            log::error("monitoring could not start its checks: no thread");
            context.setStatus(monitortext::kStatusStartFailed);
        }

        Text shown;
        auto lastUpkeep = std::chrono::steady_clock::now();
        while (!workers.empty() && !r->stop.load() && !run.ended.load()) {
            pauseRun(r, run, std::chrono::milliseconds(1000));
            if (r->stop.load() || run.ended.load())
                break;
            run.haveRoom = roomForRecordings(r);
            std::vector<Text> ended;
            {
                std::lock_guard lock(mutex);
                ended.swap(recordingsEnded);
            }
            for (const Text& user : ended)
                run.pacing.scheduler().checkSoon(user);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastUpkeep >= std::chrono::seconds(5)) {
                lastUpkeep = now;
                // Users that another run of the program added or removed meanwhile are
                // taken in, and a failed save of the list is tried again.
                refreshMonitorList(context);
                stopRecordingsOfRemovedRows();
                run.pacing.refreshUserSettings();
                syncScheduledUsers(run, false);
                run.pacing.saveHistory();
            }
            showScheduleStatus(r, run, shown);
        }
        {
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
        for (std::thread& worker : workers)
            worker.join();
        run.pacing.saveHistory();
    }

    // Gives the scheduler the list's users, and drops removed users from the sweep.
    void syncScheduledUsers(ScheduledRun& run, bool first)
    {
        std::vector<Text> users;
        for (const MonitorRecord& row : context.list.snapshot()) {
            if (!row.userId.empty())
                users.push_back(utf8ToAnsi(row.userId));
        }
        run.pacing.setUsers(users);
        if (options.maxSweeps < 0)
            return;
        std::lock_guard lock(run.mutex);
        if (first) {
            beginSweep(run, users);
            return;
        }
        const std::set<Text> listed(users.begin(), users.end());
        std::erase_if(run.round, [&](const Text& user) { return !listed.contains(user); });
        if (run.round.empty())
            sweepDone(run, users);
    }

    // Under run.mutex.
    void beginSweep(ScheduledRun& run, const std::vector<Text>& users)
    {
        run.round.clear();
        for (const Text& user : users) {
            if (run.pacing.insideWatchHours(user))
                run.round.insert(user);
        }
        if (run.round.empty())
            sweepDone(run, users);
    }

    // Under run.mutex.
    void sweepDone(ScheduledRun& run, const std::vector<Text>& users)
    {
        if (++run.sweeps >= options.maxSweeps) {
            run.ended = true;
            std::lock_guard lock(mutex);
            changed.notify_all();
            return;
        }
        beginSweep(run, users);
    }

    void askedAbout(ScheduledRun& run, const Text& user)
    {
        if (options.maxSweeps < 0)
            return;
        std::lock_guard lock(run.mutex);
        if (run.round.erase(user) == 0 || !run.round.empty())
            return;
        std::vector<Text> users;
        for (const MonitorRecord& row : context.list.snapshot())
            users.push_back(utf8ToAnsi(row.userId));
        sweepDone(run, users);
    }

    // "当前状态 -> 监控任务进行中..  最久未检查：3 分钟", or with "服务限流，降速中" while
    // the service's refusals hold the pace down; written when it changes.
    void showScheduleStatus(const std::shared_ptr<MonitoringSession>& r, ScheduledRun& run, Text& shown)
    {
        static const Text kPrefix = monitortext::kStatusMonitoring.substr(0, monitortext::kStatusMonitoring.find("> ") + 2);
        const Text text = (run.pacing.budget().throttled() ? kPrefix + schedule::kThrottledText
                                                           : monitortext::kStatusMonitoring)
            + "  " + schedule::oldestCheckText(run.pacing.scheduler().oldestCheckAge());
        if (text == shown)
            return;
        // Under the controller's lock: a stop's own status text always comes after this one.
        std::lock_guard lock(mutex);
        if (r->stop.load())
            return;
        shown = text;
        context.setStatus(text);
    }

    // Says what a change of the budget means: the log, and the webhook once per spell.
    void budgetChanged(ScheduledRun& run, schedule::BudgetEvent event, RefusalSign sign, const QueryFailure& failure)
    {
        schedule::RequestBudget& b = run.pacing.budget();
        switch (event) {
        case schedule::BudgetEvent::None:
            return;
        case schedule::BudgetEvent::Throttled:
        case schedule::BudgetEvent::Slowed: {
            const std::string seen = refusalText(sign, failure);
            log::warn("the service refused a query ({}): {} is asked at most {:.3g} times a second now", seen,
                      log::text(serviceConfig().webcastHost), b.requestsPerSecond());
            if (event == schedule::BudgetEvent::Throttled && options.events) {
                ThrottleEvent out;
                out.host = serviceConfig().webcastHost;
                out.sign = seen;
                out.requestsPerSecond = b.requestsPerSecond();
                out.configuredRequestsPerSecond = b.configuredRate();
                out.time = std::time(nullptr);
                options.events->throttled(out);
            }
            return;
        }
        case schedule::BudgetEvent::Raised:
            log::info("no refusals for a while: the service is asked at most {:.3g} times a second again",
                      b.requestsPerSecond());
            return;
        case schedule::BudgetEvent::Restored:
            log::info("no refusals for a while: back at the configured {:.3g} requests a second", b.requestsPerSecond());
            return;
        }
    }

    // Waits for the budget's leave to start a query; false when the run stops or ends first.
    bool waitForGrant(const std::shared_ptr<MonitoringSession>& r, ScheduledRun& run)
    {
        for (;;) {
            if (r->stop.load() || run.ended.load())
                return false;
            const schedule::Millis now = clock().now();
            const schedule::RequestBudget::Grant grant = run.pacing.budget().tryStart(now);
            budgetChanged(run, grant.event, RefusalSign::None, QueryFailure());
            if (grant.granted)
                return true;
            const schedule::Millis wait = grant.retryAt > now ? std::min<schedule::Millis>(grant.retryAt - now, 1000) : 100;
            pauseRun(r, run, std::chrono::milliseconds(wait));
        }
    }

    void checkWorker(const std::shared_ptr<MonitoringSession>& r, ScheduledRun& run)
    {
        // A stop abandons the exchange under way within about a second.
        const net::CancelScope cancel(r->stop);
        struct Pacer final : VisitPacer {
            Impl& impl;
            const std::shared_ptr<MonitoringSession>& r;
            ScheduledRun& run;
            Pacer(Impl& i, const std::shared_ptr<MonitoringSession>& s, ScheduledRun& u) : impl(i), r(s), run(u) {}
            bool statusDone(const Text& user, const QueryFailure& failure) override { return done(user, failure); }
            bool beforeRoom() override { return impl.waitForGrant(r, run); }
            void roomDone(const Text& user, const QueryFailure& failure) override { done(user, failure); }
            bool done(const Text& user, const QueryFailure& failure)
            {
                const QueryJudgement judged = run.pacing.finished(user, failure);
                impl.budgetChanged(run, judged.event, judged.sign, failure);
                if (judged.sign != RefusalSign::None && judged.event == schedule::BudgetEvent::None)
                    log::debug("the service refused a query: {}", refusalText(judged.sign, failure));
                return judged.outcome == schedule::Outcome::Refused;
            }
        } pacer(*this, r, run);

        schedule::Scheduler& scheduler = run.pacing.scheduler();
        while (waitForGrant(r, run)) {
            const std::optional<Text> user = scheduler.next();
            if (!user) {
                run.pacing.budget().unused();
                const schedule::Millis now = clock().now();
                pauseRun(r, run, std::chrono::milliseconds(std::clamp<schedule::Millis>(scheduler.nextDue() - now, 20, 1000)));
                continue;
            }
            const int index = context.list.findUser(ansiToUtf8(*user));
            const RowId id = index >= 0 ? context.list.idOf(index) : 0;
            if (id == 0) {
                run.pacing.budget().unused();
                scheduler.removeUser(*user);
                continue;
            }
            const schedule::CheckResult result = visitRow(r, id, run.haveRoom.load(), &pacer);
            scheduler.checked(*user, result);
            askedAbout(run, *user);
        }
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

    // Asks about the row's user and acts on the answer. `pacer` (scheduled runs) is told of
    // each query's end and gives leave for the room query.
    schedule::CheckResult visitRow(const std::shared_ptr<MonitoringSession>& r, RowId id, bool haveRoom,
                                   VisitPacer* pacer)
    {
        using schedule::CheckResult;
        const std::optional<MonitorRecord> record = context.list.recordById(id);
        if (!record)
            return CheckResult::Failed;
        const Text userId = utf8ToAnsi(record->userId);
        const LiveStatus status = queryLiveStatus(userId);
        const bool refused = pacer && pacer->statusDone(userId, status.failure);
        if (r->stop.load())
            return CheckResult::Failed;
        // A query without a clear answer (refused, network, an answer that is no answer) says
        // nothing about the user: the row keeps what it showed, a live row stays live and its
        // recording goes on. A clear answer without the user in it reads as not live, as ever.
        // The service layer has logged why.
        const bool clearAnswer = status.failure.kind == FailureKind::FieldMissing
            || status.failure.kind == FailureKind::UnexpectedValue;
        if (refused || (status.failure.failed() && !clearAnswer))
            return CheckResult::Failed;
        if (!status.live) {
            writeRow(r, id, [&](MonitorRecord& row) { row.live = LiveState::NotLive; });
            return CheckResult::NotLive;
        }

        bool recording = false;
        std::string filePath;
        bool wasLive = false;
        bool capped = false;
        EventUser user;
        if (!writeRow(r, id, [&](MonitorRecord& row) {
                recording = row.isRecording();
                filePath = row.filePath;
                wasLive = row.live == LiveState::Live;
                // This broadcast was recorded up to the user's cap: no second recording of it.
                capped = row.recording == RecordState::CapReached && row.room == ansiToUtf8(status.roomId);
                user = eventUser(row);
                row.live = LiveState::Live;
                row.room = ansiToUtf8(status.roomId);
            }))
            return CheckResult::Live;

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
            return CheckResult::Live;
        }
        if (capped)
            return CheckResult::Live;
        if (notifyOnly) {
            writeRow(r, id, [&](MonitorRecord& row) { row.recording = RecordState::NotifyOnly; });
            return CheckResult::Live;
        }
        if (!haveRoom) {
            writeRow(r, id, [&](MonitorRecord& row) { row.recording = RecordState::DiskLow; });
            return CheckResult::Live;
        }
        if (waitingOutFullDisk()) {
            writeRow(r, id, [&](MonitorRecord& row) { row.recording = RecordState::DiskFull; });
            return CheckResult::Live;
        }

        if (pacer && !pacer->beforeRoom())
            return CheckResult::Live;
        const RoomInfo room = queryRoomInfo(status.roomId);
        if (pacer)
            pacer->roomDone(userId, room.failure);
        if (r->stop.load())
            return CheckResult::Live;
        if (room.failure.failed()) {
            writeRow(r, id, [&](MonitorRecord& row) { row.roomQueryFailed = true; });
            return CheckResult::Live;
        }
        // The row shows the address actually recorded.
        Text taken;
        const RecordSettings settings =
            post::recordSettingsFor(context.settings.record(), post::userSettingsOf(context.runDirectory, user.userId));
        const Text address = chooseStreamAddress(room, settings.quality, taken,
                                                 "room " + log::text(status.roomId));
        RoomClaim claim = claimRoom(id, status.roomId);
        if (claim.outcome() == RoomClaim::Outcome::Taken)
            return CheckResult::Live;
        startRecording(r, id, address, user, status.roomId, std::move(claim));
        return CheckResult::Live;
    }

    bool waitingOutFullDisk()
    {
        std::lock_guard lock(mutex);
        return std::chrono::steady_clock::now() < diskFullUntil;
    }

    // A recording ended: one on a full disk holds off the next ones for a while (longer each
    // time), so that no recording after another fails into a disk that is still full.
    void noteRecordingEnd(RecordState end)
    {
        std::lock_guard lock(mutex);
        if (end != RecordState::DiskFull) {
            if (end != RecordState::Stopped)
                diskFullWait = std::chrono::milliseconds(0);
            return;
        }
        diskFullWait = diskFullWait.count() == 0 ? options.diskFullPause
                                                 : std::min(diskFullWait * 2, options.diskFullPause * 16);
        diskFullUntil = std::chrono::steady_clock::now() + diskFullWait;
        log::warn("the disk is full: no recording starts for {} s", diskFullWait.count() / 1000);
    }

    // One broadcast, one recording: a room another row or another run of the program records
    // already is not recorded again; the next visit tries again (and takes over once the other
    // recording ended). A room that can not be claimed (a folder that can not be written) is
    // recorded all the same: the recording itself then says what is wrong.
    RoomClaim claimRoom(RowId id, const Text& roomId)
    {
        const Text folder = recordingFolder(context.runDirectory, context.settings.downloadFolder(), false, Text());
        std::error_code ignored;
        std::filesystem::create_directories(pathFromUtf8(nativePath(folder)), ignored);
        Text key = roomId;
        if (key.empty()) {
            const std::optional<MonitorRecord> record = context.list.recordById(id);
            key = "user-" + (record ? utf8ToAnsi(record->userId) : Text());
        }
        RoomClaim claim(folder, key);
        std::lock_guard lock(mutex);
        if (claim.outcome() == RoomClaim::Outcome::Taken) {
            if (toldTaken.insert(id).second)
                log::info("row {}: room {} is recorded already (by another row or another run of the program); "
                          "it is not recorded twice",
                          context.list.indexOf(id) + 1, log::text(roomId));
        } else {
            toldTaken.erase(id);
            if (claim.outcome() == RoomClaim::Outcome::Unchecked)
                log::warn("room {} could not be claimed at {}; recorded without the claim", log::text(roomId),
                          claim.path());
        }
        return claim;
    }

    // The user's longest recording of a broadcast (userSettings.ini); 0: none.
    int maxMinutesOf(const Text& userId) const
    {
        const UserSettingsTable users = loadUserSettings(userSettingsPath(context.runDirectory)).users;
        const auto found = users.find(userId);
        return found == users.end() ? 0 : found->second.maxMinutes();
    }

    void startRecording(const std::shared_ptr<MonitoringSession>& r, RowId id, const Text& address, const EventUser& user,
                        const Text& room, RoomClaim claim)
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
            entry->claim = std::move(claim);
            entry->started = std::chrono::steady_clock::now();
            entry->startedAt = std::time(nullptr);
            entry->capMinutes = maxMinutesOf(user.userId);
            entry->startedOnClock = clock().now();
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
            row.comments.reset();   // the observers of the new recording give their own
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
        params.stopCheck = [this, entry](std::uint64_t bytes) {
            entry->bytes = bytes;
            if (entry->capMinutes > 0 && !entry->stop.load()
                && clock().now() - entry->startedOnClock >= entry->capMinutes * schedule::kMinute) {
                entry->capStop = true;
                entry->stop = true;
            }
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
        entry->claim.release();
        noteRecordingEnd(end);

        if (entry->diskStop.load() && end == RecordState::Stopped) {
            // The row says why it ended: not a person's stop but the disk.
            end = RecordState::DiskLow;
            context.list.updateById(entry->row, [&](MonitorRecord& row) {
                if (row.recording == RecordState::Stopped)
                    row.recording = RecordState::DiskLow;
            });
            summary.reason = "free space below the limit";
        } else if (entry->capStop.load() && end == RecordState::Stopped) {
            // Not a person's stop: the broadcast was recorded as long as the user allows.
            end = RecordState::CapReached;
            context.list.updateById(entry->row, [&](MonitorRecord& row) {
                if (row.recording == RecordState::Stopped)
                    row.recording = RecordState::CapReached;
            });
            summary.reason = "recorded " + std::to_string(entry->capMinutes) + " minutes, the longest this user's "
                "recordings may last";
            log::info("recording of {} ended: {}", log::text(entry->user.nickname), summary.reason);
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
            if (options.scheduled && recordingsEnded.size() < 10'000)
                recordingsEnded.push_back(entry->user.userId);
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
