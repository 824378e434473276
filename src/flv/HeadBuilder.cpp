/*
 * Holds what the stream has said of its media (decoder configuration payloads, the last audio
 * frame's first byte, the last video codec, the stream's onMetaData) and turns it into a file
 * head. takeConfig reports a configuration as first, repeated or changed; info builds a head from
 * what is held, update folds that into one already written, and stats derives duration and sizes
 * from a file's counts.
 */
#include "flv/HeadBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flv/Amf.h"
#include "flv/CodecConfig.h"

namespace qingtong::flv {

namespace {

// Equal when the classification matches and the payloads agree from the record's start on; bytes
// before configOffset, such as the legacy composition time, are not compared.
bool sameConfig(const std::string& held, const MediaInfo& heldInfo, const Tag& tag, const MediaInfo& info)
{
    if (heldInfo.codec != info.codec || heldInfo.enhanced != info.enhanced || heldInfo.configOffset != info.configOffset)
        return false;
    const std::size_t offset = info.configOffset;
    if (tag.size < offset || held.size() != tag.size)
        return false;
    return std::memcmp(held.data() + offset, tag.data + offset, tag.size - offset) == 0;
}

} // namespace

HeadBuilder::Config HeadBuilder::takeConfig(Track track, const Tag& tag, const MediaInfo& info)
{
    std::string& held = track == kVideo ? m_videoConfig : m_audioConfig;
    MediaInfo& heldInfo = track == kVideo ? m_videoInfo : m_audioInfo;
    if (!held.empty() && sameConfig(held, heldInfo, tag, info))
        return Config::Repeated;
    const bool changed = !held.empty();
    held.assign(reinterpret_cast<const char*>(tag.data), tag.size);
    heldInfo = info;
    return changed ? Config::Changed : Config::First;
}

void HeadBuilder::noteFrame(Track track, const Tag& tag, const MediaInfo& info)
{
    if (track == kAudio && tag.size > 0)
        m_audioFlags = tag.data[0];
    if (track == kVideo)
        m_videoFrameCodec = info.codec;
}

bool HeadBuilder::takeScript(const Tag& tag)
{
    ScriptData script;
    if (!decodeScript(tag.data, tag.size, script) || script.name != "onMetaData")
        return false;
    // The same metadata sent again is accepted without being read a second time.
    if (m_sourceMetadata.size() == tag.size && std::memcmp(m_sourceMetadata.data(), tag.data, tag.size) == 0)
        return true;
    m_sourceMetadata.assign(reinterpret_cast<const char*>(tag.data), tag.size);
    m_sourceWidth = script.value.numberOf("width", m_sourceWidth);
    m_sourceHeight = script.value.numberOf("height", m_sourceHeight);
    m_sourceFramerate = script.value.numberOf("framerate", m_sourceFramerate);
    return true;
}

HeadStats HeadBuilder::stats(const FileMedia& media, std::uint64_t fileSize, const Timeline& timeline)
{
    HeadStats stats;
    if (media.mediaTags > 0) {
        // Duration runs one frame interval past the last timestamp, the video one if the file
        // holds video: lastTs 9960 with a 40 ms interval gives 10000 ms; with no media tags it
        // stays 0.
        const Track last = media.videoBytes > 0 ? kVideo : kAudio;
        stats.durationMs = media.lastTs + static_cast<std::uint32_t>(timeline.interval(last));
    }
    stats.lastTimestamp = media.lastTs;
    stats.videoBytes = media.videoBytes;
    stats.audioBytes = media.audioBytes;
    stats.fileSize = fileSize;
    return stats;
}

HeadInfo HeadBuilder::info(const FileMedia& media, const Timeline& timeline) const
{
    HeadInfo info;
    if (!m_videoConfig.empty()) {
        info.hasVideo = true;
        info.videoCodecId = m_videoInfo.codec;
        PictureSize picture;
        const auto* record = reinterpret_cast<const std::uint8_t*>(m_videoConfig.data()) + m_videoInfo.configOffset;
        // std::min gives a size of 0 rather than a wrapped one if the payload is shorter than
        // configOffset.
        const std::size_t size = m_videoConfig.size() - std::min(m_videoConfig.size(), m_videoInfo.configOffset);
        const bool known = (m_videoInfo.family == CodecFamily::Avc && avcPictureSize(record, size, picture))
            || (m_videoInfo.family == CodecFamily::Hevc && hevcPictureSize(record, size, picture));
        // If the record yields no size, or the codec is neither AVC nor HEVC, onMetaData's width
        // and height are used.
        info.width = known ? picture.width : m_sourceWidth;
        info.height = known ? picture.height : m_sourceHeight;
    } else if (media.videoBytes > 0) {
        info.hasVideo = true;
        info.videoCodecId = m_videoFrameCodec;
        info.width = m_sourceWidth;
        info.height = m_sourceHeight;
    }
    if (info.hasVideo) {
        // Frames per second from the measured interval, to two decimals: 40 ms gives 25.00, 33 ms
        // gives 30.30; onMetaData's framerate is used until the timeline has seen video.
        const double measured = std::round(1000.0 / static_cast<double>(timeline.interval(kVideo)) * 100) / 100;
        info.framerate = timeline.seen(kVideo) ? measured : m_sourceFramerate;
    }
    if (!m_audioConfig.empty() || media.audioBytes > 0) {
        info.hasAudio = true;
        // The legacy audio byte: codec in the high nibble, rate index in bits 2–3, 16-bit in bit
        // 1, stereo in bit 0; e.g. 0xAF gives codec 10, 44100 Hz, 16 bits, stereo.
        const std::uint8_t flags = !m_audioConfig.empty() ? static_cast<std::uint8_t>(m_audioConfig[0]) : m_audioFlags;
        static const int kRates[] = {5512, 11025, 22050, 44100};
        info.audioCodecId = flags >> 4;
        info.audioSampleRate = kRates[(flags >> 2) & 3];
        info.audioSampleSize = (flags & 0x02) ? 16 : 8;
        info.stereo = flags & 0x01;
        SoundFormat sound;
        // For AAC, the rate and channels read from the configuration record replace the flag
        // byte's.
        if (m_audioInfo.family == CodecFamily::Aac && m_audioConfig.size() > m_audioInfo.configOffset
            && aacSoundFormat(reinterpret_cast<const std::uint8_t*>(m_audioConfig.data()) + m_audioInfo.configOffset,
                              m_audioConfig.size() - m_audioInfo.configOffset, sound)) {
            info.audioSampleRate = sound.sampleRate;
            info.stereo = sound.channels >= 2;
        }
    }
    return info;
}

HeadInfo HeadBuilder::update(HeadInfo written, const FileMedia& media, const Timeline& timeline) const
{
    const HeadInfo now = info(media, timeline);
    // Only the frame rate is always refreshed: audio is filled in once, for a track that began
    // after the head was written, and video's codec and size stay as first written.
    written.framerate = now.framerate;
    if (!written.hasAudio && now.hasAudio) {
        written.hasAudio = true;
        written.audioCodecId = now.audioCodecId;
        written.audioSampleRate = now.audioSampleRate;
        written.audioSampleSize = now.audioSampleSize;
        written.stereo = now.stereo;
    }
    written.hasVideo = written.hasVideo || now.hasVideo;
    return written;
}

} // namespace qingtong::flv
