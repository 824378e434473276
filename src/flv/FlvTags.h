#pragma once

#include <cstddef>
#include <cstdint>

// The FLV container: file header, tags, and what the first bytes of an audio or video tag
// say about its payload (legacy codec ids and the enhanced FourCC signalling).
namespace qingtong::flv {

constexpr std::uint8_t kTagAudio = 8;
constexpr std::uint8_t kTagVideo = 9;
constexpr std::uint8_t kTagScript = 18;

constexpr std::size_t kFileHeaderSize = 9;   // "FLV", version, flags, header size
constexpr std::size_t kTagHeaderSize = 11;   // type, size (24), time (24 + 8), stream id (24)
constexpr std::size_t kTagTrailerSize = 4;   // the tag's size, repeated after it
constexpr std::uint32_t kMaxTagData = 0xFFFFFF;

constexpr std::uint8_t kFlagAudio = 0x04;
constexpr std::uint8_t kFlagVideo = 0x01;

// Legacy codec ids.
constexpr std::uint32_t kVideoAvc = 7;
constexpr std::uint32_t kVideoHevc = 12;    // the H.265 id Chinese CDNs use
constexpr std::uint32_t kAudioAac = 10;
constexpr std::uint32_t kAudioExHeader = 9; // enhanced audio signalling

constexpr std::uint32_t fourCC(char a, char b, char c, char d)
{
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16)
        | (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}
constexpr std::uint32_t kFourCCAvc = fourCC('a', 'v', 'c', '1');
constexpr std::uint32_t kFourCCHevc = fourCC('h', 'v', 'c', '1');

enum class CodecFamily { Other, Avc, Hevc, Aac };

// What an audio or video tag carries.
struct MediaInfo {
    enum class Kind {
        Frame,          // coded media
        Config,         // decoder configuration (sequence header)
        EndOfSequence,  // the end-of-stream marker
        Other,          // command frames, enhanced metadata and the like: passed on as they are
    };
    Kind kind = Kind::Other;
    bool keyframe = false;        // a video frame a decoder can start at
    bool enhanced = false;        // FourCC signalling
    std::uint32_t codec = 0;      // legacy codec id, or the FourCC when enhanced
    CodecFamily family = CodecFamily::Other;
    std::size_t configOffset = 0; // Config: where the configuration record begins in the payload
};

MediaInfo classifyVideo(const std::uint8_t* payload, std::size_t size);
MediaInfo classifyAudio(const std::uint8_t* payload, std::size_t size);

} // namespace qingtong::flv
