#pragma once

#include <mutex>
#include <optional>

#include "flv/FlvStage.h"
#include "platform/Text.h"

namespace qingtong {

// The figures of one recording (media duration, bitrate, media time against wall time), for
// whoever shows them. The recording thread attaches its repair stage while it runs and
// detaches it at the end, when the last figures are kept. Any thread may read.
class RecordingProgress {
public:
    void attach(const flv::FlvStage* stage);
    void detach();
    // Empty before the recording began; the last figures after it ended.
    std::optional<flv::StageFigures> figures() const;

private:
    mutable std::mutex m_mutex;
    const flv::FlvStage* m_stage = nullptr;
    std::optional<flv::StageFigures> m_last;
};

// The figures as one short line (GBK): media duration, bitrate and the media/wall ratio,
// e.g. "媒体时长 01:02:03  码率 2450 kbps  媒体/实时 1.00". The ratio is left out until known.
Text recordingFiguresText(const flv::StageFigures& figures);

} // namespace qingtong
