#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/AppContext.h"
#include "flv/FlvStage.h"
#include "monitor/MonitorEvents.h"
#include "monitor/RecordingObserver.h"
#include "platform/Text.h"
#include "schedule/Clock.h"

namespace qingtong {

// Pacing and limits of monitoring; the defaults are the product's, tests shorten them.
struct MonitorOptions {
    // Who is checked when. true (the programs): the scheduler picks the user whose check is
    // most overdue, within the service host's request budget ([service] of Config.ini),
    // several queries at a time; refusals slow it down. false: the rows in order, rowPause
    // after each row and sweepPause after each sweep, one query at a time.
    bool scheduled = false;
    // The scheduler's clock; null: the system's.
    std::shared_ptr<const schedule::Clock> clock;
    std::chrono::milliseconds rowPause{500};
    std::chrono::milliseconds sweepPause{5000};
    std::chrono::seconds stallTimeout{60};   // a stream silent this long ends its recording
    // How often a running recording writes its file's size and its figures into its row,
    // whatever the sweep is doing.
    std::chrono::milliseconds reportInterval{2000};
    // -1: until stopped. Scheduled, a sweep is over when every user inside its watch hours
    // has been asked about once since the sweep began.
    int maxSweeps = -1;
    // After a recording ended on a full disk, no recording starts for this long; the wait
    // doubles with each further full-disk end (up to 16 times this) and ends with a recording
    // that did not end so.
    std::chrono::milliseconds diskFullPause{30000};
    // How long shutdown waits for a stopped monitor still inside a service exchange; after
    // that the exchange is left to finish on its own (it writes nothing more).
    std::chrono::milliseconds shutdownGrace{2000};
    // Told of lives, recordings and a low disk; may be null.
    std::shared_ptr<MonitorEvents> events;
    // Free bytes of the file system that holds a folder (GBK path; it may not exist yet),
    // nullopt when unknown. Empty: the file system is asked (statvfs).
    std::function<std::optional<std::uint64_t>(const Text& folder)> freeSpace;
    // Each makes one observer for every recording that starts (live comments, work after the
    // recording); the observers hear of its files and of its end.
    std::vector<RecordingObserverFactory> observers;
};

// What a running recording has done so far.
struct RecordingFigures {
    RowId row = 0;
    std::uint64_t bytes = 0;
    std::time_t started = 0;
    double seconds = 0;
    std::optional<flv::StageFigures> media;  // the repair stage's figures, once it has begun
};

enum class StartResult { Started, EmptyList, AlreadyRunning, Failed };
enum class StopDownloadResult { Requested, NotRecording };

// The monitoring commands as core operations, shared by the window and the terminal.
// Owns the monitor thread and every recording thread; no thread is ever killed: each
// observes a stop token, so stops take effect within about a second.
// All methods may be called from any thread.
class MonitorController {
public:
    explicit MonitorController(AppContext& context, MonitorOptions options = {});
    ~MonitorController();  // stops everything and joins
    MonitorController(const MonitorController&) = delete;
    MonitorController& operator=(const MonitorController&) = delete;

    StartResult startMonitoring();   // writes the status text for each outcome
    void stopMonitoring();           // stops the monitor and every recording (RecordState::Stopped)
    bool isMonitoring() const;

    StopDownloadResult stopDownload(RowId id);  // only that row's recording
    bool deleteRow(RowId id);        // stops its recording, deletes, renumbers, saves
    std::string streamAddress(RowId id) const;  // the row's stream address, UTF-8 ("" when none)
    Text locateFilePath(RowId id) const;        // the row's file (GBK) when it exists, else ""

    // The figures of the row's running recording (media duration, bitrate, media/wall ratio);
    // empty when the row is not recording.
    std::optional<flv::StageFigures> recordingFigures(RowId id) const;

    int runningRecordings() const;
    // Every running recording with its figures; the one of row `id` (empty when it is not
    // recording).
    std::vector<RecordingFigures> runningRecordingFigures() const;
    std::optional<RecordingFigures> runningRecordingFigures(RowId id) const;
    // Blocks until the monitor has ended (maxSweeps) or been stopped, and every recording
    // has ended.
    void waitUntilIdle();
    // Ends the process's work promptly: stops all, waits for every recording to write its
    // end text (about a second), and for the monitor at most shutdownGrace.
    void shutdown();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // shared with the monitor threads, which may outlive us
};

} // namespace qingtong
