#include "flv/FlvStage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/log.h"
#include "platform/paths.h"

namespace qingtong::flv {

namespace {

// Bytes kept for a fallback before the first file opens; a stream that sends this much
// without a single media frame is not waited for any longer.
constexpr std::size_t kPreludeLimit = 4u << 20;
// Video frames left out while waiting for a keyframe before they are written anyway.
constexpr std::uint64_t kMaxSkippedFrames = 300;

std::string errorText(const std::error_code& error)
{
    return error ? error.message() : std::string("unknown error");
}

} // namespace

FlvStage::FlvStage(FileSink& sink, StageOptions options)
    : m_sink(sink),
      m_options(std::move(options)),
      m_timeline(m_options.jumpThresholdMs, m_options.logName),
      m_replay(m_options.replayHistory, m_options.replayWindowMs),
      m_rotation(m_options.splitTime, m_options.splitBytes, m_options.fileCheckInterval),
      m_repair(m_options.repair)
{
    m_figures.repairing = m_repair;
    m_figures.timeline = true;
}

FlvStage::~FlvStage()
{
    if (!m_finished)
        finish();
}

std::chrono::steady_clock::time_point FlvStage::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

void FlvStage::fail(const std::string& why, std::error_code error)
{
    if (!m_failed) {
        log::error("{}recording can not go on: {}", m_options.logName, why);
        m_error = error;
    }
    m_failed = true;
}

void FlvStage::failWriting(const std::string& what)
{
    fail(what + " " + m_file->path() + ": " + errorText(m_file->error()), m_file->error());
    // A write that failed part way (a full disk) would leave the file ending inside a tag: it
    // is cut back to the last whole tag that reached the disk, and the head names what is left.
    if (!m_repair || !m_file->salvage(m_durable.end))
        return;
    m_media = m_durable.media;
    m_body.open = false;
    m_group.open = false;
    m_file->writeHead(HeadBuilder::stats(m_media, m_durable.end, m_timeline));
    log::info("{}{} was cut back to its last whole tag, at byte {}", m_options.logName, m_file->path(),
              m_durable.end);
}

void FlvStage::noteDurable()
{
    if (m_repair && m_file && !m_failed)
        m_durable = {m_body.open ? m_body.mediaBefore : m_media, m_body.open ? m_body.start : m_file->size()};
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
        keepPrelude(bytes, size);
        const std::size_t parsed = m_reader.push(bytes, size, *this);
        if (m_reader.stopped() && !m_failed)
            fallBack(bytes + parsed, size - parsed);
    }
    settle(time);
    publish(time, false);
    return !m_failed;
}

void FlvStage::keepPrelude(const std::uint8_t* bytes, std::size_t size)
{
    if (!m_preludeKept || m_everOpened)
        return;
    if (m_prelude.size() + size <= kPreludeLimit) {
        m_prelude.append(reinterpret_cast<const char*>(bytes), size);
    } else {
        m_preludeKept = false;
        std::string().swap(m_prelude);
    }
}

void FlvStage::settle(std::chrono::steady_clock::time_point time)
{
    // What was gathered points into this piece: it reaches the file before the piece goes.
    if (m_file && !m_failed) {
        if (m_file->flush())
            noteDurable();
        else
            failWriting("writing");
    }
    // The head follows the file on time, not only at the end of a group, so that what a kill
    // leaves names the media up to its last whole tag but for at most one interval.
    if (m_repair && m_file && !m_failed && time - m_lastHead >= m_options.headInterval) {
        writeHead(false);
        m_lastHead = time;
    }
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
    endFile(FileReason::Last);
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
    // The stream's own metadata is never copied: each file gets a head of its own. What it
    // says of the picture stands in where the configuration can not be read.
    if (m_head.takeScript(tag))
        return;
    // Other script data (cue points, text) goes on at the current time.
    if (m_repair && m_file && m_media.originSet)
        writeTag(kTagScript, m_timeline.end(), tag);
}

void FlvStage::handleConfig(Track track, const Tag& tag, const MediaInfo& info)
{
    const HeadBuilder::Config config = m_head.takeConfig(track, tag, info);
    if (config == HeadBuilder::Config::Repeated || !m_repair || !m_file)
        return;  // a repeated one: the file has it already
    if (config == HeadBuilder::Config::Changed) {
        log::info("{}the {} decoder configuration changed: ending {}", m_options.logName,
                  track == kVideo ? "video" : "audio", m_file->path());
        endFile(FileReason::ConfigChanged);
        return;
    }
    // The first configuration of a track that began after the file did: it goes in where it
    // arrives, and the head learns of the track.
    m_file->setInfo(m_head.info(m_media, m_timeline));
    writeTag(track == kVideo ? kTagVideo : kTagAudio, m_media.originSet ? m_timeline.end() : 0, tag);
}

