#pragma once

#include <mutex>
#include <optional>

#include "app/MonitorRecord.h"
#include "flv/FlvStage.h"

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

// The figures as the table's rows hold them.
MediaFigures mediaFigures(const flv::StageFigures& figures);

} // namespace qingtong
