#include "flv/FlvStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <xxhash.h>

#include "flv/Amf.h"
#include "flv/CodecConfig.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace qingtong::flv {

namespace {

// Bytes kept for a fallback before the first file opens; a stream that sends this much
// without a single media frame is not waited for any longer.
constexpr std::size_t kPreludeLimit = 4u << 20;
constexpr auto kSampleEvery = std::chrono::milliseconds(500);
constexpr auto kBitrateWindow = std::chrono::seconds(5);
constexpr auto kRatioWindow = std::chrono::seconds(10);
constexpr auto kRatioMinimum = std::chrono::seconds(2);
// Video frames left out while waiting for a keyframe before they are written anyway.
constexpr std::uint64_t kMaxSkippedFrames = 300;

std::string errorText(const std::error_code& error)
{
    return error ? error.message() : std::string("unknown error");
}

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

const char* fileReasonText(FileReason reason)
{
    switch (reason) {
    case FileReason::First:
        return "first file";
    case FileReason::SplitTime:
        return "time limit reached";
    case FileReason::SplitSize:
        return "size limit reached";
    case FileReason::ConfigChanged:
        return "decoder configuration changed";
    case FileReason::EndOfStream:
        return "stream went on after its end-of-stream tag";
    case FileReason::FileGone:
        return "the file in use was deleted or moved away";
    }
    return "";
}

FlvStage::FlvStage(FileSink& sink, StageOptions options)
    : m_sink(sink), m_options(std::move(options)), m_repair(m_options.repair)
{
    m_hash = XXH3_createState();
    if (!m_hash)
        throw std::bad_alloc();
    m_figures.repairing = m_repair;
    m_figures.timeline = true;
}

FlvStage::~FlvStage()
{
    if (!m_finished)
        finish();
    XXH3_freeState(m_hash);
}

std::chrono::steady_clock::time_point FlvStage::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

void FlvStage::fail(const std::string& why)
{
    if (!m_failed)
        log::error("{}recording can not go on: {}", m_options.logName, why);
    m_failed = true;
}

bool FlvStage::push(const void* data, std::size_t size)
{
    if (m_failed || m_finished)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_bytesIn += size;
    const auto time = now();
    checkFile(time);

    if (!m_repair) {
        // Bytes unchanged; the reader only follows the timeline for the figures.
        if (!m_reader.stopped())
            m_reader.push(bytes, size, *this);
        writeRaw(bytes, size, true);
    } else {
        if (m_preludeKept && !m_everOpened) {
            if (m_prelude.size() + size <= kPreludeLimit) {
                m_prelude.append(reinterpret_cast<const char*>(bytes), size);
            } else {
                m_preludeKept = false;
                std::string().swap(m_prelude);
            }
        }
        const std::size_t parsed = m_reader.push(bytes, size, *this);
        if (m_reader.stopped() && !m_failed)
            fallBack(bytes + parsed, size - parsed);
    }
    // What was gathered points into this piece: it reaches the file before the piece goes.
    if (m_file && !m_failed && !m_file->flush())
        fail("writing " + m_file->path() + ": " + errorText(m_file->error()));
    publish(time, false);
    return !m_failed;
}

bool FlvStage::finish()
{
    if (m_finished)
        return !m_failed;
    if (m_repair && !m_failed) {
        const std::size_t cut = m_reader.finish(*this);
        if (cut > 0)
            log::info("{}the last {} bytes, a tag cut off by the end of the stream, were left out",
                      m_options.logName, cut);
        if (m_skippedFrames > 0)
            log::info("{}{} video frames before a keyframe were left out (they can not be decoded)",
                      m_options.logName, m_skippedFrames);
    }
    m_finished = true;
    endFile(FileReason::First);
    publish(now(), true);
    return !m_failed;
}

StageFigures FlvStage::figures() const
{
    std::lock_guard lock(m_figuresMutex);
    return m_figures;
}

// ---------------------------------------------------------------------------------------
// Tags

void FlvStage::onTag(const Tag& tag)
{
    if (m_failed)
        return;
    switch (tag.type) {
    case kTagScript:
        handleScript(tag);
        break;
    case kTagVideo: {
        const MediaInfo info = classifyVideo(tag.data, tag.size);
        if (info.kind == MediaInfo::Kind::Config)
            handleConfig(kVideo, tag, info);
        else if (info.kind == MediaInfo::Kind::EndOfSequence)
            handleEndOfSequence(tag);
        else
            handleFrame(kVideo, tag, info, false);
        break;
    }
    case kTagAudio: {
        const MediaInfo info = classifyAudio(tag.data, tag.size);
        if (info.kind == MediaInfo::Kind::Config)
            handleConfig(kAudio, tag, info);
        else
            handleFrame(kAudio, tag, info, false);
        break;
    }
    default:
        break;
    }
}

void FlvStage::handleScript(const Tag& tag)
{
    ScriptData script;
    if (decodeScript(tag.data, tag.size, script) && script.name == "onMetaData") {
        // The stream's own metadata is never copied: each file gets a head of its own. What it
        // says of the picture stands in where the configuration can not be read.
        if (m_sourceMetadata.size() == tag.size
            && std::memcmp(m_sourceMetadata.data(), tag.data, tag.size) == 0)
            return;
        m_sourceMetadata.assign(reinterpret_cast<const char*>(tag.data), tag.size);
        m_sourceWidth = script.value.numberOf("width", m_sourceWidth);
        m_sourceHeight = script.value.numberOf("height", m_sourceHeight);
        m_sourceFramerate = script.value.numberOf("framerate", m_sourceFramerate);
        return;
    }
    // Other script data (cue points, text) goes on at the current time.
    if (m_repair && m_file && m_media.originSet)
        writeTag(kTagScript, m_timeline.lastOutAny, tag);
}

void FlvStage::handleConfig(Track track, const Tag& tag, const MediaInfo& info)
{
    std::string& held = track == kVideo ? m_videoConfig : m_audioConfig;
    MediaInfo& heldInfo = track == kVideo ? m_videoInfo : m_audioInfo;
    if (!held.empty() && sameConfig(held, heldInfo, tag, info))
        return;  // repeated: the file has it already
    const bool changed = !held.empty();
    held.assign(reinterpret_cast<const char*>(tag.data), tag.size);
    heldInfo = info;
    if (!m_repair)
        return;
    if (changed && m_file) {
        log::info("{}the {} decoder configuration changed: ending {}", m_options.logName,
                  track == kVideo ? "video" : "audio", m_file->path());
        endFile(FileReason::ConfigChanged);
        return;
    }
    if (m_file) {
        // The first configuration of a track that began after the file did: it goes in
        // where it arrives, and the head learns of the track.
        m_file->setInfo(headInfo());
        writeTag(track == kVideo ? kTagVideo : kTagAudio, m_media.originSet ? m_timeline.lastOutAny : 0, tag);
    }
}

void FlvStage::handleEndOfSequence(const Tag& tag)
{
    if (!m_repair || !m_file)
        return;
    commitGroup();
    writeTag(kTagVideo, m_timeline.lastOutAny, tag);
    log::info("{}end-of-stream tag: {} ends here", m_options.logName, m_file->path());
    endFile(FileReason::EndOfStream);
}

std::int64_t FlvStage::interval(Track track) const
{
    return std::max<std::int64_t>(1, (m_intervalX16[track] + 8) / 16);
}

std::int64_t FlvStage::place(Track track, std::int64_t in)
{
    Timeline& t = m_timeline;
    std::int64_t out = 0;
    if (!t.started) {
        t.started = true;
        t.offset = -in;
        out = 0;
    } else if (!t.seen[track]) {
        out = std::max<std::int64_t>(0, in + t.offset);
    } else {
        out = in + t.offset;
        const std::int64_t inDelta = in - t.lastIn[track];
        const std::int64_t outDelta = out - t.lastOut[track];
        const std::int64_t limit = m_options.jumpThresholdMs;
        // A jump shows in the stream's own times and in ours; when only the stream's times
        // jumped, the other track has closed the same jump already.
        if ((inDelta > limit || inDelta < -limit) && (outDelta > limit || outDelta < -limit)) {
            const std::int64_t target = t.lastOut[track] + interval(track);
            t.offset += target - out;
            out = target;
            ++m_jumps;
            log::info("{}timeline jump of {} ms closed at {} ms", m_options.logName, inDelta, target);
        } else {
            if (inDelta > 0 && inDelta <= limit)
                m_intervalX16[track] += (inDelta * 16 - m_intervalX16[track]) / 8;
            out = std::max(out, t.lastOut[track]);
        }
    }
    t.seen[track] = true;
    t.lastIn[track] = in;
    t.lastOut[track] = out;
    t.lastOutAny = std::max(t.lastOutAny, out);
    return out;
}

bool FlvStage::onTagStart(const Tag& head)
{
    if (m_failed)
        return true;  // nothing more is written: no need to gather it
    if (head.type == kTagVideo) {
        const MediaInfo info = classifyVideo(head.data, head.size);
        if (info.kind == MediaInfo::Kind::Config || info.kind == MediaInfo::Kind::EndOfSequence)
            return false;
        handleFrame(kVideo, head, info, true);
        return true;
    }
    if (head.type == kTagAudio) {
        const MediaInfo info = classifyAudio(head.data, head.size);
        if (info.kind == MediaInfo::Kind::Config)
            return false;
        handleFrame(kAudio, head, info, true);
        return true;
    }
    return false;  // script data is small and read whole
}

void FlvStage::onTagData(const std::uint8_t* data, std::size_t size)
{
    if (!m_body.open || !m_file || m_failed)
        return;
    m_file->appendRaw(data, size, true);
    if (m_body.frame)
        XXH3_64bits_update(m_hash, data, size);
    if (m_file->failed())
        fail("writing " + m_file->path() + ": " + errorText(m_file->error()));
}

void FlvStage::onTagEnd()
{
    if (!m_body.open || !m_file)
        return;
    m_body.open = false;
    m_file->appendTagEnd(m_body.size);
}

void FlvStage::onTagCut()
{
    if (!m_body.open || !m_file)
        return;
    // The tag is left out, as a cut tag read whole would be.
    m_body.open = false;
    if (m_group.open && m_group.startPos >= m_body.start)
        m_group.open = false;  // it was the group's first tag: nothing of the group is left
    m_media = m_body.mediaBefore;
    m_file->truncateTo(m_body.start);
}

void FlvStage::handleFrame(Track track, const Tag& tag, const MediaInfo& info, bool streamed)
{
    const std::int64_t in = tag.timestamp;
    if (track == kAudio && tag.size > 0)
        m_audioFlags = tag.data[0];
    if (track == kVideo)
        m_videoFrameCodec = info.codec;
    const bool keyframe = track == kVideo && info.keyframe;

    if (!m_repair) {
        place(track, in);
        return;
    }

    if (keyframe) {
        m_skippedRun = 0;
        commitGroup();
        if (m_file && m_media.mediaTags > 0) {
            // Where this keyframe will land, unless it brings a jump (then: where the file is).
            std::int64_t at = in + m_timeline.offset;
            if (!m_timeline.seen[kVideo] || std::abs(at - m_timeline.lastOut[kVideo]) > m_options.jumpThresholdMs)
                at = m_timeline.lastOutAny;
            const std::int64_t fileTime = std::max(at, m_timeline.lastOutAny) - m_media.origin;
            if (m_options.splitTime.count() > 0 && fileTime >= m_options.splitTime.count())
                endFile(FileReason::SplitTime);
            else if (m_options.splitBytes > 0 && m_file->size() >= m_options.splitBytes)
                endFile(FileReason::SplitSize);
        }
    } else if (m_group.open) {
        const bool tooLong = m_group.bytes >= m_options.groupByteCap
            || m_timeline.lastOutAny - m_group.firstStage >= m_options.groupSpanCapMs;
        if (tooLong)
            commitGroup();
    }

    // A file's pictures begin at a keyframe: the frames before one can not be decoded. A
    // stream that never marks one is not waited for without end.
    const bool waiting = !m_file || !m_media.sawKeyframe;
    if (track == kVideo && !keyframe && waiting && m_skippedRun < kMaxSkippedFrames) {
        ++m_skippedFrames;
        ++m_skippedRun;
        place(track, in);
        return;
    }
    if (!m_file && !openFile())
        return;

    const Timeline before = m_timeline;
    const std::int64_t stage = place(track, in);
    if (!m_group.open) {
        beginGroup(keyframe, in, stage);
        m_group.timelineBefore = before;
    }
    if (track == kVideo)
        m_media.sawKeyframe = true;  // a keyframe, or a stream that marks none
    if (!m_media.originSet) {
        m_media.originSet = true;
        m_media.origin = stage;
    }
    const std::uint64_t position = m_file->size();
    const FileMedia mediaBefore = m_media;
    const std::uint8_t type = track == kVideo ? kTagVideo : kTagAudio;
    const std::uint32_t fileTime = streamed ? writeTagStart(type, stage, tag) : writeTag(type, stage, tag);
    if (streamed) {
        m_body.open = true;
        m_body.frame = info.kind == MediaInfo::Kind::Frame;
        m_body.size = tag.fullSize;
        m_body.start = position;
        m_body.mediaBefore = mediaBefore;
    }
    if (keyframe && m_group.keyStart && m_group.keyPos == 0) {
        m_group.keyPos = position;
        m_group.keyTs = fileTime;
    }
    if (info.kind == MediaInfo::Kind::Frame) {
        XXH3_64bits_update(m_hash, tag.data, tag.size);
        m_group.bytes += tag.fullSize;
    }
    ++m_media.mediaTags;
    (track == kVideo ? m_media.videoBytes : m_media.audioBytes) += tag.fullSize;
}

std::uint32_t FlvStage::fileTime(std::int64_t stage) const
{
    const std::int64_t time = m_media.originSet ? stage - m_media.origin : 0;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(time, 0, 0xFFFFFFFFll));
}

