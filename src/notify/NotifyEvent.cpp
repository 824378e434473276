/*
 * Flattens each monitor event type into one NotifyEvent record and renders that record four ways:
 * a stable event name, a Chinese title, a Chinese summary line and a webhook JSON document.
 * Code-page text fields are converted to UTF-8 only at output, through ansiToUtf8 or JsonOut's
 * gbk(). endText is converted into the code page when the record is built, so it is stored like
 * the other text fields. The switches on Kind treat Test as the fallback, so any kind they do not
 * match renders as a test.
 */
#include "notify/NotifyEvent.h"

#include <cmath>
#include <cstdio>

#include "face/RowText.h"
#include "json/JsonOut.h"
#include "platform/codePage.h"
#include "platform/localTime.h"

namespace qingtong {

namespace {

// Rounds to whole seconds. Zero, negative and NaN all give 0, since NaN fails the comparison.
// Minutes appear whenever hours do. Traces: 3725.4 becomes 3725, so h=1, m=2, s=5 and the result
// is 1小时2分5秒. 59.6 rounds to 60 and gives 1分0秒. 3600 gives 1小时0分0秒.
std::string durationText(double seconds)
{
    const long long total = seconds > 0 ? std::llround(seconds) : 0;
    const long long h = total / 3600, m = total % 3600 / 60, s = total % 60;
    std::string out;
    if (h > 0)
        out += std::to_string(h) + "小时";
    if (h > 0 || m > 0)
        out += std::to_string(m) + "分";
    out += std::to_string(s) + "秒";
    return out;
}

// Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB". Even the largest uint64 needs
// only about 19 characters here, which fits the buffer.
std::string megabytesText(std::uint64_t bytes)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

} // namespace

const char* eventName(NotifyEvent::Kind kind)
{
    switch (kind) {
    case NotifyEvent::Kind::Live:
        return "live";
    case NotifyEvent::Kind::RecordingFinished:
        return "recordingFinished";
    case NotifyEvent::Kind::RecordingFailed:
        return "recordingFailed";
    case NotifyEvent::Kind::DiskLow:
        return "diskLow";
    case NotifyEvent::Kind::Throttled:
        return "throttled";
    case NotifyEvent::Kind::PostFailed:
        return "postFailed";
    case NotifyEvent::Kind::Test:
        // Test falls through to the shared return below, which also catches any kind not listed.
        break;
    }
    return "test";
}

NotifyEvent notifyEvent(const LiveEvent& event)
{
    NotifyEvent out;
    out.kind = NotifyEvent::Kind::Live;
    out.time = event.time;
    out.user = event.user;
    out.room = event.room;
    out.notifyOnly = event.notifyOnly;
    return out;
}

NotifyEvent notifyEvent(const RecordingEvent& event)
{
    NotifyEvent out;
    // Failed recordings keep the file, size and duration fields as well, so the summary can show
    // what was kept.
    out.kind = event.completed ? NotifyEvent::Kind::RecordingFinished : NotifyEvent::Kind::RecordingFailed;
    out.time = event.time;
    out.user = event.user;
    out.room = event.room;
    out.filePath = event.filePath;
    out.bytes = event.bytes;
    out.seconds = event.seconds;
    // The state text is converted into the code page so that endText is handled like the other
    // Text fields, which are converted back on output.
    out.endText = utf8ToAnsi(std::string(recordStateText(event.end)));
    out.reason = event.reason;
    return out;
}

NotifyEvent notifyEvent(const DiskEvent& event)
{
    NotifyEvent out;
    out.kind = NotifyEvent::Kind::DiskLow;
    out.time = event.time;
    out.folder = event.folder;
    out.freeBytes = event.freeBytes;
    out.minFreeBytes = event.minFreeBytes;
    return out;
}

NotifyEvent notifyEvent(const ThrottleEvent& event)
{
    NotifyEvent out;
    out.kind = NotifyEvent::Kind::Throttled;
    out.time = event.time;
    out.host = event.host;
    out.sign = event.sign;
    out.requestsPerSecond = event.requestsPerSecond;
    out.configuredRequestsPerSecond = event.configuredRequestsPerSecond;
    return out;
}

NotifyEvent notifyEvent(const PostEvent& event)
{
    NotifyEvent out;
    out.kind = NotifyEvent::Kind::PostFailed;
    out.time = event.time;
    out.user = event.user;
    out.room = event.room;
    out.files = event.files;
    // The last kept file stands in as filePath for the summary; the full list goes into the JSON.
    if (!event.files.empty())
        out.filePath = event.files.back();
    out.step = event.step;
    out.attempts = event.attempts;
    out.reason = event.reason;
    // A failed command takes the UploadFailed state text; any other step takes the Done state
    // text.
    out.endText = utf8ToAnsi(std::string(recordStateText(event.step == "command" ? RecordState::UploadFailed
                                                                                 : RecordState::Done)));
    return out;
}

NotifyEvent testEvent(std::time_t now)
{
    NotifyEvent out;
    out.kind = NotifyEvent::Kind::Test;
    out.time = now;
    return out;
}

std::string eventTitle(const NotifyEvent& event)
{
    switch (event.kind) {
    case NotifyEvent::Kind::Live:
        return "开播提醒";
    case NotifyEvent::Kind::RecordingFinished:
        return "下载结束";
    case NotifyEvent::Kind::RecordingFailed:
        return "下载失败";
    case NotifyEvent::Kind::DiskLow:
        return "磁盘空间不足";
    case NotifyEvent::Kind::Throttled:
        return "服务限流";
    case NotifyEvent::Kind::PostFailed:
        return "上传失败";
    case NotifyEvent::Kind::Test:
        break;
    }
    return "测试通知";
}

std::string eventSummary(const NotifyEvent& event)
{
    const std::string nickname = ansiToUtf8(event.user.nickname);
    switch (event.kind) {
    case NotifyEvent::Kind::Live:
        return nickname + " 正在直播" + (event.notifyOnly ? "（仅通知，不下载）" : "");
    case NotifyEvent::Kind::RecordingFinished:
    case NotifyEvent::Kind::RecordingFailed: {
        std::string line = nickname + " " + ansiToUtf8(event.endText);
        // File details appear only when a file was kept. Unlike the other text fields, reason is
        // appended without conversion.
        if (!event.filePath.empty())
            line += "：" + ansiToUtf8(event.filePath) + "，" + megabytesText(event.bytes) + "，" + durationText(event.seconds);
        if (!event.reason.empty())
            line += "（" + event.reason + "）";
        return line;
    }
    case NotifyEvent::Kind::DiskLow:
        return "磁盘空间不足：" + ansiToUtf8(event.folder) + " 剩余 " + megabytesText(event.freeBytes) + "，低于 "
            + megabytesText(event.minFreeBytes) + "，暂停新的下载";
    case NotifyEvent::Kind::Throttled: {
        char rate[32];
        // Three significant digits: 0.5 gives "0.5", 12.345 gives "12.3" and 1234 gives
        // "1.23e+03".
        std::snprintf(rate, sizeof rate, "%.3g", event.requestsPerSecond);
        return "服务限流，降速中：" + ansiToUtf8(event.host) + " 每秒 " + rate + " 次请求（" + ansiToUtf8(event.sign) + "）";
    }
    case NotifyEvent::Kind::PostFailed: {
        std::string line = nickname + (event.step == "command" ? " 上传失败" : " 转换失败");
        if (!event.filePath.empty())
            line += "：" + ansiToUtf8(event.filePath);
        // For three kept files, the line names the last path and then adds the count 3.
        if (event.files.size() > 1)
            line += " 等 " + std::to_string(event.files.size()) + " 个文件";
        if (!event.reason.empty())
            line += "（" + event.reason + "）";
        return line + "，文件已保留";
    }
    case NotifyEvent::Kind::Test:
        break;
    }
    return "这是一条测试通知";
}

// Returns an empty string when the local-time conversion or strftime fails, so the JSON "time"
// field can be empty.
std::string isoLocalTime(std::time_t when)
{
    std::tm tm {};
    if (!localCalendarTime(when, tm))
        return {};
    char buffer[40];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0)
        return {};
    std::string text = buffer;
    if (text.size() >= 5)
        text.insert(text.size() - 2, ":");  // +0800 -> +08:00
    return text;
}

