#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/FileHandle.h"

// One output file of the repair stage. Its head is the FLV header and one onMetaData tag of
// a fixed size, with room for a keyframe index; the head is rewritten in place as the file
// grows, so the file always carries a duration and an index for the media before it.
// Tags are gathered as pieces that point at the caller's bytes (no copy) and go to the file in
// one write by flush(); every write names its offset, so cutting the file back (a replayed
// group) is a truncate.
namespace qingtong::flv {

// What the head says about the media.
struct HeadInfo {
    bool hasVideo = false;
    bool hasAudio = false;
    double width = 0;
    double height = 0;
    double framerate = 0;
    double videoCodecId = 0;   // legacy id, or the FourCC as a number
    double audioCodecId = 0;
    double audioSampleRate = 0;
    double audioSampleSize = 0;
    bool stereo = false;
};

// Figures of the media written so far.
struct HeadStats {
    std::uint32_t durationMs = 0;
    std::uint32_t lastTimestamp = 0;
    std::uint64_t videoBytes = 0;
    std::uint64_t audioBytes = 0;
    std::uint64_t fileSize = 0;
};

struct KeyframeEntry {
    std::uint32_t timestamp = 0;  // milliseconds in the file
    std::uint64_t position = 0;   // offset of the keyframe's tag
};

// The onMetaData body of a head: the fields of `info` and `stats`, the keyframe index and
// padding up to exactly `bodySize` bytes (an array of nulls, which every reader skips).
// Empty when the fields and the index do not fit.
std::string buildMetadataBody(const HeadInfo& info, const HeadStats& stats,
                              const std::vector<KeyframeEntry>& index, std::size_t bodySize);
// The body size that holds `capacity` index entries besides every field.
std::size_t metadataBodySize(std::size_t capacity);

class FlvFile {
public:
    // Takes `file` (open for writing, empty). `path` is its file-system path (UTF-8), used
    // only to notice that the file was deleted or moved away.
    FlvFile(FileHandle file, std::string path, std::size_t indexCapacity = 2400);
    ~FlvFile();
    FlvFile(const FlvFile&) = delete;
    FlvFile& operator=(const FlvFile&) = delete;

    // Header, head and the decoder configurations (whole tag payloads, may be empty) at 0.
    void begin(const HeadInfo& info, std::string_view videoConfig, std::string_view audioConfig);
    // `lasting`: the bytes stay valid until the next flush (they are then written from where
    // they lie); otherwise they are written at once.
    void appendTag(std::uint8_t type, std::uint32_t timestamp, const std::uint8_t* data, std::size_t size,
                   bool lasting);
    void appendRaw(const std::uint8_t* data, std::size_t size, bool lasting);
    // A tag written as its data arrives: its header with the first bytes of its data (at
    // most 16, copied), then its data through appendRaw, then its end.
    void appendTagStart(std::uint8_t type, std::uint32_t timestamp, const std::uint8_t* first, std::size_t firstSize,
                        std::size_t fullSize);
    void appendTagEnd(std::size_t fullSize);

    std::uint64_t size() const { return m_flushed + m_pendingBytes; }
    bool hasHead() const { return m_bodySize != 0; }
    std::uint64_t headSize() const;

    bool flush();
    // Cuts the file back to `position` (not below the head); index entries past it go too.
    bool truncateTo(std::uint64_t position);
    // After a failed write (a full disk): drops what was not written and cuts the file back
    // to `position` (at most what was written before, at least the head), which the caller
    // knows to be the end of a whole tag, so that the file ends on one. The failure is
    // cleared: the head may be written again. False when it could not be cut.
    bool salvage(std::uint64_t position);
    // Adds an index entry. Past the capacity, every other entry is dropped and later
    // keyframes are indexed at the wider spacing, so the head never outgrows its room.
    void addKeyframe(std::uint32_t timestamp, std::uint64_t position);
    const std::vector<KeyframeEntry>& index() const { return m_index; }
    void setInfo(const HeadInfo& info) { m_info = info; }
    const HeadInfo& info() const { return m_info; }

    // Rewrites the head in place (after a flush, so it never names bytes not yet written).
    bool writeHead(const HeadStats& stats);
    bool sync();
    // The file was unlinked, or its path no longer names it (moved, or its folder removed).
    bool gone() const;
    // Flushes and closes. False when any write failed.
    bool close();

    bool failed() const { return m_failed; }
    std::error_code error() const { return m_error; }
    const std::string& path() const { return m_path; }

private:
    bool writePieces(std::uint64_t offset, std::vector<WritePiece>& pieces);
    static void storeTagHeader(std::uint8_t* out, std::uint8_t type, std::uint32_t timestamp, std::size_t size);
    void addPiece(const void* data, std::size_t size);
    void serializeIndex();

    FileHandle m_file;
    std::string m_path;
    std::size_t m_capacity;
    std::size_t m_bodySize = 0;
    std::vector<WritePiece> m_pending;             // what the next flush writes, in order
    std::deque<std::array<std::uint8_t, 32>> m_pieces;  // tag headers and sizes the pieces point at
    std::uint64_t m_pendingBytes = 0;
    std::uint64_t m_flushed = 0;
    HeadInfo m_info;
    std::vector<KeyframeEntry> m_index;
    std::string m_times;       // the index as the head writes it: AMF numbers, 9 bytes an entry
    std::string m_positions;
    std::uint32_t m_minSpacing = 0;
    bool m_failed = false;
    std::error_code m_error;
};

} // namespace qingtong::flv
