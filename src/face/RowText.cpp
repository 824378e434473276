/*
 * Turns a MonitorRecord into the texts of a table row: fixed column headers, tables that map
 * states to text, the file-size text, a per-cell lookup and the record fields each cell is built
 * from, plus a one-line summary of a recording's media figures. cellText is the single switch from
 * cell number to text, and cellTexts runs it over all 13 cells. fieldsOfCell must list fields in
 * the same cell order. States without a text give "".
 */
#include "face/RowText.h"

#include <cstdio>

#include "platform/byteSize.h"

namespace qingtong {

namespace {

// Holds only the 12 visible columns; the download identity cell has no header.
constexpr std::array<std::string_view, kVisibleCellCount> kHeaders{
    "序号", "用户昵称", "抖音号", "用户id", "直播状态", "直播房间", "直播源", "下载状态", "文件尺寸", "下载线程", "文件路径", "弹幕",
};

constexpr std::string_view kRoomQueryFailed = "获取失败";
// Shown while the size is Pending, so it stays distinct from a measured zero, which reads "0".
constexpr std::string_view kSizeNotMeasured = "0 kb";

// Zero means no number, so the cell is left empty.
std::string numberOrEmpty(std::uint32_t number)
{
    return number == 0 ? std::string() : std::to_string(number);
}

} // namespace

std::string_view columnHeader(int cell)
{
    return cell >= 0 && cell < kVisibleCellCount ? kHeaders[static_cast<std::size_t>(cell)] : std::string_view();
}

std::string_view liveStateText(LiveState state)
{
    switch (state) {
    case LiveState::Live:
        return "正在直播";
    case LiveState::NotLive:
        return "还未开播";
    case LiveState::Unknown:
        break;
    }
    // Unknown, and any value not listed above, reads as "".
    return {};
}

std::string_view recordStateText(RecordState state)
{
    switch (state) {
    case RecordState::Downloading:
        return "正在下载";
    case RecordState::ThreadFailed:
        return "创建下载线程失败";
    case RecordState::Done:
        return "下载完成";
    case RecordState::Stopped:
        return "下载终止";
    case RecordState::CannotDownload:
        return "无法下载";
    case RecordState::ResourceInvalid:
        return "资源无效";
    case RecordState::Failed:
        return "下载失败";
    case RecordState::DiskLow:
        return "磁盘空间不足";
    case RecordState::NotifyOnly:
        return "仅通知";
    case RecordState::DiskFull:
        return "磁盘已满";
    case RecordState::CapReached:
        return "已达时长上限";
    case RecordState::Converting:
        return "转换中";
    case RecordState::Uploading:
        return "上传中";
    case RecordState::UploadFailed:
        return "上传失败";
    case RecordState::None:
        break;
    }
    return {};
}

std::string sizeText(SizeState size, std::uint64_t bytes)
{
    switch (size) {
    case SizeState::Pending:
        return std::string(kSizeNotMeasured);
    case SizeState::Measured:
        // The byte count is passed to formatByteSize as a signed 64-bit value.
        return bytes == 0 ? std::string("0") : formatByteSize(static_cast<std::int64_t>(bytes));
    case SizeState::None:
        break;
    }
    return {};
}

std::string cellText(const MonitorRecord& record, int index, int cell)
{
    switch (cell) {
    case CellSerial:
        // The serial comes from the row position, 1-based: index 0 shows "1".
        return std::to_string(index + 1);
    case CellNickname:
        return record.nickname;
    case CellAccount:
        return record.account;
    case CellUserId:
        return record.userId;
    case CellLiveState:
        return std::string(liveStateText(record.live));
    case CellRoom:
        return record.room;
    case CellStream:
        // A failed room query replaces the stream text.
        return record.roomQueryFailed ? std::string(kRoomQueryFailed) : record.stream;
    case CellDownload:
        return std::string(recordStateText(record.recording));
    case CellFileSize:
        return sizeText(record.size, record.bytes);
    case CellThread:
        return numberOrEmpty(record.recordingId);
    case CellFilePath:
        return record.filePath;
    case CellComments:
        // An absent count gives an empty cell, while a count of zero shows "0".
        return record.comments ? std::to_string(*record.comments) : std::string();
    case CellDownloadId:
        return numberOrEmpty(record.downloadId);
    default:
        return {};
    }
}

RowCells cellTexts(const MonitorRecord& record, int index)
{
    RowCells cells;
    for (int c = 0; c < kCellCount; ++c)
        cells[static_cast<std::size_t>(c)] = cellText(record, index, c);
    return cells;
}

RecordFields fieldsOfCell(int cell)
{
    // Indexed by cell number, this must stay aligned with the Cell enum. The serial has no fields
    // because it comes from the row position.
    static constexpr std::array<RecordFields, kCellCount> kFields{
        0,           FieldNickname,  FieldAccount,     FieldUserId,   FieldLive,        FieldRoom,
        FieldStream, FieldRecording, FieldSize,        FieldRecordingId, FieldFilePath, FieldComments,
        FieldDownloadId,
    };
    return cell >= 0 && cell < kCellCount ? kFields[static_cast<std::size_t>(cell)] : 0;
}

std::string figuresText(const MediaFigures& figures)
{
    // Without a timeline only the bitrate is shown, rounded half up for non-negative values:
    // 2449.6 becomes 2450.
    if (!figures.timeline)
        return "码率 " + std::to_string(static_cast<long long>(figures.bitrateKbps + 0.5)) + " kbps";
    // Milliseconds become whole seconds and are split into hours, minutes and seconds; 3723000 ms
    // reads 01:02:03. Hours are not wrapped, so more than 99 take more digits.
    const long long seconds = figures.mediaMs / 1000;
    char line[160];
    std::snprintf(line, sizeof line, "媒体时长 %02lld:%02lld:%02lld  码率 %.0f kbps", seconds / 3600,
                  seconds / 60 % 60, seconds % 60, figures.bitrateKbps);
    std::string text = line;
    // The ratio is appended only when it is positive, that is, once it is known.
    if (figures.speedRatio > 0) {
        std::snprintf(line, sizeof line, "  媒体/实时 %.2f", figures.speedRatio);
        text += line;
    }
    return text;
}

} // namespace qingtong