std::uint32_t FlvStage::writeTagStart(std::uint8_t type, std::int64_t stage, const Tag& head)
{
    const std::uint32_t ts = fileTime(stage);
    m_file->appendTagStart(type, ts, head.data, head.size, head.fullSize);
    m_media.lastTs = std::max(m_media.lastTs, ts);
    return ts;
}

std::uint32_t FlvStage::writeTag(std::uint8_t type, std::int64_t stage, const Tag& tag)
{
    const std::uint32_t ts = fileTime(stage);
    m_file->appendTag(type, ts, tag.data, tag.size, tag.inPlace);
    if (type != kTagScript)
        m_media.lastTs = std::max(m_media.lastTs, ts);
    if (m_file->failed())
        fail("writing " + m_file->path() + ": " + errorText(m_file->error()));
    return ts;
}

// ---------------------------------------------------------------------------------------
// Groups

void FlvStage::beginGroup(bool keyframe, std::int64_t in, std::int64_t stage)
{
    m_group = Group();
    m_group.open = true;
    m_group.keyStart = keyframe;
    m_group.startPos = m_file->size();
    m_group.firstIn = in;
    m_group.firstStage = stage;
    m_group.mediaBefore = m_media;
    XXH3_64bits_reset(m_hash);
}

// A replay after an upstream reconnect is the tail of what came last, sent again: a run of
// groups equal, byte for byte and in order, to recent groups up to the newest one, whose own
// times do not run on past the newest (they are the old times, or start again from 0). Only
// such a run is cut: content that repeats while its times run on (a still picture, a looped
// video) is kept, and no run can be longer than the recent history.
bool FlvStage::isReplay(std::uint64_t hash)
{
    const auto same = [&](const Played& p) { return p.hash == hash && p.bytes == m_group.bytes; };
    if (m_replayNext != 0) {
        const std::uint64_t expected = m_replayNext;
        m_replayNext = 0;
        for (const Played& p : m_played) {
            if (p.sequence == expected && same(p)) {
                if (p.sequence != m_played.back().sequence)
                    m_replayNext = expected + 1;
                return true;
            }
        }
        return false;
    }
    if (m_played.empty() || m_group.firstIn > m_played.back().firstIn)
        return false;
    for (const Played& p : m_played) {
        if (same(p)) {
            if (p.sequence != m_played.back().sequence)
                m_replayNext = p.sequence + 1;
            return true;
        }
    }
    return false;
}

