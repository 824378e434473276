/*
 * Converts an FLV recording to MP4 without decoding, then checks the result before it takes its
 * final name. readFlv feeds the FLV in chunks to a tag reader, which calls back into Remuxer.
 * Remuxer keeps each track's codec configuration and holds frames back until the MP4 header can be
 * written. After that it forwards every frame one step late, so that the next frame's time gives
 * its duration. remuxFlvToMp4 writes into a ".part" file, reads it back with probeMp4, compares
 * frame counts and duration, and only then renames it. A single stop token is checked by every
 * layer, including libavformat's own I/O through interrupt callbacks.
 */
#include "post/Mp4Remux.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "flv/CodecConfig.h"
#include "flv/FlvTags.h"
#include "flv/TagReader.h"
#include "platform/log.h"

namespace qingtong::post {

namespace {

// Bytes asked of avio_read on each turn of readFlv's loop (1 MiB).
constexpr std::size_t kReadSize = 1 << 20;
// Tags held back while looking for the configurations the MP4's header needs.
constexpr std::size_t kMaxHeldTags = 2000;
// When either limit is reached, the header is written even if an expected configuration never
// came. A track without a configuration then gets no stream in the MP4.
constexpr std::size_t kMaxHeldBytes = 64u << 20;
// A duration within this share of the FLV's passes the check (with a floor for very short
// files, whose last frame alone may be more than 1 %).
constexpr double kDurationTolerance = 0.01;
// Worked example: a 3 s FLV may differ by max(0.03, 0.05) = 0.05 s, while a 600 s FLV may differ
// by 6 s.
constexpr double kDurationFloorSeconds = 0.05;
// FLV timestamps are in milliseconds. Streams are given this time base before the header, but
// libavformat may replace it when writing the header, so writePacket rescales every packet from
// it.
const AVRational kMillisecond{1, 1000};

// Turns a negative libav error code into readable text for the failure messages.
std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// libavformat's own messages go to the program's log, warnings and worse only.
void routeLibavLog()
{
    // The log level and callback are process-wide settings, so they are installed once, even when
    // conversions and probes run on several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback([](void* avcl, int level, const char* format, va_list args) {
            // In libav a larger level number means less severe, so info, verbose and debug
            // messages are dropped here.
            if (level > AV_LOG_WARNING)
                return;
            char line[1024];
            // With prefix set to 1, the formatted line starts with the name of the component that
            // logged it.
            int prefix = 1;
            av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
            std::string text = line;
            // Trailing line breaks are trimmed, and a message that was only a line break is not
            // logged at all.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (!text.empty())
                log::warn("libavformat: {}", log::excerpt(text, 1000));
        });
    });
}

// The path is built from UTF-8 bytes through u8string, so non-ASCII names are not read in the
// narrow locale encoding.
std::filesystem::path fsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Big-endian, three bytes: 01 02 03 gives 0x010203.
std::uint32_t readU24(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]; }

// A composition offset: 24 bits, signed.
std::int32_t readSi24(const std::uint8_t* p)
{
    const std::uint32_t v = readU24(p);
    // Sign extension from bit 23: 0xFFFFFF gives -1, 0x800000 gives -8388608, and 0x000010 stays
    // 16.
    return static_cast<std::int32_t>(v & 0x800000 ? v | 0xFF000000u : v);
}

// One frame in milliseconds, taken from an FLV tag. pts is dts plus the composition offset, and
// data is the payload without the FLV tag's own header bytes.
struct Packet {
    bool video = false;
    bool keyframe = false;
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::vector<std::uint8_t> data;
};

