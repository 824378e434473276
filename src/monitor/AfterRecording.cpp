#include "monitor/AfterRecording.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "monitor/Recording.h"
#include "platform/FileHandle.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "post/Cleanup.h"
#include "post/Conversion.h"
#include "post/PostCommand.h"
#include "post/SettingTexts.h"

namespace qingtong {

namespace {

// One finished file of a recording, and what became of it.
struct DoneFile {
    std::string flv;           // UTF-8, as the recording named it
    std::string mp4;           // the MP4 made from it; "" when none
    bool flvGone = false;      // removed after its conversion (container mp4)
    std::time_t start = 0;
    std::time_t end = 0;
    double seconds = 0;
    int part = 1;

    // The files that stand for it now: the MP4 when the FLV went, else the FLV (and its MP4).
    std::vector<std::string> kept() const
    {
        std::vector<std::string> out;
        if (!flvGone)
            out.push_back(flv);
        if (!mp4.empty())
            out.push_back(mp4);
        return out;
    }
    // The one file a per-file command is given: the MP4 when one was made.
    const std::string& main() const { return mp4.empty() ? flv : mp4; }
};

// The after-work of one recording. Guarded by the worker's mutex but for the settings and
// the user, which never change.
struct Batch {
    RowId row = 0;
    EventUser user;            // GBK
    Text room;                 // GBK
    PostSettings settings;
    std::string logName;
    std::vector<DoneFile> files;
    int opened = 0;            // files opened so far (the next one's part number)
    std::time_t openedAt = 0;  // when the latest file was opened
    bool ended = false;        // recordingEnded was heard
    RecordState end = RecordState::None;
    RecordState step = RecordState::None;  // Converting or Uploading while work for it runs
    bool commandFailed = false;
    bool done = false;         // its last job has run
};

struct Job {
    std::shared_ptr<Batch> batch;     // null for a conversion resumed at start
    std::vector<std::size_t> files;   // indexes into batch->files
    bool final = false;               // the batch's last job: the row gets its final state
    std::string resumeFlv;            // a conversion to redo (batch null)
    Container resumeContainer = Container::Both;
    bool scanLeftovers = false;       // look for conversions an earlier run left (batch null)
};

// Leaves the trace of a conversion that did not happen: an empty partial MP4 beside the
// FLV, which the next start takes as a conversion to do again.
void leaveConversionTrace(const std::string& flv)
{
    const std::string marker = post::mp4PathFor(flv) + post::kPartialSuffix;
    FileHandle file = FileHandle::open(marker, OpenMode::CreateNew);
    if (file.valid())
        log::info("the conversion of {} is left for the next start", log::excerpt(flv, 300));
    else
        log::warn("the conversion of {} was not done and can not be marked for later ({}): convert it with "
                  "qingtong-cli convert --mp4",
                  log::excerpt(flv, 300), file.error().message());
}

std::uint64_t bytesOf(const std::string& path)
{
    const std::int64_t size = fileSize(utf8ToAnsi(path));
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

} // namespace

struct AfterRecording::Impl {
    AppContext& context;
    std::shared_ptr<MonitorEvents> events;
    AfterRecordingOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;
    bool busy = false;          // the worker is on a job
    bool closed = false;        // finish() has run: new work is handed over at once
    bool interrupted = false;
    std::stop_source stop;
    std::thread worker;
    std::vector<std::weak_ptr<Batch>> batches;  // recordings whose work may still come

    Impl(AppContext& c, std::shared_ptr<MonitorEvents> e, AfterRecordingOptions o)
        : context(c), events(std::move(e)), options(o)
    {
    }

    void start()
    {
        worker = std::thread([this] { run(); });
    }

