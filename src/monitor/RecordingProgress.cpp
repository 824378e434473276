/*
 * Lets any thread read a recording's figures: reads go to the attached stage under the mutex, and
 * detach keeps a copy for later.
 */
#include "monitor/RecordingProgress.h"

namespace qingtong {

void RecordingProgress::attach(const flv::FlvStage* stage)
{
    std::lock_guard lock(m_mutex);
    m_stage = stage;
}

void RecordingProgress::detach()
{
    std::lock_guard lock(m_mutex);
    // The figures are copied before the pointer is dropped, so figures() still answers after the
    // stage is gone.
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

MediaFigures mediaFigures(const flv::StageFigures& figures)
{
    return {figures.mediaMs, figures.timeline, figures.bitrateKbps, figures.speedRatio};
}

} // namespace qingtong