// One track of the MP4 and the packet that waits for the next one to know its duration.
struct Track {
    bool present = false;        // has a configuration (and so a stream in the MP4)
    std::vector<std::uint8_t> config;
    flv::CodecFamily family = flv::CodecFamily::Other;
    AVStream* stream = nullptr;
    // These stay at -1 until the first successful write. lastDuration is reused for the final
    // packet in finish(), and the dts and presentationEnd values feed figures().
    std::int64_t firstDts = -1;
    std::int64_t lastDts = -1;
    std::int64_t lastDuration = 0;
    std::int64_t presentationEnd = 0;  // the latest presentation time + duration written
    std::int64_t written = 0;
    std::optional<Packet> waiting;
};

// Receives the FLV header flags and then each tag from flv::TagReader, and finish() must be called
// after the last tag. The first failure is kept in m_error and stays there: every later tag is
// ignored, and finish() returns false.
class Remuxer : public flv::TagReader::Handler {
public:
    Remuxer(std::string partialPath, std::stop_token stop) : m_partial(std::move(partialPath)), m_stop(stop) {}
    // Closes the output when finish() was never reached, so the file handle is released before
    // remuxFlvToMp4 deletes the partial file.
    ~Remuxer() override { closeOutput(); }
    Remuxer(const Remuxer&) = delete;
    Remuxer& operator=(const Remuxer&) = delete;

    void onFileHeader(std::uint8_t flags) override
    {
        // These flags decide which configurations maybeWriteHeader waits for before it writes the
        // MP4 header.
        m_expectVideo = flags & flv::kFlagVideo;
        m_expectAudio = flags & flv::kFlagAudio;
    }

    void onTag(const flv::Tag& tag) override
    {
        // Empty tags carry nothing to convert.
        if (!m_error.empty() || tag.size == 0)
            return;
        if (tag.type == flv::kTagVideo)
            videoTag(tag);
        else if (tag.type == flv::kTagAudio)
            audioTag(tag);
    }

    // The end of the FLV: the header if it is not written yet, the waiting packets, the index.
    bool finish()
    {
        if (!m_error.empty())
            return false;
        // This branch covers a short file that ended while still waiting for an expected
        // configuration. writeHeader then writes whatever tracks are present.
        if (!m_headerWritten && !writeHeader())
            return false;
        for (Track* track : {&m_video, &m_audio}) {
            if (track->waiting) {
                // The last frame has no successor, so it reuses the previous frame's gap. For
                // example, audio arriving every 23 ms ends on a 23 ms frame, and a track with a
                // single frame gets 1 ms.
                const std::int64_t duration = track->lastDuration > 0 ? track->lastDuration : 1;
                if (!writePacket(*track, std::move(*track->waiting), duration))
                    return false;
                track->waiting.reset();
            }
        }
        // With +faststart, the trailer step also moves the index to the front by rewriting the
        // file. A stop can interrupt this through the interrupt callback.
        const int rc = av_write_trailer(m_out);
        if (rc < 0)
            return fail(stopRequested() ? "stopped" : "the MP4's index could not be written: " + avError(rc));
        // Closing the file can fail too, and that failure fails the whole conversion.
        return closeOutput();
    }

    bool stopRequested() const { return m_stop.stop_requested(); }
    const std::string& error() const { return m_error; }
    bool failed() const { return !m_error.empty(); }
    // The FLV's duration runs from the earliest first dts of any written track to the latest
    // presentation end. Example: video starts at 0 and ends at 10040, audio starts at 20 and ends
    // at 10023, which gives 10.04 s.
    RemuxFigures figures() const
    {
        RemuxFigures f;
        f.videoFrames = m_video.written;
        f.audioFrames = m_audio.written;
        f.droppedFrames = m_dropped;
        f.adjustedTimes = m_adjusted;
        std::int64_t first = -1, end = 0;
        for (const Track* track : {&m_video, &m_audio}) {
            if (track->written == 0)
                continue;
            if (first < 0 || track->firstDts < first)
                first = track->firstDts;
            end = std::max(end, track->presentationEnd);
        }
        f.flvSeconds = first < 0 ? 0 : static_cast<double>(end - first) / 1000.0;
        return f;
    }

private:
    // Only the first reason is kept. It always returns false, so callers can write "return
    // fail(...)".
    bool fail(std::string why)
    {
        if (m_error.empty())
            m_error = std::move(why);
        return false;
    }

