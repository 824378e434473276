// What a file's head says, from tags built here.

#include <gtest/gtest.h>

#include "flv/HeadBuilder.h"
#include "support/FlvTestKit.h"

namespace qingtong {
namespace {

using flv::kAudio;
using flv::kVideo;

flv::Tag tagOf(const test::FlvTag& t)
{
    flv::Tag tag;
    tag.type = t.type;
    tag.timestamp = t.ts;
    tag.data = reinterpret_cast<const std::uint8_t*>(t.data.data());
    tag.size = static_cast<std::uint32_t>(t.data.size());
    tag.fullSize = tag.size;
    return tag;
}

test::FlvTag avTag(std::uint8_t type, std::string data)
{
    test::FlvTag t;
    t.type = type;
    t.data = std::move(data);
    return t;
}

flv::HeadBuilder::Config takeConfig(flv::HeadBuilder& head, flv::Track track, const test::FlvTag& t)
{
    const flv::Tag tag = tagOf(t);
    const flv::MediaInfo info = track == kVideo ? flv::classifyVideo(tag.data, tag.size)
                                                : flv::classifyAudio(tag.data, tag.size);
    return head.takeConfig(track, tag, info);
}

TEST(HeadBuilder, ConfigurationsAreTakenOnceAndAChangeIsNamed)
{
    flv::HeadBuilder head;
    // AVC configurations whose records the reader can not use (the picture comes from elsewhere).
    const auto first = avTag(9, std::string("\x17\x00\x00\x00\x00\x01\x64\x00\x1f", 9));
    const auto other = avTag(9, std::string("\x17\x00\x00\x00\x00\x01\x4d\x00\x1f", 9));
    // Only the composition time differs: the same configuration.
    const auto sameRecord = avTag(9, std::string("\x17\x00\x00\x00\x21\x01\x64\x00\x1f", 9));
    EXPECT_EQ(takeConfig(head, kVideo, first), flv::HeadBuilder::Config::First);
    EXPECT_EQ(takeConfig(head, kVideo, first), flv::HeadBuilder::Config::Repeated);
    EXPECT_EQ(takeConfig(head, kVideo, sameRecord), flv::HeadBuilder::Config::Repeated);
    EXPECT_EQ(takeConfig(head, kVideo, other), flv::HeadBuilder::Config::Changed);
    EXPECT_EQ(head.config(kVideo), other.data);
    EXPECT_TRUE(head.config(kAudio).empty());
}

TEST(HeadBuilder, DescribesTheMediaFromWhatTheStreamSays)
{
    flv::HeadBuilder head;
    flv::Timeline timeline(500, "");
    flv::FileMedia media;
    EXPECT_FALSE(head.info(media, timeline).hasVideo);

    // The stream's metadata stands in for a configuration that can not be read; other script
    // data is not taken.
    const auto meta = test::scriptTag("onMetaData", {{"width", 640}, {"height", 360}, {"framerate", 30}});
    const auto cue = test::scriptTag("onCuePoint", {{"time", 1}});
    EXPECT_TRUE(head.takeScript(tagOf(meta)));
    EXPECT_FALSE(head.takeScript(tagOf(cue)));
    takeConfig(head, kVideo, avTag(9, std::string("\x17\x00\x00\x00\x00\x01\x64\x00\x1f", 9)));
    // AAC-LC, 44.1 kHz, two channels; the tag's first byte says 22 kHz mono, the record wins.
    takeConfig(head, kAudio, avTag(8, std::string("\xa8\x00\x12\x10", 4)));
    flv::HeadInfo info = head.info(media, timeline);
    EXPECT_TRUE(info.hasVideo);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 360);
    EXPECT_EQ(info.framerate, 30) << "nothing measured yet";
    EXPECT_EQ(info.videoCodecId, 7);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.audioCodecId, 10);
    EXPECT_EQ(info.audioSampleRate, 44100);
    EXPECT_TRUE(info.stereo);

    // Measured: 40 ms frames are 25 a second.
    for (int i = 0; i < 50; ++i)
        timeline.place(kVideo, i * 40);
    EXPECT_EQ(head.info(media, timeline).framerate, 25);

    // A head written before the audio began learns of it.
    flv::HeadInfo written;
    written.hasVideo = true;
    const flv::HeadInfo updated = head.update(written, media, timeline);
    EXPECT_TRUE(updated.hasAudio);
    EXPECT_EQ(updated.audioSampleRate, 44100);
    EXPECT_EQ(updated.framerate, 25);
}

TEST(HeadBuilder, TheDurationRunsToTheEndOfTheLastFrame)
{
    flv::Timeline timeline(500, "");
    for (int i = 0; i < 50; ++i)
        timeline.place(kVideo, i * 40);
    flv::FileMedia media;
    EXPECT_EQ(flv::HeadBuilder::stats(media, 1234, timeline).durationMs, 0u);
    media.mediaTags = 50;
    media.lastTs = 1960;
    media.videoBytes = 5000;
    const flv::HeadStats stats = flv::HeadBuilder::stats(media, 9999, timeline);
    EXPECT_EQ(stats.durationMs, 2000u);
    EXPECT_EQ(stats.lastTimestamp, 1960u);
    EXPECT_EQ(stats.fileSize, 9999u);
}

} // namespace
} // namespace qingtong
