#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "app/AppContext.h"
#include "monitor/MonitorEvents.h"
#include "monitor/RecordingObserver.h"

// The work after a recording: each finished file (or, by the settings, the files of a whole
// broadcast) is converted to MP4 when asked, then given to the command after it (an upload, a
// copy to a NAS), whose success alone lets deleteAfter remove them. It runs on one thread of
// its own, one piece of work at a time, so a recording never waits for it. While it works for
// a recording that has ended, the row shows "转换中" or "上传中"; a command that failed every try
// leaves "上传失败" and a postFailed notification, and its files stay where they are. After
// each recording's work (and once at the start) old recordings are cleaned up by [record]
// keepDays and deleteOldestBelowMegabytes, never a file being recorded or still to be worked on.
namespace qingtong {

struct AfterRecordingOptions {
    // Pause after a failed try of the command, doubled after each further failure.
    std::chrono::milliseconds firstRetryPause{std::chrono::seconds(30)};
    // Work waiting at most; more is handed over (a conversion is redone at the next start,
    // a command is logged as not run) rather than held in memory without bound.
    std::size_t maxQueued = 1000;
};

class AfterRecording {
public:
    // `events` hears of failures (postFailed); may be null.
    AfterRecording(AppContext& context, std::shared_ptr<MonitorEvents> events, AfterRecordingOptions options = {});
    ~AfterRecording();  // finish(0)
    AfterRecording(const AfterRecording&) = delete;
    AfterRecording& operator=(const AfterRecording&) = delete;

    // For MonitorOptions::observers: an observer for each recording whose user's settings ask
    // for any work after it (none otherwise). The settings are taken when the recording starts.
    RecordingObserverFactory observerFactory();

    // Conversions that an earlier run left unfinished (a crash, a stop, work handed over) are
    // queued again: their partial files are removed and their FLVs converted anew. The
    // worker looks once the list and the settings have been read; this returns at once.
    void resumeInterrupted();

    // Waits until every piece of work is done, at most `grace`, then stops what still runs
    // and hands the rest over: an unfinished conversion leaves its FLV and the trace that
    // resumeInterrupted finds at the next start; a command not run is logged with its files.
    // Nothing recorded is ever removed by this. After it, new work is handed over at once.
    void finish(std::chrono::milliseconds grace);
    // Makes a finish() under way (or the next) stop waiting at once. Any thread.
    void interrupt();

    // Pieces of work waiting or under way.
    std::size_t pending() const;

    struct Impl;  // shared with the observers, which may outlive this object

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace qingtong