    void videoTag(const flv::Tag& tag)
    {
        const flv::MediaInfo info = flv::classifyVideo(tag.data, tag.size);
        // End-of-sequence markers and unclassified tags are skipped and not counted as dropped.
        if (info.kind == flv::MediaInfo::Kind::EndOfSequence || info.kind == flv::MediaInfo::Kind::Other)
            return;
        if (info.family != flv::CodecFamily::Avc && info.family != flv::CodecFamily::Hevc) {
            fail("the pictures are neither H.264 nor H.265 (codec " + std::to_string(info.codec) + ")");
            return;
        }
        if (info.kind == flv::MediaInfo::Kind::Config) {
            takeConfig(m_video, info, tag);
            return;
        }
        // In the classic layout the composition offset is in bytes 2–4 and the frame data starts
        // at 5. In the enhanced layout, packet type 1 puts the offset in bytes 5–7 and the data at
        // 8, while type 3 has no offset and its data starts at 5.
        std::size_t offset = 5;
        std::int32_t cts = 0;
        if (info.enhanced) {
            const int packetType = tag.data[0] & 0x0F;
            if (packetType == 1) {  // coded frames with a composition offset
                if (tag.size < 8)
                    return;
                cts = readSi24(tag.data + 5);
                offset = 8;
            } else if (packetType != 3) {  // 3: coded frames, offset zero
                fail("the pictures use FLV's multitrack signalling, which the conversion does not take");
                return;
            }
        } else {
            cts = readSi24(tag.data + 2);
        }
        // A tag that holds only header bytes and no frame data is skipped.
        if (tag.size <= offset)
            return;
        media(m_video, true, info.keyframe, tag, offset, cts);
    }

    void audioTag(const flv::Tag& tag)
    {
        const flv::MediaInfo info = flv::classifyAudio(tag.data, tag.size);
        if (info.kind == flv::MediaInfo::Kind::EndOfSequence || info.kind == flv::MediaInfo::Kind::Other)
            return;
        // Any enhanced audio signalling is refused, even when it carries AAC.
        if (info.family != flv::CodecFamily::Aac || info.enhanced) {
            fail("the sound is not AAC (codec " + std::to_string(info.codec) + ")");
            return;
        }
        if (info.kind == flv::MediaInfo::Kind::Config) {
            takeConfig(m_audio, info, tag);
            return;
        }
        // An AAC tag has its format byte and packet-type byte first, and the raw frame starts at
        // byte 2. Every sound frame is marked as a keyframe.
        if (tag.size <= 2)
            return;
        media(m_audio, false, true, tag, 2, 0);
    }

    void takeConfig(Track& track, const flv::MediaInfo& info, const flv::Tag& tag)
    {
        // The configuration runs from configOffset to the end of the tag. If the offset lies past
        // the end, the configuration is empty rather than read from outside the tag.
        const std::vector<std::uint8_t> config(tag.data + std::min<std::size_t>(info.configOffset, tag.size),
                                               tag.data + tag.size);
        if (track.present) {
            // The same configuration again is common (every keyframe, on some servers); a
            // different one can not be said in one MP4 track.
            if (config != track.config)
                fail(std::string("the ") + (&track == &m_video ? "picture's" : "sound's")
                     + " configuration changes inside the file");
            return;
        }
        // A configuration that arrives after the header leaves present false, so this track's
        // later frames are counted as dropped in media().
        if (m_headerWritten) {
            fail(std::string("the ") + (&track == &m_video ? "pictures begin" : "sound begins")
                 + " after the MP4's tracks were fixed");
            return;
        }
        track.present = true;
        track.config = config;
        track.family = info.family;
        // If this was the last configuration the header was waiting for, the header is written
        // here.
        maybeWriteHeader();
    }

