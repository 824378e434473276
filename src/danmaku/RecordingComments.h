#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/AppContext.h"
#include "danmaku/DanmakuClient.h"
#include "danmaku/DanmakuRecorder.h"
#include "monitor/RecordingObserver.h"

namespace qingtong::danmaku {

// The live comments of one recording: one connection to the room's push service for the
// whole recording, and a NAME.xml (and NAME.ass) beside each of its files, timed from that
// file's first frame. The connection starts with the first file, runs on a thread of its own
// and ends with the recording; the row's comment count follows what was written, at most
// once every `countInterval`.
class RecordingComments : public RecordingObserver, private DanmakuSink {
public:
    RecordingComments(MonitorList& list, RowId row, ClientOptions options,
                      std::chrono::milliseconds countInterval = std::chrono::milliseconds(2000));
    ~RecordingComments() override;

    void fileOpened(const std::string& path, flv::FileReason reason) override;
    void fileClosed(const std::string& path, const flv::FileResult& result) override;
    void recordingEnded(RecordState end, const RecordingSummary& summary) override;

    std::uint64_t comments() const { return m_recorder.comments(); }
    DanmakuClient::Figures figures() const { return m_client.figures(); }

private:
    void onEvents(const std::vector<DanmakuEvent>& events) override;
    void publishCount(bool now);

    MonitorList& m_list;
    RowId m_row;
    std::string m_roomId;
    std::chrono::milliseconds m_countInterval;
    DanmakuRecorder m_recorder;
    std::chrono::steady_clock::time_point m_lastCount{};
    std::uint64_t m_published = 0;
    bool m_started = false;      // recording thread only
    DanmakuClient m_client;      // last: stopped before the files it writes to go
};

// Whether `userId` records live comments: its per-user setting when it has one, else
// [danmaku] record of Config.ini.
bool commentsWanted(const DanmakuSettings& settings, const Text& runDirectory, const std::string& userId);

// Sets (nullopt: clears) the user's own choice in the per-user settings file, keeping the
// user's other settings and every other user's. False when the file could not be written.
bool setUserComments(const Text& runDirectory, const std::string& userId, std::optional<bool> on);
// The user's own choice; nullopt when the user follows Config.ini.
std::optional<bool> userComments(const Text& runDirectory, const std::string& userId);

// Makes the live-comment observer of each recording whose user records comments and whose
// room is known; the row's comment count starts at 0 then (and is cleared for a recording
// without comments). Config.ini and the per-user settings are read when each recording
// starts. `base` gives the connection's timings; its settings and room are filled in.
RecordingObserverFactory recordingCommentsFactory(AppContext& context, ClientOptions base = {});

} // namespace qingtong::danmaku
