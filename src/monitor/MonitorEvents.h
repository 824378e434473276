#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "app/MonitorRecord.h"
#include "platform/Text.h"

namespace qingtong {

// The user an event is about, as the row shows it (GBK).
struct EventUser {
    Text nickname;
    Text account;   // the public account number
    Text userId;
};

struct LiveEvent {
    EventUser user;
    Text room;
    bool notifyOnly = false;   // the user is marked "notify only": nothing is recorded
    std::time_t time = 0;
};

struct RecordingEvent {
    EventUser user;
    Text room;
    Text filePath;              // GBK; empty when no file could be made
    std::uint64_t bytes = 0;    // bytes in the file
    double seconds = 0;         // how long it recorded (media time when known, else wall time)
    RecordState end = RecordState::None;  // how it ended; None for recordingStarted
    Text reason;                // why it did not end normally, in the log's words; empty when it did
    bool completed = false;     // ended with a file worth keeping (stream ended, or stopped by a person)
    std::time_t time = 0;
};

struct DiskEvent {
    Text folder;                // the download folder (GBK)
    std::uint64_t freeBytes = 0;
    std::uint64_t minFreeBytes = 0;
    std::time_t time = 0;
};

// The service refused queries ("you are asking too much"): the pace of its host is halved.
// Told once per spell, at its first refusal.
struct ThrottleEvent {
    Text host;                      // the service host asked
    Text sign;                      // what was seen, in the log's words ("HTTP status 444")
    double requestsPerSecond = 0;   // the pace now
    double configuredRequestsPerSecond = 0;
    std::time_t time = 0;
};

// The work after a recording (its conversion or the command after it) failed for good.
struct PostEvent {
    EventUser user;
    Text room;
    std::vector<Text> files;    // the files it was about (GBK), all of them kept
    std::string step;           // "convert" or "command"
    std::string reason;         // the last failure, in the log's words
    int attempts = 0;           // tries of the command (0 for a conversion)
    std::time_t time = 0;
};

// Observer of what monitoring does, for notifications and the web page's event stream.
// Called on the monitor thread and the recording threads, never under a lock of the
// controller or the table; implementations must be thread-safe, return quickly (hand
// slow work to a thread of their own) and never call back into the controller.
class MonitorEvents {
public:
    virtual ~MonitorEvents() = default;
    virtual void wentLive(const LiveEvent&) {}
    virtual void recordingStarted(const RecordingEvent&) {}
    virtual void recordingEnded(const RecordingEvent&) {}
    virtual void diskLow(const DiskEvent&) {}
    virtual void throttled(const ThrottleEvent&) {}
    virtual void postFailed(const PostEvent&) {}
};

// Hands every event to each of several observers, in order.
class MonitorEventsFanout : public MonitorEvents {
public:
    explicit MonitorEventsFanout(std::vector<std::shared_ptr<MonitorEvents>> observers);
    void wentLive(const LiveEvent& event) override;
    void recordingStarted(const RecordingEvent& event) override;
    void recordingEnded(const RecordingEvent& event) override;
    void diskLow(const DiskEvent& event) override;
    void throttled(const ThrottleEvent& event) override;
    void postFailed(const PostEvent& event) override;

private:
    std::vector<std::shared_ptr<MonitorEvents>> m_observers;
};

} // namespace qingtong