    void media(Track& track, bool video, bool keyframe, const flv::Tag& tag, std::size_t offset, std::int32_t cts)
    {
        // Frames that arrive before their track's configuration are counted and discarded, so held
        // packets only ever belong to tracks that are present.
        if (!track.present) {
            ++m_dropped;
            return;
        }
        Packet packet;
        packet.video = video;
        packet.keyframe = keyframe;
        packet.dts = tag.timestamp;
        // Example: timestamp 1000 with a composition offset of 80 gives pts 1080.
        packet.pts = static_cast<std::int64_t>(tag.timestamp) + cts;
        packet.data.assign(tag.data + offset, tag.data + tag.size);
        // Before the header exists, packets wait in arrival order, and their byte count is checked
        // against kMaxHeldBytes.
        if (!m_headerWritten) {
            m_heldBytes += packet.data.size();
            m_held.push_back(std::move(packet));
            maybeWriteHeader();
            return;
        }
        queue(std::move(packet));
    }

    void maybeWriteHeader()
    {
        if (m_headerWritten || failed())
            return;
        // Example: the flags announce video and audio, but only the video configuration has been
        // seen. Packets keep being held until the audio configuration arrives, 2000 packets are
        // held, or 64 MiB are held.
        const bool ready = (!m_expectVideo || m_video.present) && (!m_expectAudio || m_audio.present);
        if (ready || m_held.size() >= kMaxHeldTags || m_heldBytes >= kMaxHeldBytes)
            writeHeader();
    }

