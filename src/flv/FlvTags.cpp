/*
 * Reads the first bytes of an audio or video tag's payload to tell a coded frame, a decoder
 * configuration, an end-of-sequence marker or anything else, with the codec and, for video,
 * whether it is a keyframe. Both the legacy layouts and the enhanced FourCC one are read; a
 * payload too short to say more comes back as Kind::Other with what was read so far.
 */
#include "flv/FlvTags.h"

#include "flv/ByteOrder.h"

namespace qingtong::flv {

namespace {

// Packet types of the enhanced signalling.
constexpr int kExSequenceStart = 0;
constexpr int kExCodedFrames = 1;
constexpr int kExSequenceEnd = 2;
constexpr int kExCodedFramesX = 3;
constexpr int kExMpeg2TsSequenceStart = 5;
constexpr int kExMultitrack = 6;
// Audio's multitrack packet type shares the value 5 with video's MPEG-2 TS sequence start, so each
// classifier uses its own list.
constexpr int kExAudioMultitrack = 5;

constexpr int kFrameKey = 1;
constexpr int kFrameCommand = 5;

// Legacy ids and FourCCs map onto the same two families; any other codec is Other.
CodecFamily familyOf(std::uint32_t codec, bool enhanced)
{
    if (enhanced)
        return codec == kFourCCAvc ? CodecFamily::Avc : codec == kFourCCHevc ? CodecFamily::Hevc : CodecFamily::Other;
    return codec == kVideoAvc ? CodecFamily::Avc : codec == kVideoHevc ? CodecFamily::Hevc : CodecFamily::Other;
}

} // namespace

MediaInfo classifyVideo(const std::uint8_t* payload, std::size_t size)
{
    MediaInfo info;
    if (size < 1)
        return info;
    const std::uint8_t first = payload[0];
    // Enhanced video: bits 4–6 are the frame type, the low nibble the packet type, bytes 1–4 the
    // FourCC; e.g. 0x91 is a keyframe of coded frames. Under 5 bytes only enhanced is set.
    if (first & 0x80) {
        info.enhanced = true;
        const int frameType = (first >> 4) & 0x07;
        const int packetType = first & 0x0F;
        if (size < 5)
            return info;
        info.codec = readU32(payload + 1);
        info.family = familyOf(info.codec, true);
        if (frameType == kFrameCommand)
            return info;
        switch (packetType) {
        case kExSequenceStart:
        case kExMpeg2TsSequenceStart:
            info.kind = MediaInfo::Kind::Config;
            info.configOffset = 5;
            break;
        case kExCodedFrames:
        case kExCodedFramesX:
        case kExMultitrack:
            info.kind = MediaInfo::Kind::Frame;
            info.keyframe = frameType == kFrameKey;
            break;
        case kExSequenceEnd:
            info.kind = MediaInfo::Kind::EndOfSequence;
            break;
        default:
            break;
        }
        return info;
    }

    const int frameType = first >> 4;
    info.codec = first & 0x0F;
    info.family = familyOf(info.codec, false);
    if (frameType == kFrameCommand)
        return info;
    // Other legacy codecs have no packet-type byte, so every non-command tag is a frame.
    if (info.family == CodecFamily::Other) {
        info.kind = MediaInfo::Kind::Frame;
        info.keyframe = frameType == kFrameKey;
        return info;
    }
    // AVC and HEVC: packet type, composition time (24 bits), then the data.
    if (size < 5)
        return info;
    // e.g. first byte 0x17 (frame type 1, codec 7, AVC) with packet type 0 is a configuration, its
    // record starting after the 5-byte header.
    switch (payload[1]) {
    case 0:
        info.kind = MediaInfo::Kind::Config;
        info.configOffset = 5;
        break;
    case 1:
        info.kind = MediaInfo::Kind::Frame;
        info.keyframe = frameType == kFrameKey;
        break;
    case 2:
        info.kind = MediaInfo::Kind::EndOfSequence;
        break;
    default:
        break;
    }
    return info;
}

MediaInfo classifyAudio(const std::uint8_t* payload, std::size_t size)
{
    MediaInfo info;
    if (size < 1)
        return info;
    const std::uint32_t format = payload[0] >> 4;
    info.codec = format;
    if (format == kAudioAac) {
        info.family = CodecFamily::Aac;
        if (size < 2)
            return info;
        if (payload[1] == 0) {
            info.kind = MediaInfo::Kind::Config;
            info.configOffset = 2;
        } else {
            info.kind = MediaInfo::Kind::Frame;
        }
        return info;
    }
    // Enhanced audio: the low nibble of the first byte is the packet type and bytes 1–4 the
    // FourCC; the family is not set here and stays Other.
    if (format == kAudioExHeader) {
        info.enhanced = true;
        if (size < 5)
            return info;
        info.codec = readU32(payload + 1);
        switch (payload[0] & 0x0F) {
        case kExSequenceStart:
            info.kind = MediaInfo::Kind::Config;
            info.configOffset = 5;
            break;
        case kExCodedFrames:
        case kExAudioMultitrack:
            info.kind = MediaInfo::Kind::Frame;
            break;
        case kExSequenceEnd:
            info.kind = MediaInfo::Kind::EndOfSequence;
            break;
        default:
            break;
        }
        return info;
    }
    // Any other sound format has no header to read: each tag is a frame.
    info.kind = MediaInfo::Kind::Frame;
    return info;
}

} // namespace qingtong::flv