void FlvStage::commitGroup()
{
    if (!m_group.open || !m_file)
        return;
    m_group.open = false;
    if (m_group.bytes > 0) {
        const std::uint64_t hash = XXH3_64bits_digest(m_hash);
        if (isReplay(hash)) {
            const std::int64_t span = m_timeline.lastOutAny - m_group.firstStage;
            m_file->truncateTo(m_group.startPos);
            m_timeline = m_group.timelineBefore;
            m_media = m_group.mediaBefore;
            ++m_droppedGroups;
            log::info("{}dropped a replayed keyframe group ({} bytes, {} ms of media)", m_options.logName,
                      m_group.bytes, span);
            if (m_file->failed())
                fail("cutting back " + m_file->path() + ": " + errorText(m_file->error()));
            return;
        }
        m_played.push_back({hash, m_group.bytes, m_group.firstIn, ++m_sequence});
        while (m_played.size() > m_options.replayHistory)
            m_played.pop_front();
    }
    if (m_group.keyStart)
        m_file->addKeyframe(m_group.keyTs, m_group.keyPos);
    m_committed = m_media;
    m_committedSize = m_file->size();
    const auto time = now();
    if (m_headDue || time - m_lastHead >= m_options.headInterval) {
        writeHead(false);
        m_lastHead = time;
        m_headDue = false;
    }
}