    // Adds the stream, with its configuration as extradata. Video is added before audio, so video
    // gets stream index 0 whenever it is present. The extradata buffer is zeroed, padded as
    // libavcodec requires, and handed to codecpar, which frees it with the context.
    bool addStream(Track& track)
    {
        if (!track.present)
            return true;
        track.stream = avformat_new_stream(m_out, nullptr);
        if (!track.stream)
            return fail("out of memory");
        AVCodecParameters* par = track.stream->codecpar;
        par->extradata = static_cast<std::uint8_t*>(av_mallocz(track.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return fail("out of memory");
        std::memcpy(par->extradata, track.config.data(), track.config.size());
        par->extradata_size = static_cast<int>(track.config.size());
        track.stream->time_base = kMillisecond;
        if (&track == &m_video) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            flv::PictureSize size;
            if (track.family == flv::CodecFamily::Hevc) {
                par->codec_id = AV_CODEC_ID_HEVC;
                // "hvc1": the parameter sets live in the sample description, as players
                // such as QuickTime require.
                par->codec_tag = MKTAG('h', 'v', 'c', '1');
                flv::hevcPictureSize(track.config.data(), track.config.size(), size);
            } else {
                par->codec_id = AV_CODEC_ID_H264;
                flv::avcPictureSize(track.config.data(), track.config.size(), size);
            }
            par->width = size.width;
            par->height = size.height;
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_AAC;
            flv::SoundFormat sound;
            flv::aacSoundFormat(track.config.data(), track.config.size(), sound);
            // These defaults (44100 Hz, stereo) apply when aacSoundFormat leaves the rate or
            // channel count at zero.
            par->sample_rate = sound.sampleRate > 0 ? sound.sampleRate : 44100;
            av_channel_layout_default(&par->ch_layout, sound.channels > 0 ? sound.channels : 2);
            // Each AAC frame holds 1024 samples.
            par->frame_size = 1024;
        }
        return true;
    }

    bool writeHeader()
    {
        // This flag is set before anything can fail, so a failed header is never retried on a
        // later tag, and configurations that come later are refused by takeConfig.
        m_headerWritten = true;
        if (!m_video.present && !m_audio.present)
            return fail("the file holds no H.264, H.265 or AAC configuration, so there is nothing to convert");
        int rc = avformat_alloc_output_context2(&m_out, nullptr, "mp4", m_partial.c_str());
        if (rc < 0 || !m_out)
            return fail("no MP4 writer: " + avError(rc));
        // libavformat polls this callback during I/O. The opaque pointer is the member m_stop,
        // which lives as long as m_out.
        m_out->interrupt_callback.callback = [](void* opaque) {
            return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
        };
        m_out->interrupt_callback.opaque = &m_stop;
        if (!addStream(m_video) || !addStream(m_audio))
            return false;
        // The file is opened after the streams exist and before the header is written into it.
        rc = avio_open2(&m_out->pb, m_partial.c_str(), AVIO_FLAG_WRITE, &m_out->interrupt_callback, nullptr);
        if (rc < 0)
            return fail("the MP4 can not be created: " + avError(rc));
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        rc = avformat_write_header(m_out, &options);
        av_dict_free(&options);
        if (rc < 0)
            return fail("the MP4's header could not be written: " + avError(rc));
        // The held queue is emptied before it is replayed, so packets that arrive later go
        // straight to queue() in the same order.
        std::deque<Packet> held;
        held.swap(m_held);
        m_heldBytes = 0;
        for (Packet& packet : held) {
            if (!queue(std::move(packet)))
                return false;
        }
        return true;
    }

    // Holds the packet until the next of its track, whose time gives its duration.
    bool queue(Packet packet)
    {
        if (failed())
            return false;
        if (stopRequested())
            return fail("stopped");
        Track& track = packet.video ? m_video : m_audio;
        if (!track.stream)
            return true;  // a track whose configuration came too late; refused in takeConfig
        // The MP4 needs each track's decoding times to rise.
        const std::int64_t previous = track.waiting ? track.waiting->dts : track.lastDts;
        // Example: the previous dts is 500 and a packet arrives with dts 480. The shift is 21, so
        // the packet gets dts 501, and its pts is raised to at least 501. Because of this, every
        // duration computed below is at least 1 ms.
        if (previous >= 0 && packet.dts <= previous) {
            const std::int64_t shift = previous + 1 - packet.dts;
            packet.dts += shift;
            packet.pts = std::max(packet.pts, packet.dts);
            ++m_adjusted;
        }
        if (track.waiting) {
            Packet ready = std::move(*track.waiting);
            // The duration is the gap to the next frame of the same track: a waiting frame at dts
            // 0 followed by one at 33 gets 33 ms.
            const std::int64_t duration = packet.dts - ready.dts;
            track.waiting = std::move(packet);
            return writePacket(track, std::move(ready), duration);
        }
        track.waiting = std::move(packet);
        return true;
    }

    bool writePacket(Track& track, Packet packet, std::int64_t duration)
    {
        // The packet is copied into a buffer libav allocates, because the Packet's own vector is
        // freed when this function returns.
        AVPacket* pkt = av_packet_alloc();
        if (!pkt || av_new_packet(pkt, static_cast<int>(packet.data.size())) < 0) {
            av_packet_free(&pkt);
            return fail("out of memory");
        }
        std::memcpy(pkt->data, packet.data.data(), packet.data.size());
        pkt->stream_index = track.stream->index;
        pkt->dts = packet.dts;
        pkt->pts = packet.pts;
        pkt->duration = duration;
        if (packet.keyframe)
            pkt->flags |= AV_PKT_FLAG_KEY;
        // Converts the times from milliseconds to whatever time base the muxer settled on when the
        // header was written.
        av_packet_rescale_ts(pkt, kMillisecond, track.stream->time_base);
        const int rc = av_interleaved_write_frame(m_out, pkt);
        av_packet_free(&pkt);
        if (rc < 0)
            return fail(stopRequested() ? "stopped" : "a frame could not be written: " + avError(rc));
        // The bookkeeping is updated only after a successful write, and it uses the millisecond
        // values from before rescaling, which figures() relies on.
        if (track.firstDts < 0)
            track.firstDts = packet.dts;
        track.lastDts = packet.dts;
        track.lastDuration = duration;
        track.presentationEnd = std::max(track.presentationEnd, packet.pts + duration);
        ++track.written;
        return true;
    }

    // m_out is reset to null here, so the destructor's call after a finished run does nothing. It
    // returns true when the file closed, and otherwise records the reason and returns false.
    bool closeOutput()
    {
        bool ok = true;
        if (m_out) {
            if (m_out->pb)
                ok = avio_closep(&m_out->pb) == 0;
            avformat_free_context(m_out);
            m_out = nullptr;
        }
        return ok || fail("the MP4 could not be closed");
    }

    std::string m_partial;
    std::stop_token m_stop;
    AVFormatContext* m_out = nullptr;
    bool m_expectVideo = false, m_expectAudio = false;
    bool m_headerWritten = false;
    Track m_video, m_audio;
    std::deque<Packet> m_held;
    std::size_t m_heldBytes = 0;
    std::int64_t m_dropped = 0, m_adjusted = 0;
    std::string m_error;
};

// Feeds the FLV to the remuxer; "" when it was read to its end, else why not.
std::string readFlv(const std::string& flvPath, Remuxer& remuxer, const std::stop_token& stop)
{
    // AVIOInterruptCB takes a non-const pointer, but the callback only reads the stop token.
    AVIOInterruptCB interrupt{[](void* opaque) {
                                  return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
                              },
                              const_cast<std::stop_token*>(&stop)};
    AVIOContext* in = nullptr;
    const int rc = avio_open2(&in, flvPath.c_str(), AVIO_FLAG_READ, &interrupt, nullptr);
    if (rc < 0)
        return "the FLV can not be read: " + avError(rc);
    flv::TagReader reader;
    std::vector<std::uint8_t> buffer(kReadSize);
    std::string problem;
    for (;;) {
        // Checked before each read, so a stop or a failed remuxer ends reading at a chunk
        // boundary.
        if (stop.stop_requested() || remuxer.failed())
            break;
        const int n = avio_read(in, buffer.data(), static_cast<int>(buffer.size()));
        if (n == AVERROR_EOF || n == 0)
            break;
        if (n < 0) {
            // A read that failed because of a stop leaves the problem empty, and the caller
            // reports the stop itself.
            problem = stop.stop_requested() ? "" : "the FLV could not be read: " + avError(n);
            break;
        }
        reader.push(buffer.data(), static_cast<std::size_t>(n), remuxer);
        if (reader.state() == flv::TagReader::State::NotFlv) {
            problem = "not an FLV file";
            break;
        }
        if (reader.stopped()) {
            problem = std::string("the FLV can not be read on after byte ") + std::to_string(reader.offset()) + ": "
                + reader.stopReason();
            break;
        }
    }
    // The reader is finished only after a complete read. If its state is still Header, the input
    // ended before a whole FLV header, as with an empty file.
    if (problem.empty() && !stop.stop_requested() && !remuxer.failed()) {
        reader.finish(remuxer);
        if (reader.state() == flv::TagReader::State::Header)
            problem = "not an FLV file";
    }
    avio_closep(&in);
    return problem;
}

void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

bool withinTolerance(double mp4Seconds, double flvSeconds)
{
    return std::fabs(mp4Seconds - flvSeconds) <= std::max(flvSeconds * kDurationTolerance, kDurationFloorSeconds);
}

} // namespace

