#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qingtong {

// Stable hidden identity of a row; never reused within a process. 0 means "no row".
using RowId = std::uint64_t;

// Whether the user was live when the monitor last asked.
enum class LiveState : std::uint8_t {
    Unknown,   // not asked yet
    Live,
    NotLive,   // also a query that failed
};

// How the row's latest recording stands. Values are only ever added at the end.
enum class RecordState : std::uint8_t {
    None,             // never recorded
    Downloading,      // a recording runs now
    ThreadFailed,     // the recording could not start
    Done,             // the stream ended
    Stopped,          // stopped by a person (or by stopping monitoring)
    CannotDownload,   // out of memory
    ResourceInvalid,  // the connection broke
    Failed,           // any other failure
    DiskLow,          // below the free-space limit: none started, or the running one ended
    NotifyOnly,       // the user is announced, never recorded
    DiskFull,         // the disk filled up while recording: the recording ended
    CapReached,       // ended at the user's longest recording of a broadcast
    Converting,       // the recording ended; its files are being converted to MP4
    Uploading,        // the recording ended; the command after it runs
    UploadFailed,     // the command after the recording failed (every try); the files are kept
};

// What the size of a recording is known as.
enum class SizeState : std::uint8_t {
    None,      // no recording yet
    Pending,   // a recording started and its file was not measured yet
    Measured,  // bytes holds the size of its current file (0: no file, or an empty one)
};

// The figures of a recording's media, as its repair stage last gave them.
struct MediaFigures {
    std::int64_t mediaMs = 0;     // media time recorded so far
    bool timeline = false;        // mediaMs follows the stream
    double bitrateKbps = 0;
    double speedRatio = 0;        // media time per wall time; 0: not known yet
    bool operator==(const MediaFigures&) const = default;
};

// One row of the table: a monitored user and what monitoring knows of them. Every string is
// UTF-8. The row's serial number is its position in the table, so it is not held here.
struct MonitorRecord {
    // Identity, as userList.txt lists it.
    std::string nickname;
    std::string account;              // the public account number
    std::string userId;

    LiveState live = LiveState::Unknown;
    std::string room;                 // the live room of the last visit that found the user live
    std::string stream;               // the stream address recorded (or about to be)
    bool roomQueryFailed = false;     // the last room query gave no stream address

    RecordState recording = RecordState::None;
    SizeState size = SizeState::None;
    std::uint64_t bytes = 0;          // SizeState::Measured only
    std::uint32_t recordingId = 0;    // the running recording's number; 0 when none runs
    std::uint32_t downloadId = 0;     // set while its download runs; 0 otherwise
    std::string filePath;             // the recording's current (or last) file
    std::optional<MediaFigures> figures;  // the running recording's, once known
    // Live comments written beside the latest recording; empty when it records none.
    std::optional<std::uint64_t> comments;

    bool isRecording() const { return recording == RecordState::Downloading; }
    bool operator==(const MonitorRecord&) const = default;
};

// The fields of a record, as bits, for telling which of them a change touched.
enum RecordField : std::uint32_t {
    FieldNickname = 1u << 0,
    FieldAccount = 1u << 1,
    FieldUserId = 1u << 2,
    FieldLive = 1u << 3,
    FieldRoom = 1u << 4,
    FieldStream = 1u << 5,   // stream or roomQueryFailed
    FieldRecording = 1u << 6,
    FieldSize = 1u << 7,     // size or bytes
    FieldRecordingId = 1u << 8,
    FieldDownloadId = 1u << 9,
    FieldFilePath = 1u << 10,
    FieldFigures = 1u << 11,
    FieldComments = 1u << 12,
};
using RecordFields = std::uint32_t;

// The fields in which two records differ.
RecordFields changedFields(const MonitorRecord& before, const MonitorRecord& after);

} // namespace qingtong