HeadStats FlvStage::headStats() const
{
    HeadStats stats;
    if (m_committed.mediaTags > 0) {
        const Track last = m_committed.videoBytes > 0 ? kVideo : kAudio;
        stats.durationMs = m_committed.lastTs + static_cast<std::uint32_t>(interval(last));
    }
    stats.lastTimestamp = m_committed.lastTs;
    stats.videoBytes = m_committed.videoBytes;
    stats.audioBytes = m_committed.audioBytes;
    stats.fileSize = m_committedSize;
    return stats;
}

HeadInfo FlvStage::headInfo() const
{
    HeadInfo info;
    if (!m_videoConfig.empty()) {
        info.hasVideo = true;
        info.videoCodecId = m_videoInfo.codec;
        PictureSize picture;
        const auto* record = reinterpret_cast<const std::uint8_t*>(m_videoConfig.data()) + m_videoInfo.configOffset;
        const std::size_t size = m_videoConfig.size() - std::min(m_videoConfig.size(), m_videoInfo.configOffset);
        const bool known = (m_videoInfo.family == CodecFamily::Avc && avcPictureSize(record, size, picture))
            || (m_videoInfo.family == CodecFamily::Hevc && hevcPictureSize(record, size, picture));
        info.width = known ? picture.width : m_sourceWidth;
        info.height = known ? picture.height : m_sourceHeight;
    } else if (m_media.videoBytes > 0) {
        info.hasVideo = true;
        info.videoCodecId = m_videoFrameCodec;
        info.width = m_sourceWidth;
        info.height = m_sourceHeight;
    }
    if (info.hasVideo) {
        const double measured = std::round(1000.0 / static_cast<double>(interval(kVideo)) * 100) / 100;
        info.framerate = m_timeline.seen[kVideo] ? measured : m_sourceFramerate;
    }
    if (!m_audioConfig.empty() || m_media.audioBytes > 0) {
        info.hasAudio = true;
        const std::uint8_t flags = !m_audioConfig.empty() ? static_cast<std::uint8_t>(m_audioConfig[0]) : m_audioFlags;
        static const int kRates[] = {5512, 11025, 22050, 44100};
        info.audioCodecId = flags >> 4;
        info.audioSampleRate = kRates[(flags >> 2) & 3];
        info.audioSampleSize = (flags & 0x02) ? 16 : 8;
        info.stereo = flags & 0x01;
        SoundFormat sound;
        if (m_audioInfo.family == CodecFamily::Aac && m_audioConfig.size() > m_audioInfo.configOffset
            && aacSoundFormat(reinterpret_cast<const std::uint8_t*>(m_audioConfig.data()) + m_audioInfo.configOffset,
                              m_audioConfig.size() - m_audioInfo.configOffset, sound)) {
            info.audioSampleRate = sound.sampleRate;
            info.stereo = sound.channels >= 2;
        }
    }
    return info;
}

