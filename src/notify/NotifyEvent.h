#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "platform/Text.h"

namespace qingtong {

// One notification, as webhooks, the web page and the desktop window receive it.
struct NotifyEvent {
    enum class Kind { Live, RecordingFinished, RecordingFailed, DiskLow, Throttled, Test, PostFailed };

    Kind kind = Kind::Test;
    std::time_t time = 0;
    EventUser user;             // Live and recordings
    Text room;
    bool notifyOnly = false;    // Live
    Text filePath;              // recordings; empty when no file was kept
    std::uint64_t bytes = 0;
    double seconds = 0;
    Text endText;               // recordings: cell 7 at the end
    Text reason;                // RecordingFailed: why
    Text folder;                // DiskLow
    std::uint64_t freeBytes = 0;
    std::uint64_t minFreeBytes = 0;
    Text host;                  // Throttled: the service host, what it answered, the pace now
    Text sign;
    double requestsPerSecond = 0;
    double configuredRequestsPerSecond = 0;
    std::vector<Text> files;    // PostFailed: the files kept
    std::string step;           // PostFailed: "convert" or "command"
    int attempts = 0;           // PostFailed: tries of the command
};

// The "event" field: "live", "recordingFinished", "recordingFailed", "diskLow", "throttled",
// "test", "postFailed".
const char* eventName(NotifyEvent::Kind kind);

NotifyEvent notifyEvent(const LiveEvent& event);
// A finished or a failed recording, by how it ended.
NotifyEvent notifyEvent(const RecordingEvent& event);
NotifyEvent notifyEvent(const DiskEvent& event);
NotifyEvent notifyEvent(const ThrottleEvent& event);
NotifyEvent notifyEvent(const PostEvent& event);
NotifyEvent testEvent(std::time_t now);

// A short line in Chinese that says what happened (UTF-8), for chat messages and the
// desktop window's notifications.
std::string eventSummary(const NotifyEvent& event);
// The title of a desktop notification (UTF-8).
std::string eventTitle(const NotifyEvent& event);

// The JSON document a webhook receives (UTF-8):
// {"event","time","timestamp","text","user":{"nickname","account","userId"},"room",
//  "notifyOnly","file":{"path","bytes","seconds"},"endText","reason",
//  "disk":{"folder","freeMegabytes","minFreeMegabytes"},
//  "throttle":{"host","sign","requestsPerSecond","configuredRequestsPerSecond"},
//  "post":{"step","files","attempts"}}; members that do not apply are left out.
std::string eventJson(const NotifyEvent& event);

// Local time as ISO 8601 with its offset: 2024-05-01T20:15:03+08:00.
std::string isoLocalTime(std::time_t when);

} // namespace qingtong