void FlvStage::handleEndOfSequence(const Tag& tag)
{
    if (!m_repair || !m_file)
        return;
    commitGroup();
    writeTag(kTagVideo, m_timeline.end(), tag);
    log::info("{}end-of-stream tag: {} ends here", m_options.logName, m_file->path());
    endFile(FileReason::EndOfStream);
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
        m_replay.add(data, size);
    if (m_file->failed())
        failWriting("writing");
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

void FlvStage::atKeyframe(std::int64_t in)
{
    m_skippedRun = 0;
    commitGroup();
    if (!m_file || m_media.mediaTags == 0)
        return;
    const std::int64_t fileTime = m_timeline.landing(in) - m_media.origin;
    if (const auto reason = m_rotation.atKeyframe(fileTime, m_file->size()))
        endFile(*reason);
}

bool FlvStage::skipBeforeKeyframe(Track track, bool keyframe, std::int64_t in)
{
    // A file's pictures begin at a keyframe: the frames before one can not be decoded. A
    // stream that never marks one is not waited for without end.
    const bool waiting = !m_file || !m_media.sawKeyframe;
    if (track != kVideo || keyframe || !waiting || m_skippedRun >= kMaxSkippedFrames)
        return false;
    ++m_skippedFrames;
    ++m_skippedRun;
    m_timeline.place(track, in);
    return true;
}

void FlvStage::handleFrame(Track track, const Tag& tag, const MediaInfo& info, bool streamed)
{
    const std::int64_t in = tag.timestamp;
    m_head.noteFrame(track, tag, info);
    const bool keyframe = track == kVideo && info.keyframe;
    if (!m_repair) {
        m_timeline.place(track, in);
        return;
    }
    if (keyframe) {
        atKeyframe(in);
    } else if (m_group.open) {
        const bool tooLong = m_replay.bytes() >= m_options.groupByteCap
            || m_timeline.end() - m_group.firstStage >= m_options.groupSpanCapMs;
        if (tooLong)
            commitGroup();
    }
    if (skipBeforeKeyframe(track, keyframe, in))
        return;
    if (!m_file && !openFile())
        return;

    const Timeline::Position before = m_timeline.position();
    const std::int64_t stage = m_timeline.place(track, in);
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
    if (m_failed)
        return;  // what the file holds was settled when it failed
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
        m_replay.add(tag.data, tag.size);
        m_replay.count(tag.fullSize);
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
        failWriting("writing");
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
    m_group.firstStage = stage;
    m_group.mediaBefore = m_media;
    m_replay.begin(in);
}

void FlvStage::commitGroup()
{
    if (!m_group.open || !m_file)
        return;
    m_group.open = false;
    if (m_replay.complete()) {
        const std::int64_t span = m_timeline.end() - m_group.firstStage;
        m_file->truncateTo(m_group.startPos);
        m_timeline.restore(m_group.timelineBefore);
        m_media = m_group.mediaBefore;
        if (m_headEnd > m_group.startPos)
            writeHead(false);  // it named some of what was cut
        if (m_durable.end > m_group.startPos)
            m_durable = {m_media, m_group.startPos};
        ++m_droppedGroups;
        log::info("{}dropped a replayed keyframe group ({} bytes, {} ms of media)", m_options.logName,
                  m_replay.bytes(), span);
        if (m_file->failed())
            failWriting("cutting back");
        return;
    }
    if (m_group.keyStart)
        m_file->addKeyframe(m_group.keyTs, m_group.keyPos);
    m_committed = m_media;
    const auto time = now();
    if (m_headDue || time - m_lastHead >= m_options.headInterval) {
        writeHead(false);
        m_lastHead = time;
        m_headDue = false;
    }
}

// Up to the end of the last whole tag: a frame still arriving is not named.
HeadStats FlvStage::wholeStats() const
{
    return HeadBuilder::stats(m_body.open ? m_body.mediaBefore : m_media, m_body.open ? m_body.start : m_file->size(),
                              m_timeline);
}

void FlvStage::writeHead(bool final)
{
    if (!m_file || !m_file->hasHead())
        return;
    m_file->setInfo(m_head.update(m_file->info(), m_media, m_timeline));
    // The head may only name media that is on the disk: data first, then the head.
    if (!m_file->flush())
        return;
    if (m_options.sync && !final)
        m_file->sync();
    if (m_file->writeHead(wholeStats()))
        m_headEnd = wholeStats().fileSize;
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
    m_rotation.opened(now());
    if (m_repair) {
        m_file->begin(m_head.info(m_media, m_timeline), m_head.config(kVideo), m_head.config(kAudio));
        m_headEnd = m_file->size();
        noteDurable();
    }
    {
        std::lock_guard lock(m_figuresMutex);
        m_figures.currentPath = path;
        m_figures.files = m_files;
    }
    if (m_file->failed()) {
        fail("writing " + path + ": " + errorText(m_file->error()), m_file->error());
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
        result.durationMs = wholeStats().durationMs;
    }
    m_file->flush();
    if (m_options.sync)
        m_file->sync();
    const bool empty = m_repair && m_committed.mediaTags == 0 && !m_fellBack && !gone && !m_file->gone();
    result.bytes = m_file->size();
    const std::string path = m_file->path();
    const bool ok = m_file->close();
    if (!ok && !m_failed)
        fail("writing " + path + ": " + errorText(m_file->error()), m_file->error());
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
    if (!m_file || !m_rotation.checkDue(time) || !m_file->gone())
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
        failWriting("writing");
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
    const std::int64_t media = m_timeline.started() ? m_timeline.end() : 0;
    if (!m_meter.sample(time, m_bytesIn, media, force))
        return;
    const StageMeter::Rates rates = m_meter.rates();
    std::lock_guard lock(m_figuresMutex);
    m_figures.mediaMs = media;
    m_figures.bitrateKbps = rates.bitrateKbps;
    m_figures.speedRatio = rates.speedRatio;
    m_figures.bytesIn = m_bytesIn;
    m_figures.bytesOut = m_bytesOutClosed + (m_file ? m_file->size() : 0);
    m_figures.files = m_files;
    m_figures.timeline = m_figures.timeline && !m_reader.stopped();
}

} // namespace qingtong::flv