void FlvStage::writeHead(bool final)
{
    if (!m_file || !m_file->hasHead())
        return;
    HeadInfo info = m_file->info();
    const HeadInfo now = headInfo();
    info.framerate = now.framerate;
    if (!info.hasAudio && now.hasAudio) {
        info.hasAudio = true;
        info.audioCodecId = now.audioCodecId;
        info.audioSampleRate = now.audioSampleRate;
        info.audioSampleSize = now.audioSampleSize;
        info.stereo = now.stereo;
    }
    info.hasVideo = info.hasVideo || now.hasVideo;
    m_file->setInfo(info);
    // The head may only name media that is on the disk: data first, then the head.
    if (!m_file->flush())
        return;
    if (m_options.sync && !final)
        m_file->sync();
    m_file->writeHead(headStats());
}

// ---------------------------------------------------------------------------------------
// Files

bool FlvStage::openFile()
{
    std::string path;
    FileHandle file = m_sink.openFile(m_nextReason, path);
    if (!file.valid()) {
        fail("no file could be made for it (" + std::string(fileReasonText(m_nextReason)) + ")");
        return false;
    }
    if (m_everOpened)
        log::info("{}new file ({}): {}", m_options.logName, fileReasonText(m_nextReason), log::excerpt(path, 400));
    m_everOpened = true;
    std::string().swap(m_prelude);
    ++m_files;
    m_file = std::make_unique<FlvFile>(std::move(file), path, m_options.indexCapacity);
    m_media = FileMedia();
    m_committed = FileMedia();
    m_headDue = true;
    m_lastCheck = now();
    if (m_repair) {
        m_file->begin(headInfo(), m_videoConfig, m_audioConfig);
        m_committedSize = m_file->size();
    }
    {
        std::lock_guard lock(m_figuresMutex);
        m_figures.currentPath = path;
        m_figures.files = m_files;
    }
    if (m_file->failed()) {
        fail("writing " + path + ": " + errorText(m_file->error()));
        return false;
    }
    return true;
}

