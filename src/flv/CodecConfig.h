#pragma once

#include <cstddef>
#include <cstdint>

// What the decoder configuration records say about the picture and the sound: enough for
// the file head (width, height, sample rate, channels).
namespace qingtong::flv {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// AVCDecoderConfigurationRecord: the size from its first sequence parameter set.
bool avcPictureSize(const std::uint8_t* record, std::size_t size, PictureSize& out);
// HEVCDecoderConfigurationRecord (hvcC): the size from its first sequence parameter set.
bool hevcPictureSize(const std::uint8_t* record, std::size_t size, PictureSize& out);

struct SoundFormat {
    int sampleRate = 0;
    int channels = 0;
};

// AudioSpecificConfig of AAC.
bool aacSoundFormat(const std::uint8_t* config, std::size_t size, SoundFormat& out);

} // namespace qingtong::flv