    // Queues a job; when that is not possible (closed, or too much waiting) it is handed
    // over at once.
    void enqueue(Job job)
    {
        {
            std::lock_guard lock(mutex);
            if (!closed && queue.size() < options.maxQueued) {
                queue.push_back(std::move(job));
                changed.notify_all();
                return;
            }
        }
        log::warn("the work after a recording can not be queued ({}): it is handed over",
                  closed ? "the program is ending" : "too much is waiting");
        handOver(job);
    }

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || closed; });
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            if (stop.stop_requested())
                handOver(job);
            else
                perform(job);
            {
                std::lock_guard lock(mutex);
                busy = false;
                changed.notify_all();
            }
        }
    }

    // What a job that is not done leaves: conversions to be found at the next start, files
    // kept, commands named in the log.
    void handOver(const Job& job)
    {
        if (!job.batch) {
            if (!job.scanLeftovers)
                leaveConversionTrace(job.resumeFlv);
            return;
        }
        Batch& b = *job.batch;
        std::vector<std::string> files;
        {
            std::lock_guard lock(mutex);
            for (std::size_t i : job.files)
                files.push_back(b.files[i].flv);
        }
        for (const std::string& flv : files) {
            if (b.settings.container != Container::Flv)
                leaveConversionTrace(flv);
            if (!b.settings.command.empty())
                log::warn("{}the command after {} was not run: the program ended first; the file is kept", b.logName,
                          log::excerpt(flv, 300));
        }
        if (job.final)
            finalState(b);
    }

    // Shows `state` in the row while the recording's work runs, once the recording has ended
    // (before that the row shows the recording) and unless a new one has begun.
    void showStep(Batch& b, RecordState state)
    {
        {
            std::lock_guard lock(mutex);
            b.step = state;
            if (!b.ended)
                return;
        }
        context.list.updateById(b.row, [&](MonitorRecord& r) {
            if (!r.isRecording())
                r.recording = state;
        });
    }

    void finalState(Batch& b)
    {
        bool failed = false;
        RecordState end = RecordState::None;
        {
            std::lock_guard lock(mutex);
            b.done = true;
            b.step = RecordState::None;
            failed = b.commandFailed;
            end = b.end;
        }
        context.list.updateById(b.row, [&](MonitorRecord& r) {
            if (r.isRecording())
                return;
            if (failed)
                r.recording = RecordState::UploadFailed;
            else if (r.recording == RecordState::Converting || r.recording == RecordState::Uploading)
                r.recording = end;
        });
    }

    void reportFailure(const Batch* b, std::vector<std::string> files, const char* step, const std::string& reason,
                       int attempts)
    {
        if (!events)
            return;
        PostEvent event;
        if (b) {
            event.user = b->user;
            event.room = b->room;
        }
        for (const std::string& file : files)
            event.files.push_back(utf8ToAnsi(file));
        event.step = step;
        event.reason = reason;
        event.attempts = attempts;
        event.time = std::time(nullptr);
        events->postFailed(event);
    }

    // Conversions an earlier run left: their partial files go and they are queued again. Run
    // on the worker, once the settings and the list have been read.
    void scanLeftovers()
    {
        context.waitUntilLoaded();
        const Text folder = recordingFolder(context.runDirectory, context.settings.downloadFolder(), false, Text());
        // A conversion was asked for these; with the container now flv the FLV is kept beside
        // the MP4, so nothing that was recorded goes.
        const Container container = context.settings.post().container;
        for (const std::string& flv : post::cleanUpConversionLeftovers(ansiToUtf8(folder))) {
            log::info("the interrupted conversion of {} is done again", log::excerpt(flv, 300));
            Job job;
            job.resumeFlv = flv;
            job.resumeContainer = container == Container::Flv ? Container::Both : container;
            enqueue(std::move(job));
        }
    }

    // Deletes finished recordings by [record] keepDays and deleteOldestBelowMegabytes; never
    // a file being recorded, or one whose conversion or command is still to come.
    void cleanUp()
    {
        const PostSettings settings = context.settings.post();
        const post::CleanupRules rules{settings.keepDays, settings.deleteOldestBelowMegabytes};
        if (rules.keepDays <= 0 && rules.deleteOldestBelowMegabytes <= 0)
            return;
        const auto normal = [](const std::string& path) {
            return utf8FromPath(pathFromUtf8(path).lexically_normal());
        };
        std::set<std::string> inUse;
        for (const RowId id : context.list.ids()) {
            const std::optional<MonitorRecord> row = context.list.recordById(id);
            if (row && !row->filePath.empty() && (row->isRecording() || row->recording == RecordState::Converting
                                                  || row->recording == RecordState::Uploading))
                inUse.insert(normal(row->filePath));
        }
        {
            std::lock_guard lock(mutex);
            std::erase_if(batches, [](const std::weak_ptr<Batch>& weak) {
                const std::shared_ptr<Batch> b = weak.lock();
                return !b || b->done;
            });
            for (const std::weak_ptr<Batch>& weak : batches)
                if (const std::shared_ptr<Batch> b = weak.lock())
                    for (const DoneFile& f : b->files) {
                        inUse.insert(normal(f.flv));
                        if (!f.mp4.empty())
                            inUse.insert(normal(f.mp4));
                    }
            for (const Job& job : queue)
                if (!job.resumeFlv.empty()) {
                    inUse.insert(normal(job.resumeFlv));
                    inUse.insert(normal(post::mp4PathFor(job.resumeFlv)));
                }
        }
        const Text folder = recordingFolder(context.runDirectory, context.settings.downloadFolder(), false, Text());
        std::vector<post::RecordingFile> files = post::scanRecordings(ansiToUtf8(folder));
        for (post::RecordingFile& file : files)
            file.path = normal(file.path);
        const std::optional<std::uint64_t> room = freeDiskBytes(folder);
        const std::int64_t freeBytes = room ? static_cast<std::int64_t>(*room) : -1;
        for (const post::RecordingFile& file :
             post::selectForDeletion(files, inUse, std::time(nullptr), freeBytes, rules)) {
            if (removeFile(utf8ToAnsi(file.path)))
                log::info("clean-up: deleted {} ({} bytes), past keepDays={} or below deleteOldestBelowMegabytes={}",
                          log::excerpt(file.path, 300), file.bytes, rules.keepDays, rules.deleteOldestBelowMegabytes);
            else
                log::warn("clean-up: {} could not be deleted", log::excerpt(file.path, 300));
        }
    }

    void perform(const Job& job)
    {
        if (job.scanLeftovers) {
            scanLeftovers();
            cleanUp();
            return;
        }
        if (!job.batch) {
            const post::ConversionOutcome outcome = post::convertFinishedFile(job.resumeFlv, job.resumeContainer,
                                                                              stop.get_token());
            if (outcome.remux.stopped)
                leaveConversionTrace(job.resumeFlv);
            else if (!outcome.converted)
                reportFailure(nullptr, {job.resumeFlv}, "convert", outcome.remux.error, 0);
            return;
        }
        Batch& b = *job.batch;
        const PostSettings& settings = b.settings;
        bool stopped = false;

        if (settings.container != Container::Flv) {
            for (std::size_t i : job.files) {
                std::string flv;
                {
                    std::lock_guard lock(mutex);
                    flv = b.files[i].flv;
                }
                if (stopped || stop.stop_requested()) {
                    stopped = true;
                    leaveConversionTrace(flv);
                    continue;
                }
                showStep(b, RecordState::Converting);
                const post::ConversionOutcome outcome = post::convertFinishedFile(flv, settings.container,
                                                                                  stop.get_token());
                if (outcome.remux.stopped) {
                    stopped = true;
                    leaveConversionTrace(flv);
                    continue;
                }
                if (!outcome.converted) {
                    log::warn("{}the FLV {} is kept as it is: {}", b.logName, log::excerpt(flv, 300),
                              outcome.remux.error);
                    reportFailure(&b, {flv}, "convert", outcome.remux.error, 0);
                    continue;
                }
                std::lock_guard lock(mutex);
                b.files[i].mp4 = outcome.mp4Path;
                b.files[i].flvGone = outcome.flvRemoved;
            }
        }

        if (!settings.command.empty() && !job.files.empty()) {
            if (stopped || stop.stop_requested()) {
                handOverCommand(b, job);
            } else {
                showStep(b, RecordState::Uploading);
                runCommandFor(b, job);
            }
        }
        if (job.final) {
            finalState(b);
            cleanUp();
        } else {
            std::lock_guard lock(mutex);
            b.step = RecordState::None;
        }
    }

    void handOverCommand(Batch& b, const Job& job)
    {
        std::lock_guard lock(mutex);
        for (std::size_t i : job.files)
            log::warn("{}the command after {} was not run: the program ended first; the file is kept", b.logName,
                      log::excerpt(b.files[i].main(), 300));
    }

    void runCommandFor(Batch& b, const Job& job)
    {
        post::CommandFields fields;
        std::vector<std::string> involved;
        {
            std::lock_guard lock(mutex);
            fields.nickname = b.user.nickname;
            fields.userId = b.user.userId;
            fields.room = b.room;
            // Every file of the broadcast so far, as it stands after its conversion.
            for (const DoneFile& f : b.files)
                for (const std::string& path : f.kept())
                    fields.broadcastFiles.push_back(utf8ToAnsi(path));
            fields.parts = static_cast<int>(b.files.size());
            const DoneFile& first = b.files[job.files.front()];
            const DoneFile& last = b.files[job.files.back()];
            fields.file = utf8ToAnsi(last.main());
            fields.folder = parentFolder(fields.file);
            fields.start = first.start;
            fields.end = last.end;
            fields.part = last.part;
            for (std::size_t i : job.files) {
                fields.seconds += b.files[i].seconds;
                for (const std::string& path : b.files[i].kept()) {
                    fields.bytes += bytesOf(path);
                    involved.push_back(path);
                }
            }
        }
        post::CommandPolicy policy;
        policy.firstPause = options.firstRetryPause;
        policy.longestPause = std::max(options.firstRetryPause, policy.longestPause);
        policy.logName = b.logName;
        const post::AfterCommandReport report = post::runAfterCommand(b.settings, fields, policy, stop.get_token());
        if (report.command.succeeded)
            return;
        if (report.command.stopped) {
            log::warn("{}the command was stopped as the program ended; the files are kept", b.logName);
            return;
        }
        {
            std::lock_guard lock(mutex);
            b.commandFailed = true;
        }
        log::warn("{}the command after the recording failed for good ({}); the files are kept", b.logName,
                  report.command.error);
        reportFailure(&b, involved, "command", report.command.error, report.command.attempts);
    }
};

