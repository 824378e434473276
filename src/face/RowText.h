#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/MonitorRecord.h"

// How a row of the table reads, for every face that shows it (the window, the web page and
// its API, the terminal): the one place where a record's states become texts. All UTF-8.
namespace qingtong {

// Columns of a row as shown. 0..11 are the visible columns, 12 the hidden download identity.
enum Cell : int {
    CellSerial = 0,       // "序号"
    CellNickname = 1,     // "用户昵称"
    CellAccount = 2,      // "抖音号"
    CellUserId = 3,       // "用户id"
    CellLiveState = 4,    // "直播状态"
    CellRoom = 5,         // "直播房间"
    CellStream = 6,       // "直播源"
    CellDownload = 7,     // "下载状态"
    CellFileSize = 8,     // "文件尺寸"
    CellThread = 9,       // "下载线程"
    CellFilePath = 10,    // "文件路径"
    CellComments = 11,    // "弹幕": live comments of the latest recording
    CellDownloadId = 12,  // download identity, never shown
};
constexpr int kCellCount = 13;
constexpr int kVisibleCellCount = 12;
using RowCells = std::array<std::string, kCellCount>;

// The header of a visible column; "" for any other.
std::string_view columnHeader(int cell);

std::string_view liveStateText(LiveState state);      // "正在直播", "还未开播", ""
std::string_view recordStateText(RecordState state);  // "正在下载", "下载完成", ...
// "" before any recording, "0 kb" until the file is measured, then "0" or "1.30 KB".
std::string sizeText(SizeState size, std::uint64_t bytes);

// The text of one cell of the row at position `index` (0-based); "" for a cell out of range.
std::string cellText(const MonitorRecord& record, int index, int cell);
RowCells cellTexts(const MonitorRecord& record, int index);
// The fields that a cell's text is made of (none for the serial, which is the position).
RecordFields fieldsOfCell(int cell);

// A recording's figures as one short line: media duration, bitrate and the media/wall
// ratio, e.g. "媒体时长 01:02:03  码率 2450 kbps  媒体/实时 1.00". The ratio is left out until
// known, and the media time while the stream does not read as FLV.
std::string figuresText(const MediaFigures& figures);

} // namespace qingtong
