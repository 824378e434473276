/*
 * Keeps one recording's comment files beside its video. open and split only note the video path
 * and its origin, and makeFiles creates the XML writer (and the ASS writer when asked) on the
 * first batch onEvents receives. Every public method except comments() takes m_mutex, because the
 * client hands events in from its own thread; makeFiles relies on its caller holding it.
 */
#include "danmaku/DanmakuRecorder.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"

namespace qingtong::danmaku {

DanmakuRecorder::DanmakuRecorder(std::string roomId, bool ass, AssOptions assOptions)
    : m_roomId(std::move(roomId)), m_ass(ass), m_assWriter(std::move(assOptions))
{
}

DanmakuRecorder::~DanmakuRecorder()
{
    close();
}

std::string DanmakuRecorder::besideVideo(const std::string& videoPath, const std::string& extension)
{
    // Only a dot after the last slash or backslash counts as an extension: "rec/a.flv" gives
    // "rec/a.xml", while "rec.d/a" gives "rec.d/a.xml".
    const std::size_t dot = videoPath.rfind('.');
    const std::size_t slash = videoPath.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return videoPath + extension;
    return videoPath.substr(0, dot) + extension;
}

bool DanmakuRecorder::open(const std::string& flvPath, std::int64_t originUnixMs)
{
    const std::lock_guard lock(m_mutex);
    // No files are made here, and m_failed is reset so the new video gets its own attempt.
    m_xml.close();
    m_assWriter.close();
    m_origin = originUnixMs;
    m_video = flvPath;
    m_failed = false;
    return true;
}

bool DanmakuRecorder::makeFiles()
{
    if (m_xml.isOpen())
        return true;
    // m_failed stops a retry, and a repeated warning, on every later batch for the same video.
    if (m_video.empty() || m_failed)
        return false;
    const std::string xml = besideVideo(m_video, ".xml");
    if (!m_xml.open(xml, m_origin, m_roomId)) {
        m_failed = true;
        log::warn("live comments of room {}: {} could not be created; comments are not recorded", m_roomId,
                  log::excerpt(xml, 300));
        return false;
    }
    // An ASS failure is only logged, and the XML is still recorded.
    if (m_ass && !m_assWriter.open(besideVideo(m_video, ".ass")))
        log::warn("live comments of room {}: the subtitle file beside {} could not be created", m_roomId,
                  log::excerpt(m_video, 300));
    return true;
}

void DanmakuRecorder::close()
{
    const std::lock_guard lock(m_mutex);
    m_xml.close();
    m_assWriter.close();
    // With m_video empty, makeFiles refuses, so events arriving after close make no files.
    m_video.clear();
}

void DanmakuRecorder::discard()
{
    const std::lock_guard lock(m_mutex);
    // The paths are gathered while the writers are open and removed only after they are closed;
    // removal errors are ignored.
    std::vector<std::string> paths;
    if (m_xml.isOpen())
        paths.push_back(m_xml.path());
    if (m_assWriter.isOpen())
        paths.push_back(m_assWriter.path());
    m_xml.close();
    m_assWriter.close();
    m_video.clear();
    for (const std::string& path : paths) {
        std::error_code ignored;
        std::filesystem::remove(pathFromUtf8(path), ignored);
    }
}

std::string DanmakuRecorder::xmlPath() const
{
    const std::lock_guard lock(m_mutex);
    return m_xml.path();
}

void DanmakuRecorder::onEvents(const std::vector<DanmakuEvent>& events)
{
    const std::lock_guard lock(m_mutex);
    // An empty batch returns before makeFiles, so a video during which nothing came gets no files.
    if (events.empty() || !makeFiles())
        return;
    for (const DanmakuEvent& e : events) {
        m_xml.add(e);
        if (e.kind == DanmakuEvent::Kind::Chat) {
            // m_comments is atomic because comments() reads it without the mutex.
            ++m_comments;
            m_assWriter.addComment(timelineSeconds(e.unixMs, m_origin), e.text);
        }
    }
    if (!m_xml.flush())
        log::warn("live comments of room {}: writing {} failed", m_roomId, log::excerpt(m_xml.path(), 300));
    m_assWriter.flush();
}

} // namespace qingtong::danmaku
