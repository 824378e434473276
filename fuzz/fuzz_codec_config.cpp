// Reads the input as every kind of decoder configuration and as the first bytes of audio and
// video tags. Besides the sanitizers' findings it checks that a size or format that is
// reported lies within what the readers promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "flv/CodecConfig.h"
#include "flv/FlvTags.h"

using namespace qingtong::flv;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkPicture(bool ok, const PictureSize& size)
{
    if (ok)
        check(size.width > 0 && size.height > 0 && size.width <= 16384 && size.height <= 16384);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PictureSize picture;
    checkPicture(avcPictureSize(data, size, picture), picture);
    PictureSize hevc;
    checkPicture(hevcPictureSize(data, size, hevc), hevc);
    SoundFormat sound;
    if (aacSoundFormat(data, size, sound))
        check(sound.sampleRate > 0);

    const MediaInfo video = classifyVideo(data, size);
    if (video.kind == MediaInfo::Kind::Config)
        check(video.configOffset <= size);
    const MediaInfo audio = classifyAudio(data, size);
    if (audio.kind == MediaInfo::Kind::Config)
        check(audio.configOffset <= size);
    // The record behind a tag's configuration, as the stage reads it.
    if (video.kind == MediaInfo::Kind::Config && video.configOffset <= size) {
        PictureSize inner;
        if (video.family == CodecFamily::Avc)
            checkPicture(avcPictureSize(data + video.configOffset, size - video.configOffset, inner), inner);
        if (video.family == CodecFamily::Hevc)
            checkPicture(hevcPictureSize(data + video.configOffset, size - video.configOffset, inner), inner);
    }
    return 0;
}