void FlvStage::closeFile(bool gone)
{
    if (!m_file)
        return;
    FileResult result;
    result.repaired = m_repair;
    if (m_repair) {
        commitGroup();
        writeHead(true);
        result.durationMs = headStats().durationMs;
    }
    m_file->flush();
    if (m_options.sync)
        m_file->sync();
    const bool empty = m_repair && m_committed.mediaTags == 0 && !m_fellBack && !gone && !m_file->gone();
    result.bytes = m_file->size();
    const std::string path = m_file->path();
    const bool ok = m_file->close();
    if (!ok && !m_failed)
        fail("writing " + path + ": " + errorText(m_file->error()));
    m_file.reset();
    if (empty) {
        // Everything it held was cut again (a replay): nothing worth keeping.
        std::error_code ignored;
        std::filesystem::remove(pathFromUtf8(path), ignored);
        result.bytes = 0;
    }
    m_bytesOutClosed += result.bytes;
    m_group.open = false;
    m_body.open = false;  // the rest of a tag under way has no file to go to
    m_sink.fileClosed(path, result);
}

void FlvStage::endFile(FileReason next)
{
    if (m_file)
        closeFile();
    m_nextReason = next;
}

void FlvStage::checkFile(std::chrono::steady_clock::time_point time)
{
    if (!m_file || time - m_lastCheck < m_options.fileCheckInterval)
        return;
    m_lastCheck = time;
    if (!m_file->gone())
        return;
    log::warn("{}{} was deleted or moved away while recording; going on in a new file", m_options.logName,
              log::excerpt(m_file->path(), 400));
    // The group under way went with the file; nothing of it can be checked or cut.
    m_group.open = false;
    closeFile(true);
    m_nextReason = FileReason::FileGone;
}

