/*
 * Checks the text the monitor list shows in each cell of a row, made by cellText from a
 * MonitorRecord, the row's position and a cell index. It also checks the summary line that
 * figuresText makes from MediaFigures. Besides the text, each case checks that the fields in which
 * its record differs from a default one overlap the fields fieldsOfCell names for that cell. A
 * change that alters a cell's text is thus one the change mask reports.
 */
#include "face/RowText.h"

#include <gtest/gtest.h>

namespace qingtong {
namespace {

// Every state a row can be in reads as the list has always shown it.
TEST(RowText, StatesReadAsTheListShowsThem)
{
    struct Case {
        MonitorRecord record;
        int cell;
        const char* text;
    };
    // Returns a default MonitorRecord with one edit applied, so each case differs from {} only in
    // the fields it sets.
    const auto with = [](auto edit) {
        MonitorRecord r;
        edit(r);
        return r;
    };
    const auto recording = [&](RecordState state) { return with([state](MonitorRecord& r) { r.recording = state; }); };
    // Worked size: 1332 measured bytes read as 1332 / 1024 ≈ 1.30 KB.
    const Case cases[] = {
        {{}, CellLiveState, ""},
        {with([](MonitorRecord& r) { r.live = LiveState::Live; }), CellLiveState, "正在直播"},
        {with([](MonitorRecord& r) { r.live = LiveState::NotLive; }), CellLiveState, "还未开播"},
        {{}, CellDownload, ""},
        {recording(RecordState::Downloading), CellDownload, "正在下载"},
        {recording(RecordState::ThreadFailed), CellDownload, "创建下载线程失败"},
        {recording(RecordState::Done), CellDownload, "下载完成"},
        {recording(RecordState::Stopped), CellDownload, "下载终止"},
        {recording(RecordState::CannotDownload), CellDownload, "无法下载"},
        {recording(RecordState::ResourceInvalid), CellDownload, "资源无效"},
        {recording(RecordState::Failed), CellDownload, "下载失败"},
        {recording(RecordState::DiskLow), CellDownload, "磁盘空间不足"},
        {recording(RecordState::NotifyOnly), CellDownload, "仅通知"},
        {with([](MonitorRecord& r) { r.stream = "https://a/b.flv"; }), CellStream, "https://a/b.flv"},
        {with([](MonitorRecord& r) { r.roomQueryFailed = true; }), CellStream, "获取失败"},
        {{}, CellFileSize, ""},
        {with([](MonitorRecord& r) { r.size = SizeState::Pending; }), CellFileSize, "0 kb"},
        {with([](MonitorRecord& r) { r.size = SizeState::Measured; }), CellFileSize, "0"},
        {with([](MonitorRecord& r) { r.size = SizeState::Measured; r.bytes = 1332; }), CellFileSize, "1.30 KB"},
        {{}, CellThread, ""},
        {with([](MonitorRecord& r) { r.recordingId = 12; }), CellThread, "12"},
        {with([](MonitorRecord& r) { r.downloadId = 12; }), CellDownloadId, "12"},
        {{}, CellComments, ""},   // the recording records no comments
        {with([](MonitorRecord& r) { r.comments = 0; }), CellComments, "0"},
        {with([](MonitorRecord& r) { r.comments = 1234; }), CellComments, "1234"},
        {{}, CellSerial, "5"},  // the position, whatever the record holds
    };
    for (const Case& c : cases) {
        // 4 is the row's position; the serial cell shows it plus one, so "5".
        EXPECT_EQ(cellText(c.record, 4, c.cell), c.text) << "cell " << c.cell;
        // A change of the fields a cell is made of is what tells its listeners to show it again.
        EXPECT_TRUE(c.cell == CellSerial || (changedFields({}, c.record) & fieldsOfCell(c.cell)) != 0
                    || c.text == std::string()) << "cell " << c.cell;
    }
}

TEST(RowText, FiguresLeaveOutWhatIsNotKnown)
{
    MediaFigures figures;
    figures.bitrateKbps = 2449.6;
    // 2449.6 kbps is shown rounded to 2450.
    EXPECT_EQ(figuresText(figures), "码率 2450 kbps");
    // Media time is shown only once timeline is set; 3723000 ms is 3723 s, that is 01:02:03.
    figures.timeline = true;
    figures.mediaMs = 3723000;
    EXPECT_EQ(figuresText(figures), "媒体时长 01:02:03  码率 2450 kbps");
    // A speed ratio, once set, is appended with two decimals.
    figures.speedRatio = 1.0;
    EXPECT_EQ(figuresText(figures), "媒体时长 01:02:03  码率 2450 kbps  媒体/实时 1.00");
}

} // namespace
} // namespace qingtong
