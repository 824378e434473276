/*
 * Writes one FLV file: a head whose metadata script tag is reserved at a fixed size, followed by
 * media tags appended in order. begin sizes the body for the index capacity, then writes the head
 * and the configuration tags. Appends gather pieces that point at tag headers held in m_pieces and
 * at callers' bytes, and flush writes them at m_flushed. The keyframe index stays serialized in
 * m_times and m_positions, so writeHead can rewrite the head in place at offset 0, padded with
 * nulls to the same size, without moving the media. After a write fails, later writes are refused
 * until salvage truncates back to a known position.
 */
#include "flv/FlvFile.h"

#include <algorithm>

#include "flv/Amf.h"
#include "flv/ByteOrder.h"
#include "flv/FlvTags.h"

namespace qingtong::flv {

namespace {

constexpr std::string_view kPaddingKey = "padding";
// Room for field values that grow in length (none do today: numbers and booleans are fixed).
constexpr std::size_t kSlack = 64;

void putTagHeader(std::string& out, std::uint8_t type, std::uint32_t timestamp, std::size_t size)
{
    // FLV tag header: type, 24-bit body size, low 24 bits of the timestamp, its top 8 bits, then a
    // zero 24-bit stream id.
    out += static_cast<char>(type);
    putU24(out, static_cast<std::uint32_t>(size));
    putU24(out, timestamp & 0xFFFFFF);
    out += static_cast<char>(timestamp >> 24);
    putU24(out, 0);
}

// A head body in parts, so that the index arrays (kept serialized by the file as it grows)
// and the padding are written from where they lie:
//   front | times | middle | positions | closing | nulls x padding | end
struct MetadataParts {
    std::string front;    // name, ECMA array, fields, "keyframes" object, "times" array header
    std::string middle;   // "filepositions" array header
    std::string closing;  // end of "keyframes", "padding" array header
    std::size_t padding = 0;
};

constexpr char kObjectEnd[] = {0, 0, 9};

bool metadataParts(const HeadInfo& info, const HeadStats& stats, std::size_t entries, const KeyframeEntry* last,
                   std::size_t bodySize, MetadataParts& out)
{
    // Fields go to a side string first, so their count is known before the ECMA array header that
    // precedes them.
    std::string members;
    std::uint32_t count = 0;
    const auto number = [&](std::string_view key, double value) {
        putAmfKey(members, key);
        putAmfNumber(members, value);
        ++count;
    };
    const auto boolean = [&](std::string_view key, bool value) {
        putAmfKey(members, key);
        putAmfBoolean(members, value);
        ++count;
    };
    const double seconds = stats.durationMs / 1000.0;
    number("duration", seconds);
    if (info.hasVideo) {
        number("width", info.width);
        number("height", info.height);
        number("framerate", info.framerate);
        number("videocodecid", info.videoCodecId);
        // Kilobits per second: bytes * 8 / 1000 over the duration, and 0 when no time has passed.
        number("videodatarate", seconds > 0 ? static_cast<double>(stats.videoBytes) * 8 / 1000.0 / seconds : 0);
    }
    if (info.hasAudio) {
        number("audiocodecid", info.audioCodecId);
        number("audiodatarate", seconds > 0 ? static_cast<double>(stats.audioBytes) * 8 / 1000.0 / seconds : 0);
        number("audiosamplerate", info.audioSampleRate);
        number("audiosamplesize", info.audioSampleSize);
        boolean("stereo", info.stereo);
    }
    number("filesize", static_cast<double>(stats.fileSize));
    number("lasttimestamp", stats.lastTimestamp / 1000.0);
    number("lastkeyframetimestamp", last ? last->timestamp / 1000.0 : 0);
    number("lastkeyframelocation", last ? static_cast<double>(last->position) : 0);
    boolean("hasVideo", info.hasVideo);
    boolean("hasAudio", info.hasAudio);
    boolean("hasMetadata", true);
    boolean("hasKeyframes", entries > 0);
    putAmfKey(members, "metadatacreator");
    putAmfString(members, "qingtong");
    ++count;

    out.front.clear();
    out.front += static_cast<char>(AmfType::String);
    putAmfKey(out.front, "onMetaData");
    out.front += static_cast<char>(AmfType::EcmaArray);
    putU32(out.front, count + 2);  // and "keyframes" and the padding
    out.front += members;
    putAmfKey(out.front, "keyframes");
    out.front += static_cast<char>(AmfType::Object);
    putAmfKey(out.front, "times");
    out.front += static_cast<char>(AmfType::StrictArray);
    putU32(out.front, static_cast<std::uint32_t>(entries));

    out.middle.clear();
    putAmfKey(out.middle, "filepositions");
    out.middle += static_cast<char>(AmfType::StrictArray);
    putU32(out.middle, static_cast<std::uint32_t>(entries));

    // The first end marker closes the "keyframes" object; the padding array's count is appended
    // only once its size is known.
    out.closing.assign(kObjectEnd, sizeof kObjectEnd);
    putAmfKey(out.closing, kPaddingKey);
    out.closing += static_cast<char>(AmfType::StrictArray);

    // Each index entry costs 18 bytes, one AMF number (type byte and 8-byte double) in each array;
    // the 4 is the padding count, and the final marker closes the ECMA array. Each null pad
    // element is one byte, so the padding fills the body exactly: a 1000-byte body with 900 used
    // gets 100 nulls.
    const std::size_t used = out.front.size() + 18 * entries + out.middle.size() + out.closing.size() + 4
        + sizeof kObjectEnd;
    if (used > bodySize)
        return false;
    out.padding = bodySize - used;
    putU32(out.closing, static_cast<std::uint32_t>(out.padding));
    return true;
}

void putIndexNumbers(std::string& times, std::string& positions, const KeyframeEntry& e)
{
    putAmfNumber(times, e.timestamp / 1000.0);
    putAmfNumber(positions, static_cast<double>(e.position));
}

} // namespace

std::string buildMetadataBody(const HeadInfo& info, const HeadStats& stats,
                              const std::vector<KeyframeEntry>& index, std::size_t bodySize)
{
    MetadataParts parts;
    // An empty string when the fields and the index do not fit in bodySize.
    if (!metadataParts(info, stats, index.size(), index.empty() ? nullptr : &index.back(), bodySize, parts))
        return {};
    std::string times;
    std::string positions;
    for (const KeyframeEntry& e : index)
        putIndexNumbers(times, positions, e);
    std::string body = parts.front + times + parts.middle + positions + parts.closing;
    body.append(parts.padding, static_cast<char>(AmfType::Null));
    body.append(kObjectEnd, sizeof kObjectEnd);
    return body;
}

std::size_t metadataBodySize(std::size_t capacity)
{
    HeadInfo all;
    all.hasVideo = true;
    all.hasAudio = true;
    MetadataParts parts;
    // Sized with both video and audio present, so the fixed part is at its largest; the huge
    // bodySize only keeps metadataParts from failing, and the closing part then already holds its
    // padding count.
    metadataParts(all, HeadStats(), 0, nullptr, std::size_t(-1) / 2, parts);
    return parts.front.size() + 18 * capacity + parts.middle.size() + parts.closing.size() + sizeof kObjectEnd
        + kSlack;
}

FlvFile::FlvFile(FileHandle file, std::string path, std::size_t indexCapacity)
    : m_file(std::move(file)), m_path(std::move(path)), m_capacity(std::max<std::size_t>(indexCapacity, 2))
{
}

FlvFile::~FlvFile() = default;

std::uint64_t FlvFile::headSize() const
{
    // 0 until begin sets the body size; otherwise the file header, the first previous-tag-size,
    // the script tag header, its body and its trailer.
    return m_bodySize == 0 ? 0 : kFileHeaderSize + kTagTrailerSize + kTagHeaderSize + m_bodySize + kTagTrailerSize;
}

void FlvFile::begin(const HeadInfo& info, std::string_view videoConfig, std::string_view audioConfig)
{
    m_info = info;
    m_bodySize = metadataBodySize(m_capacity);
    // Media goes after the reserved head; writeHead writes the head itself at offset 0, not
    // through the pending pieces.
    m_flushed = headSize();
    HeadStats stats;
    stats.fileSize = headSize();
    writeHead(stats);
    if (!videoConfig.empty())
        appendTag(kTagVideo, 0, reinterpret_cast<const std::uint8_t*>(videoConfig.data()), videoConfig.size(), false);
    if (!audioConfig.empty())
        appendTag(kTagAudio, 0, reinterpret_cast<const std::uint8_t*>(audioConfig.data()), audioConfig.size(), false);
}

// Pieces gathered before they are written.
constexpr std::size_t kMaxPieces = 960;

void FlvFile::addPiece(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    // Only the bytes' address and length are queued, so the bytes must stay alive and unchanged
    // until the next flush.
    m_pending.push_back({data, size});
    m_pendingBytes += size;
}

void FlvFile::storeTagHeader(std::uint8_t* out, std::uint8_t type, std::uint32_t timestamp, std::size_t size)
{
    out[0] = type;
    storeU24(out + 1, static_cast<std::uint32_t>(size));
    storeU24(out + 4, timestamp & 0xFFFFFF);
    out[7] = static_cast<std::uint8_t>(timestamp >> 24);
    storeU24(out + 8, 0);
}

void FlvFile::appendTagStart(std::uint8_t type, std::uint32_t timestamp, const std::uint8_t* first,
                             std::size_t firstSize, std::size_t fullSize)
{
    std::array<std::uint8_t, 32>& piece = m_pieces.emplace_back();
    // At most 32 bytes minus the header's size of the body travel with the header, which still
    // records fullSize; the caller appends the rest before appendTagEnd.
    firstSize = std::min<std::size_t>(firstSize, piece.size() - kTagHeaderSize);
    storeTagHeader(piece.data(), type, timestamp, fullSize);
    std::copy(first, first + firstSize, piece.data() + kTagHeaderSize);
    addPiece(piece.data(), kTagHeaderSize + firstSize);
}

void FlvFile::appendTagEnd(std::size_t fullSize)
{
    std::array<std::uint8_t, 32>& piece = m_pieces.emplace_back();
    // The trailer is the previous-tag-size: the body plus the tag header.
    storeU32(piece.data(), static_cast<std::uint32_t>(fullSize + kTagHeaderSize));
    addPiece(piece.data(), kTagTrailerSize);
    // Flushes only when the batch is large, so tags built this way go out in batches.
    if (m_pending.size() >= kMaxPieces)
        flush();
}

void FlvFile::appendTag(std::uint8_t type, std::uint32_t timestamp, const std::uint8_t* data, std::size_t size,
                        bool lasting)
{
    std::array<std::uint8_t, 32>& piece = m_pieces.emplace_back();
    storeTagHeader(piece.data(), type, timestamp, size);
    storeU32(piece.data() + kTagHeaderSize, static_cast<std::uint32_t>(size + kTagHeaderSize));
    addPiece(piece.data(), kTagHeaderSize);
    addPiece(data, size);
    addPiece(piece.data() + kTagHeaderSize, kTagTrailerSize);
    // When not lasting, the data is written now and may be freed after the call; otherwise it is
    // only referenced and written at a later flush.
    if (!lasting || m_pending.size() >= kMaxPieces)
        flush();
}

void FlvFile::appendRaw(const std::uint8_t* data, std::size_t size, bool lasting)
{
    addPiece(data, size);
    if (!lasting || m_pending.size() >= kMaxPieces)
        flush();
}

bool FlvFile::writePieces(std::uint64_t offset, std::vector<WritePiece>& pieces)
{
    if (!m_file.valid() || m_failed)
        return false;
    if (m_file.writeAt(offset, pieces))
        return true;
    // The failure sticks: writePieces refuses every later write until salvage clears it, and the
    // file's error is kept.
    m_failed = true;
    m_error = m_file.error();
    return false;
}

bool FlvFile::flush()
{
    if (m_pending.empty())
        return !m_failed;
    // Pending pieces are dropped even when the write fails, and m_flushed then stays where it was.
    const bool written = writePieces(m_flushed, m_pending);
    if (written)
        m_flushed += m_pendingBytes;
    m_pending.clear();
    // Cleared together with m_pending, because the pending pieces point into these buffers.
    m_pieces.clear();
    m_pendingBytes = 0;
    return written;
}

bool FlvFile::truncateTo(std::uint64_t position)
{
    // Never cuts into the head; index entries at or past the cut point at media that goes, so they
    // are dropped and the arrays reserialized.
    position = std::max(position, headSize());
    if (!m_index.empty() && m_index.back().position >= position) {
        while (!m_index.empty() && m_index.back().position >= position)
            m_index.pop_back();
        serializeIndex();
    }
    if (!flush())
        return false;
    // The written file does not reach past position, so nothing needs cutting.
    if (position >= m_flushed)
        return true;
    if (!m_file.truncate(position)) {
        m_failed = true;
        m_error = m_file.error();
        return false;
    }
    m_flushed = position;
    return true;
}

bool FlvFile::salvage(std::uint64_t position)
{
    // Only after a failure, and only to a position between the head's end and what was confirmed
    // written.
    if (!m_failed || position > m_flushed || position < headSize())
        return false;
    m_pending.clear();
    m_pieces.clear();
    m_pendingBytes = 0;
    const std::error_code error = m_error;
    m_failed = false;
    m_flushed = position + 1;  // so that whatever the failed write left past `position` goes
    if (!truncateTo(position)) {
        m_flushed = position;
        return false;
    }
    m_error = error;
    return true;
}

void FlvFile::addKeyframe(std::uint32_t timestamp, std::uint64_t position)
{
    if (!m_index.empty()) {
        // Keeps timestamps non-decreasing and positions strictly increasing; a keyframe closer
        // than m_minSpacing after the last one is dropped.
        if (timestamp < m_index.back().timestamp || position <= m_index.back().position)
            return;
        if (timestamp - m_index.back().timestamp < m_minSpacing)
            return;
    }
    m_index.push_back({timestamp, position});
    // Within capacity, the entry is appended to the serialized arrays directly instead of
    // reserializing them all.
    if (m_index.size() <= m_capacity) {
        putIndexNumbers(m_times, m_positions, m_index.back());
        return;
    }
    std::size_t kept = 0;
    // Over capacity, every other entry is kept starting with the first, and the spacing floor
    // rises to the average gap: keyframes at 0, 2, 4, 6 and 8 s with capacity 4 keep 0, 4 and 8 s
    // and set the floor to 4000 ms.
    for (std::size_t i = 0; i < m_index.size(); i += 2)
        m_index[kept++] = m_index[i];
    m_index.resize(kept);
    if (m_index.size() > 1) {
        const std::uint32_t span = m_index.back().timestamp - m_index.front().timestamp;
        m_minSpacing = std::max<std::uint32_t>(m_minSpacing, span / static_cast<std::uint32_t>(m_index.size() - 1));
    }
    serializeIndex();
}

void FlvFile::serializeIndex()
{
    m_times.clear();
    m_positions.clear();
    for (const KeyframeEntry& e : m_index)
        putIndexNumbers(m_times, m_positions, e);
}

bool FlvFile::writeHead(const HeadStats& stats)
{
    // Before begin there is no reserved head to rewrite.
    if (m_bodySize == 0)
        return !m_failed;
    MetadataParts parts;
    if (!metadataParts(m_info, stats, m_index.size(), m_index.empty() ? nullptr : &m_index.back(), m_bodySize,
                       parts))
        return false;  // can not happen while the index stays within its capacity
    std::string front;
    front.reserve(kFileHeaderSize + kTagTrailerSize + kTagHeaderSize + parts.front.size());
    // File header: signature and version 1, the audio and video flags, the header length, then the
    // first previous-tag-size, which is 0.
    front.append("FLV\x01", 4);
    front += static_cast<char>((m_info.hasAudio ? kFlagAudio : 0) | (m_info.hasVideo ? kFlagVideo : 0));
    putU32(front, kFileHeaderSize);
    putU32(front, 0);
    putTagHeader(front, kTagScript, 0, m_bodySize);
    front += parts.front;
    // Closes the ECMA array, then adds the script tag's previous-tag-size.
    std::string back(kObjectEnd, sizeof kObjectEnd);
    putU32(back, static_cast<std::uint32_t>(m_bodySize + kTagHeaderSize));

    // The padding is written from one block of nulls, as often as it takes.
    static const std::string nulls(4096, static_cast<char>(AmfType::Null));
    std::vector<WritePiece> pieces;
    const auto add = [&](const std::string& text, std::size_t length) {
        if (length > 0)
            pieces.push_back({text.data(), length});
    };
    add(front, front.size());
    add(m_times, m_times.size());
    add(parts.middle, parts.middle.size());
    add(m_positions, m_positions.size());
    add(parts.closing, parts.closing.size());
    // Split into pieces of at most 4096 bytes from the one static block: 10000 nulls become 4096,
    // 4096 and 1808.
    for (std::size_t left = parts.padding; left > 0;) {
        const std::size_t n = std::min(left, nulls.size());
        add(nulls, n);
        left -= n;
    }
    add(back, back.size());
    // Written directly at offset 0, apart from the pending media pieces, which this leaves
    // untouched.
    return writePieces(0, pieces);
}

bool FlvFile::sync()
{
    if (!m_file.valid() || m_failed)
        return false;
    // Refused once a write has failed.
    return m_file.syncData();
}

bool FlvFile::gone() const
{
    return m_file.goneFrom(m_path);
}

bool FlvFile::close()
{
    flush();
    // A close error is recorded only when no earlier failure is, so the first error is the one
    // kept.
    if (m_file.valid() && !m_file.close() && !m_failed) {
        m_failed = true;
        m_error = m_file.error();
    }
    return !m_failed;
}

} // namespace qingtong::flv
