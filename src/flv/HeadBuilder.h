#pragma once

#include <cstdint>
#include <string>

#include "flv/FlvFile.h"
#include "flv/FlvTags.h"
#include "flv/TagReader.h"
#include "flv/Timeline.h"

// What a file's head says of the media: picture size and codecs from the decoder
// configurations (the stream's own metadata stands in where they can not be read), the frame
// rate as measured, the sound from the AAC configuration or the audio tags' first byte; and
// the figures of the media a file holds.
namespace qingtong::flv {

// What a file holds of the media, counted tag by tag.
struct FileMedia {
    bool originSet = false;
    std::int64_t origin = 0;      // stage time of the file's first media tag
    bool sawKeyframe = false;
    std::uint64_t mediaTags = 0;
    std::uint32_t lastTs = 0;
    std::uint64_t videoBytes = 0;
    std::uint64_t audioBytes = 0;
};

class HeadBuilder {
public:
    enum class Config {
        Repeated,  // the same as the one held: nothing to do
        First,     // the track's first configuration
        Changed,   // a new one: it must not share a file with the old one
    };
    // A decoder configuration tag (its whole payload is kept).
    Config takeConfig(Track track, const Tag& tag, const MediaInfo& info);
    const std::string& config(Track track) const { return track == kVideo ? m_videoConfig : m_audioConfig; }
    // A coded frame: what it says of the codec, for a stream that sends no configuration.
    void noteFrame(Track track, const Tag& tag, const MediaInfo& info);
    // A script tag: true when it is the stream's onMetaData, which is taken here (a file gets
    // a head of its own, never the stream's); false for other script data.
    bool takeScript(const Tag& tag);

    // The head's description of a file holding `media`, with the frame rate of `timeline`.
    HeadInfo info(const FileMedia& media, const Timeline& timeline) const;
    // The head as written so far, learning of what it did not know (a track that began
    // later, the frame rate measured since).
    HeadInfo update(HeadInfo written, const FileMedia& media, const Timeline& timeline) const;
    // The figures of `media`, the file ending at `fileSize`: the duration runs to the end of
    // the last frame.
    static HeadStats stats(const FileMedia& media, std::uint64_t fileSize, const Timeline& timeline);

private:
    std::string m_videoConfig;     // whole tag payloads
    std::string m_audioConfig;
    MediaInfo m_videoInfo;
    MediaInfo m_audioInfo;
    std::uint8_t m_audioFlags = 0;        // first byte of the last audio frame
    std::uint32_t m_videoFrameCodec = 0;  // codec of the last video frame
    std::string m_sourceMetadata;
    double m_sourceWidth = 0;
    double m_sourceHeight = 0;
    double m_sourceFramerate = 0;
};

} // namespace qingtong::flv