namespace {

// Follows one recording's files and hands them to the worker.
class AfterObserver : public RecordingObserver {
public:
    AfterObserver(std::shared_ptr<AfterRecording::Impl> impl, std::shared_ptr<Batch> batch)
        : m_impl(std::move(impl)), m_batch(std::move(batch))
    {
    }

    void fileOpened(const std::string& path, flv::FileReason reason) override
    {
        (void)path;
        (void)reason;
        std::lock_guard lock(m_impl->mutex);
        ++m_batch->opened;
        m_batch->openedAt = std::time(nullptr);
    }

    void fileClosed(const std::string& path, const flv::FileResult& result) override
    {
        if (result.bytes == 0)
            return;  // it held no media and is gone
        std::size_t index = 0;
        {
            std::lock_guard lock(m_impl->mutex);
            DoneFile file;
            file.flv = path;
            file.start = m_batch->openedAt;
            file.end = std::time(nullptr);
            file.seconds = result.durationMs / 1000.0;
            file.part = m_batch->opened;
            m_batch->files.push_back(std::move(file));
            index = m_batch->files.size() - 1;
        }
        if (m_batch->settings.when == PostWhen::File)
            m_impl->enqueue(Job{m_batch, {index}, false, {}, Container::Both});
    }

    void recordingEnded(RecordState end, const RecordingSummary& summary) override
    {
        (void)summary;
        Job job{m_batch, {}, true, {}, Container::Both};
        RecordState step = RecordState::None;
        {
            std::lock_guard lock(m_impl->mutex);
            m_batch->ended = true;
            m_batch->end = end;
            step = m_batch->step;
            if (m_batch->settings.when == PostWhen::Broadcast)
                for (std::size_t i = 0; i < m_batch->files.size(); ++i)
                    job.files.push_back(i);
        }
        // Work for a file of it that is under way now shows from the end of the recording on.
        if (step != RecordState::None)
            m_impl->context.list.updateById(m_batch->row, [&](MonitorRecord& r) {
                if (!r.isRecording())
                    r.recording = step;
            });
        m_impl->enqueue(std::move(job));
    }

private:
    std::shared_ptr<AfterRecording::Impl> m_impl;
    std::shared_ptr<Batch> m_batch;
};

} // namespace

