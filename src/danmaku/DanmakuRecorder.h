#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "danmaku/DanmakuClient.h"
#include "danmaku/DanmakuFile.h"

namespace qingtong::danmaku {

// The files of one recording's comments: NAME.xml (and NAME.ass when asked), with times on
// the recording's timeline. The recording opens them with its first frame's time and splits
// them with the video; the client hands events in from its own thread.
class DanmakuRecorder : public DanmakuSink {
public:
    DanmakuRecorder(std::string roomId, bool ass, AssOptions assOptions = {});
    ~DanmakuRecorder() override;

    // Begins NAME.xml (and NAME.ass) for the FLV file at `flvPath`; `originUnixMs` is the
    // wall-clock time of that file's first frame. An open pair is closed first. The files are
    // made with the first event that comes for them, so a video during which nothing came (a
    // room whose comments can not be had) gets none. False when an event came and the XML
    // could not be made (logged).
    bool open(const std::string& flvPath, std::int64_t originUnixMs);
    // The recording went on in a new file: the comments follow it into new files.
    bool split(const std::string& flvPath, std::int64_t originUnixMs) { return open(flvPath, originUnixMs); }
    void close();
    // Closes the open pair and removes it: its video was removed for holding no media.
    void discard();

    void onEvents(const std::vector<DanmakuEvent>& events) override;

    std::string xmlPath() const;
    std::uint64_t comments() const { return m_comments; }

    // NAME.xml for NAME.flv (any other extension is replaced the same way, none is added to).
    static std::string besideVideo(const std::string& videoPath, const std::string& extension);

private:
    std::string m_roomId;
    bool m_ass;
    mutable std::mutex m_mutex;
    XmlDanmakuWriter m_xml;
    AssDanmakuWriter m_assWriter;
    std::int64_t m_origin = 0;
    std::string m_video;          // the FLV whose files are to be made; "" when none is
    bool m_failed = false;        // its files could not be made
    bool makeFiles();             // m_mutex held
    std::atomic<std::uint64_t> m_comments{0};
};

} // namespace qingtong::danmaku