std::string eventJson(const NotifyEvent& event)
{
    JsonOut out;
    out.beginObject();
    // event, time, timestamp and text are written for every kind; the other members depend on the
    // kind.
    out.key("event").value(eventName(event.kind));
    out.key("time").value(isoLocalTime(event.time));
    out.key("timestamp").value(static_cast<std::int64_t>(event.time));
    out.key("text").value(eventSummary(event));
    const bool aboutUser = event.kind == NotifyEvent::Kind::Live || event.kind == NotifyEvent::Kind::RecordingFinished
        || event.kind == NotifyEvent::Kind::RecordingFailed || event.kind == NotifyEvent::Kind::PostFailed;
    if (aboutUser) {
        out.key("user").beginObject();
        out.key("nickname").gbk(event.user.nickname);
        out.key("account").gbk(event.user.account);
        out.key("userId").gbk(event.user.userId);
        out.endObject();
        out.key("room").gbk(event.room);
    }
    if (event.kind == NotifyEvent::Kind::Live)
        out.key("notifyOnly").value(event.notifyOnly);
    if (event.kind == NotifyEvent::Kind::RecordingFinished || event.kind == NotifyEvent::Kind::RecordingFailed) {
        out.key("file").beginObject();
        out.key("path").gbk(event.filePath);
        out.key("bytes").value(event.bytes);
        out.key("seconds").value(event.seconds);
        out.endObject();
        out.key("endText").gbk(event.endText);
        out.key("reason").value(event.reason);
    }
    if (event.kind == NotifyEvent::Kind::PostFailed) {
        out.key("post").beginObject();
        out.key("step").value(event.step);
        out.key("files").beginArray();
        for (const Text& file : event.files)
            out.gbk(file);
        out.endArray();
        out.key("attempts").value(static_cast<std::int64_t>(event.attempts));
        out.endObject();
        out.key("reason").value(event.reason);
        out.key("endText").gbk(event.endText);
    }
    if (event.kind == NotifyEvent::Kind::DiskLow) {
        out.key("disk").beginObject();
        out.key("folder").gbk(event.folder);
        // Integer division truncates, so 1572864 free bytes are reported as 1.
        out.key("freeMegabytes").value(event.freeBytes / (1024 * 1024));
        out.key("minFreeMegabytes").value(event.minFreeBytes / (1024 * 1024));
        out.endObject();
    }
    if (event.kind == NotifyEvent::Kind::Throttled) {
        out.key("throttle").beginObject();
        out.key("host").gbk(event.host);
        out.key("sign").gbk(event.sign);
        out.key("requestsPerSecond").value(event.requestsPerSecond);
        out.key("configuredRequestsPerSecond").value(event.configuredRequestsPerSecond);
        out.endObject();
    }
    out.endObject();
    return out.take();
}

} // namespace qingtong