AfterRecording::AfterRecording(AppContext& context, std::shared_ptr<MonitorEvents> events,
                               AfterRecordingOptions options)
    : m_impl(std::make_shared<Impl>(context, std::move(events), options))
{
    m_impl->start();
}

AfterRecording::~AfterRecording()
{
    finish(std::chrono::milliseconds(0));
}

RecordingObserverFactory AfterRecording::observerFactory()
{
    std::weak_ptr<Impl> weak = m_impl;
    return [weak](const MonitorRecord& user, RowId row) -> std::shared_ptr<RecordingObserver> {
        const std::shared_ptr<Impl> impl = weak.lock();
        if (!impl)
            return nullptr;
        const UserSettings own = post::userSettingsOf(impl->context.runDirectory, utf8ToAnsi(user.userId));
        auto batch = std::make_shared<Batch>();
        batch->settings = post::postSettingsFor(impl->context.settings.post(), own);
        const PostSettings& settings = batch->settings;
        if (settings.container == Container::Flv && settings.command.empty() && settings.keepDays <= 0
            && settings.deleteOldestBelowMegabytes <= 0)
            return nullptr;
        batch->row = row;
        batch->user = {utf8ToAnsi(user.nickname), utf8ToAnsi(user.account), utf8ToAnsi(user.userId)};
        batch->room = utf8ToAnsi(user.room);
        batch->logName = "[" + user.nickname + "] ";
        {
            std::lock_guard lock(impl->mutex);
            impl->batches.push_back(batch);
        }
        return std::make_shared<AfterObserver>(impl, std::move(batch));
    };
}

void AfterRecording::resumeInterrupted()
{
    Job job;
    job.scanLeftovers = true;
    m_impl->enqueue(std::move(job));
}

void AfterRecording::finish(std::chrono::milliseconds grace)
{
    Impl& d = *m_impl;
    {
        std::unique_lock lock(d.mutex);
        d.changed.wait_for(lock, grace, [&] { return (d.queue.empty() && !d.busy) || d.interrupted; });
        if (!d.queue.empty() || d.busy)
            log::info("the work after the recordings is handed over: {} pieces waiting", d.queue.size() + (d.busy ? 1 : 0));
        // Stopped first, so that the worker hands over whatever it takes from now on.
        d.stop.request_stop();
        d.closed = true;
        d.changed.notify_all();
    }
    if (d.worker.joinable() && d.worker.get_id() != std::this_thread::get_id())
        d.worker.join();
}

void AfterRecording::interrupt()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->interrupted = true;
    m_impl->changed.notify_all();
}

std::size_t AfterRecording::pending() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queue.size() + (m_impl->busy ? 1 : 0);
}

} // namespace qingtong
