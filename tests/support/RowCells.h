#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/MonitorList.h"
#include "face/RowText.h"
#include "platform/Text.h"
#include "platform/codePage.h"

namespace qingtong {

// The texts rows show for their states, as GBK, for tests that hold cells against them.
namespace monitortext {
inline const Text kLiveNow = utf8ToAnsi("正在直播");
inline const Text kNotLive = utf8ToAnsi("还未开播");
inline const Text kFetchFailed = utf8ToAnsi("获取失败");
inline const Text kDownloading = utf8ToAnsi("正在下载");
inline const Text kThreadFailed = utf8ToAnsi("创建下载线程失败");
inline const Text kDownloadDone = utf8ToAnsi("下载完成");
inline const Text kDownloadStopped = utf8ToAnsi("下载终止");
inline const Text kCannotDownload = utf8ToAnsi("无法下载");
inline const Text kResourceInvalid = utf8ToAnsi("资源无效");
inline const Text kDownloadFailed = utf8ToAnsi("下载失败");
inline const Text kInitialSize = "0 kb";
inline const Text kDiskLow = utf8ToAnsi("磁盘空间不足");
inline const Text kNotifyOnly = utf8ToAnsi("仅通知");
} // namespace monitortext

namespace test {

// What a cell of a row shows, as GBK; empty when the row is gone.
std::optional<Text> cellOf(const MonitorList& list, RowId id, int cell);
// The same by position; "" out of range.
Text cellAt(const MonitorList& list, int row, int cell);

// What every row shows, in row order, as GBK.
std::vector<std::vector<Text>> rowTexts(const MonitorList& list);

// Puts into the row the state whose text a cell shows (GBK), as the program would have written
// it: for tests that set a row up by its texts. A size text other than "0 kb" and "" is not
// taken (set bytes instead); false for that, for a text no state shows, and for a gone row.
bool setCell(MonitorList& list, RowId id, int cell, const Text& gbk);
bool setCellAt(MonitorList& list, int row, int cell, const Text& gbk);



namespace detail {

template <typename State>
inline bool stateOfText(std::string_view (*textOf)(State), int last, const std::string& text, State& state)
{
    for (int v = 0; v <= last; ++v) {
        if (textOf(static_cast<State>(v)) == text) {
            state = static_cast<State>(v);
            return true;
        }
    }
    return false;
}

inline std::uint32_t numberOf(const std::string& text)
{
    return text.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(text));
}

inline bool apply(MonitorRecord& r, int cell, const std::string& text)
{
    switch (cell) {
    case CellNickname: r.nickname = text; return true;
    case CellAccount: r.account = text; return true;
    case CellUserId: r.userId = text; return true;
    case CellLiveState: return stateOfText(liveStateText, static_cast<int>(LiveState::NotLive), text, r.live);
    case CellRoom: r.room = text; return true;
    case CellStream:
        r.roomQueryFailed = text == "获取失败";
        r.stream = r.roomQueryFailed ? std::string() : text;
        return true;
    case CellDownload: return stateOfText(recordStateText, static_cast<int>(RecordState::NotifyOnly), text, r.recording);
    case CellFileSize:
        if (text.empty())
            r.size = SizeState::None;
        else if (text == "0 kb")
            r.size = SizeState::Pending;
        else
            return false;
        r.bytes = 0;
        return true;
    case CellThread: r.recordingId = numberOf(text); return true;
    case CellFilePath: r.filePath = text; return true;
    case CellDownloadId: r.downloadId = numberOf(text); return true;
    default: return false;
    }
}

} // namespace detail

inline std::optional<Text> cellOf(const MonitorList& list, RowId id, int cell)
{
    const std::optional<MonitorRecord> record = list.recordById(id);
    if (!record)
        return std::nullopt;
    return utf8ToAnsi(cellText(*record, list.indexOf(id), cell));
}

inline Text cellAt(const MonitorList& list, int row, int cell)
{
    const std::optional<MonitorRecord> record = list.recordAt(row);
    return record ? utf8ToAnsi(cellText(*record, row, cell)) : Text();
}

inline std::vector<std::vector<Text>> rowTexts(const MonitorList& list)
{
    std::vector<std::vector<Text>> rows;
    const std::vector<MonitorRecord> records = list.snapshot();
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<Text>& row = rows.emplace_back();
        for (int c = 0; c < kCellCount; ++c)
            row.push_back(utf8ToAnsi(cellText(records[i], static_cast<int>(i), c)));
    }
    return rows;
}

inline bool setCell(MonitorList& list, RowId id, int cell, const Text& gbk)
{
    bool taken = false;
    const bool found = list.updateById(id, [&](MonitorRecord& r) { taken = detail::apply(r, cell, ansiToUtf8(gbk)); });
    return found && taken;
}

inline bool setCellAt(MonitorList& list, int row, int cell, const Text& gbk)
{
    return setCell(list, list.idOf(row), cell, gbk);
}

} // namespace test
} // namespace qingtong
