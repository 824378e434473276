#pragma once

#include <string>

#include "platform/Text.h"

namespace qingtong::danmaku {

// Section "danmaku" of Config.ini: whether and how live comments are recorded, and where the
// push service is, so a user can follow the service when it changes. Every text here is
// UTF-8 (Config.ini is GBK on disk; the values are converted when read).
struct DanmakuSettings {
    bool record = true;   // "record": 假 records no comments
    bool ass = false;     // "ass": 真 also writes NAME.ass with scrolling comments
    // "host": the push service's host, optionally with ":port".
    std::string host = "webcast5-ws-web-lf.douyin.com";
    // "path": the WebSocket's path on that host.
    std::string path = "/webcast/im/push/v2/";
    // "query": the query the web client sends, with {room_id}, {user_unique_id},
    // {browser_version}, {version_code}, {sdk_version}, {cursor} and {internal_ext} filled in
    // per connection. The signature is appended to it.
    std::string query;
    std::string versionCode = "180800";       // "versionCode"
    std::string sdkVersion = "1.0.14-beta.0"; // "sdkVersion"
    std::string userAgent;                    // "userAgent": a desktop browser's
    // "signature": a signature taken from a browser, used instead of none. It is valid only
    // for the room and user_unique_id it was made for: "userUniqueId" and "roomId" give those
    // (or paste the browser's whole push address here, which carries all three).
    std::string signature;
    std::string userUniqueId;
    std::string signatureRoomId;
    std::string cookie;                       // "cookie": extra cookies ("name=value; ...")

    bool operator==(const DanmakuSettings&) const = default;
};

inline constexpr const char* kDanmakuSection = "danmaku";

// The query template the web client sends, as the default of "query".
const std::string& defaultQueryTemplate();

// Reads section "danmaku" of RUNDIR/Config.ini. A value that makes no sense is logged and its
// default taken; a missing file or key gives the default.
DanmakuSettings loadDanmakuSettings(const Text& runDirectory);

} // namespace qingtong::danmaku
