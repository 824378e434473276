#include "monitor/RecordingProgress.h"

#include <cstdio>

#include "platform/codePage.h"

namespace qingtong {

void RecordingProgress::attach(const flv::FlvStage* stage)
{
    std::lock_guard lock(m_mutex);
    m_stage = stage;
}

void RecordingProgress::detach()
{
    std::lock_guard lock(m_mutex);
    if (m_stage)
        m_last = m_stage->figures();
    m_stage = nullptr;
}

std::optional<flv::StageFigures> RecordingProgress::figures() const
{
    std::lock_guard lock(m_mutex);
    if (m_stage)
        return m_stage->figures();
    return m_last;
}

Text recordingFiguresText(const flv::StageFigures& figures)
{
    const long long seconds = figures.mediaMs / 1000;
    char line[160];
    std::snprintf(line, sizeof line, "媒体时长 %02lld:%02lld:%02lld  码率 %.0f kbps", seconds / 3600,
                  seconds / 60 % 60, seconds % 60, figures.bitrateKbps);
    std::string text = line;
    if (!figures.timeline)
        text = "码率 " + std::to_string(static_cast<long long>(figures.bitrateKbps + 0.5)) + " kbps";
    else if (figures.speedRatio > 0) {
        std::snprintf(line, sizeof line, "  媒体/实时 %.2f", figures.speedRatio);
        text += line;
    }
    return utf8ToAnsi(text);
}

} // namespace qingtong