// Frame counts are summed per media type from each stream's frame count. The duration is first the
// longest stream duration, and is replaced by the container's duration whenever that is known and
// positive.
bool probeMp4(const std::string& path, std::int64_t& videoFrames, std::int64_t& audioFrames, double& seconds,
              std::string& error)
{
    routeLibavLog();
    videoFrames = audioFrames = 0;
    seconds = 0;
    AVFormatContext* in = nullptr;
    int rc = avformat_open_input(&in, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        error = "the MP4 can not be opened: " + avError(rc);
        return false;
    }
    bool any = false;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        any = true;
        (type == AVMEDIA_TYPE_VIDEO ? videoFrames : audioFrames) += st->nb_frames;
        if (st->duration != AV_NOPTS_VALUE)
            seconds = std::max(seconds, static_cast<double>(st->duration) * av_q2d(st->time_base));
    }
    // The movie's duration counts a track's late start (an empty edit) as the FLV's timeline does.
    if (in->duration != AV_NOPTS_VALUE && in->duration > 0)
        seconds = static_cast<double>(in->duration) / AV_TIME_BASE;
    avformat_close_input(&in);
    if (!any)
        error = "the MP4 holds no track";
    return any;
}

// The steps run in order: refuse an existing target, clear any old partial file, convert, read
// back and compare, then rename. Any error or stop removes the partial file. ok is true only after
// the rename succeeded.
RemuxResult remuxFlvToMp4(const std::string& flvPath, const std::string& mp4Path, std::stop_token stop)
{
    routeLibavLog();
    RemuxResult result;
    std::error_code ec;
    // exists() with an error code returns false when the check itself fails, so a path that cannot
    // be checked counts as absent.
    if (std::filesystem::exists(fsPath(mp4Path), ec)) {
        result.error = "the MP4 exists already and is left alone";
        return result;
    }
    const std::string partial = mp4Path + kPartialSuffix;
    removeQuietly(partial);  // a leftover of an interrupted run of the same conversion
    try {
        Remuxer remuxer(partial, stop);
        std::string problem = readFlv(flvPath, remuxer, stop);
        // finish() runs only after a complete read without a stop. Otherwise the Remuxer's
        // destructor closes the file when the try block ends.
        if (problem.empty() && !stop.stop_requested())
            remuxer.finish();
        // The figures are kept even on failure, so the result still reports how far the conversion
        // got.
        result.figures = remuxer.figures();
        if (stop.stop_requested()) {
            result.stopped = true;
            result.error = "stopped";
        } else if (!problem.empty()) {
            result.error = problem;
        } else if (remuxer.failed()) {
            result.error = remuxer.error();
        }
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    }
    if (result.error.empty()) {
        // The check: read back what was written.
        std::int64_t video = 0, audio = 0;
        double seconds = 0;
        std::string error;
        // The probe runs after the Remuxer has gone out of scope, so the partial file is closed by
        // then. Frame counts must match exactly, and the duration only within the tolerance.
        if (!probeMp4(partial, video, audio, seconds, error)) {
            result.error = error;
        } else {
            result.figures.mp4Seconds = seconds;
            if (video != result.figures.videoFrames || audio != result.figures.audioFrames)
                result.error = "the MP4 holds " + std::to_string(video) + " pictures and " + std::to_string(audio)
                    + " sound frames, the FLV " + std::to_string(result.figures.videoFrames) + " and "
                    + std::to_string(result.figures.audioFrames);
            else if (!withinTolerance(seconds, result.figures.flvSeconds))
                result.error = "the MP4 lasts " + std::to_string(seconds) + " s, the FLV "
                    + std::to_string(result.figures.flvSeconds) + " s";
        }
    }
    if (result.error.empty() && !stop.stop_requested()) {
        // Renamed only now, and never over a file that appeared meanwhile.
        if (std::filesystem::exists(fsPath(mp4Path), ec)) {
            result.error = "the MP4 appeared meanwhile and is left alone";
        } else {
            std::filesystem::rename(fsPath(partial), fsPath(mp4Path), ec);
            if (ec)
                result.error = "the MP4 could not take its name: " + ec.message();
        }
    } else if (result.error.empty()) {
        result.stopped = true;
        result.error = "stopped";
    }
    if (!result.error.empty()) {
        removeQuietly(partial);
        return result;
    }
    result.figures.bytesOut = std::filesystem::file_size(fsPath(mp4Path), ec);
    result.ok = true;
    return result;
}

} // namespace qingtong::post