// ---------------------------------------------------------------------------------------
// Bytes unchanged

void FlvStage::writeRaw(const std::uint8_t* data, std::size_t size, bool lasting)
{
    if (size == 0 || m_failed)
        return;
    if (!m_file && !openFile())
        return;
    m_file->appendRaw(data, size, lasting);
    if (m_file->failed())
        fail("writing " + m_file->path() + ": " + errorText(m_file->error()));
}

void FlvStage::fallBack(const std::uint8_t* rest, std::size_t size)
{
    const bool notFlv = m_reader.state() == TagReader::State::NotFlv;
    if (notFlv)
        log::warn("{}the stream is not FLV: its bytes are recorded unchanged", m_options.logName);
    else
        log::warn("{}the stream can not be parsed on after byte {} ({}): the rest is recorded unchanged",
                  m_options.logName, m_reader.offset(), m_reader.stopReason());
    commitGroup();
    if (m_file) {
        writeHead(false);  // the head describes the repaired part; what follows is as it came
        m_lastHead = now();
    }
    m_repair = false;
    m_fellBack = true;
    {
        std::lock_guard lock(m_figuresMutex);
        m_figures.repairing = false;
        m_figures.timeline = false;
    }
    if (!m_everOpened && m_preludeKept) {
        // Nothing written yet: every byte received so far, as it came.
        const std::string prelude = std::move(m_prelude);
        writeRaw(reinterpret_cast<const std::uint8_t*>(prelude.data()), prelude.size(), false);
        return;
    }
    const std::string& pending = m_reader.pending();
    writeRaw(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size(), false);
    writeRaw(rest, size, true);
}

// ---------------------------------------------------------------------------------------
// Figures

void FlvStage::publish(std::chrono::steady_clock::time_point time, bool force)
{
    if (!force && !m_samples.empty() && time - m_samples.back().time < kSampleEvery)
        return;
    const std::int64_t media = m_timeline.started ? m_timeline.lastOutAny : 0;
    m_samples.push_back({time, m_bytesIn, media});
    while (m_samples.size() > 2 && time - m_samples[1].time >= kRatioWindow)
        m_samples.pop_front();

    const auto since = [&](std::chrono::steady_clock::duration window) -> const Sample& {
        for (const Sample& s : m_samples) {
            if (time - s.time <= window)
                return s;
        }
        return m_samples.back();
    };
    double bitrate = 0;
    const Sample& b = since(kBitrateWindow);
    if (time > b.time) {
        const double seconds = std::chrono::duration<double>(time - b.time).count();
        bitrate = static_cast<double>(m_bytesIn - b.bytesIn) * 8 / 1000.0 / seconds;
    }
    double ratio = 0;
    const Sample& r = m_samples.front();
    if (time - r.time >= kRatioMinimum) {
        const double wallMs = std::chrono::duration<double, std::milli>(time - r.time).count();
        ratio = static_cast<double>(media - r.mediaMs) / wallMs;
    }

    std::lock_guard lock(m_figuresMutex);
    m_figures.mediaMs = media;
    m_figures.bitrateKbps = bitrate;
    m_figures.speedRatio = ratio;
    m_figures.bytesIn = m_bytesIn;
    m_figures.bytesOut = m_bytesOutClosed + (m_file ? m_file->size() : 0);
    m_figures.files = m_files;
    m_figures.timeline = m_figures.timeline && !m_reader.stopped();
}

} // namespace qingtong::flv
