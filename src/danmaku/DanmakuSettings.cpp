/*
 * Reads section "danmaku" of Config.ini into DanmakuSettings. Each key starts from the struct's
 * default, and a value that is read is converted to UTF-8 and checked. A value that would break a
 * request line or a header is logged, and the default is kept. The signature may be given as a
 * bare value or inside a pasted push address, and the user id and room id it belongs to can be
 * overridden by keys of their own.
 */
#include "danmaku/DanmakuSettings.h"

#include "app/Persistence.h"
#include "danmaku/PushUrl.h"
#include "platform/IniFile.h"
#include "platform/codePage.h"
#include "platform/gbkText.h"
#include "platform/log.h"
#include "service/UserAgents.h"

namespace qingtong::danmaku {
namespace {

bool readSwitch(const IniFile& ini, const char* key, bool fallback)
{
    // A blank or missing value gives the fallback silently; any text other than the two accepted
    // words is logged and also gives the fallback.
    const Text value = trimBlanks(ini.value(kDanmakuSection, key));
    if (value.empty())
        return fallback;
    if (value == kTrueText)
        return true;
    if (value == kFalseText)
        return false;
    log::warn("Config.ini [danmaku] {}={} is neither 真 nor 假: {} is kept", key, log::text(value),
              fallback ? "真" : "假");
    return fallback;
}

// A value as UTF-8, or `fallback` when the key is missing or blank.
std::string readText(const IniFile& ini, const char* key, const std::string& fallback)
{
    const Text value = trimBlanks(ini.value(kDanmakuSection, key));
    return value.empty() ? fallback : ansiToUtf8(value);
}

// Bytes that would break a request line or a header: control characters and blanks.
bool fitsRequestLine(const std::string& text)
{
    for (const unsigned char c : text) {
        // Bytes from 0x80 up pass, so UTF-8 letters are allowed; a space (0x20) is refused.
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

const std::string& defaultQueryTemplate()
{
    // Built once, on the first call; the braced names are placeholders filled in per connection.
    static const std::string query =
        "app_name=douyin_web&version_code={version_code}&webcast_sdk_version={sdk_version}"
        "&update_version_code={sdk_version}&compress=gzip&device_platform=web&cookie_enabled=true"
        "&screen_width=1920&screen_height=1080&browser_language=zh-CN&browser_platform=Win32"
        "&browser_name=Mozilla&browser_version={browser_version}&browser_online=true"
        "&tz_name=Asia/Shanghai&cursor={cursor}&internal_ext={internal_ext}&host=https://live.douyin.com"
        "&aid=6383&live_id=1&did_rule=3&endpoint=live_pc&support_wrds=1&user_unique_id={user_unique_id}"
        "&im_path=/webcast/im/fetch/&identity=audience&need_persist_msg_count=15&insert_task_id="
        "&live_reason=&room_id={room_id}&heartbeatDuration=0";
    return query;
}

DanmakuSettings loadDanmakuSettings(const Text& runDirectory)
{
    DanmakuSettings s;
    s.query = defaultQueryTemplate();
    s.userAgent = useragent::kBrowser;
    const IniFile ini(configPath(runDirectory));
    s.record = readSwitch(ini, "record", s.record);
    s.ass = readSwitch(ini, "ass", s.ass);
    // Each pair points at the field whose current default is also the fallback, so a rejected
    // value leaves that default in place.
    for (auto [key, value] : {std::pair<const char*, std::string*>{"host", &s.host}, {"path", &s.path},
                              {"query", &s.query}, {"versionCode", &s.versionCode}, {"sdkVersion", &s.sdkVersion}}) {
        const std::string read = readText(ini, key, *value);
        if (fitsRequestLine(read))
            *value = read;
        else
            log::warn("Config.ini [danmaku] {}={} holds blanks or control characters: the default {} is used", key,
                      log::excerpt(read), *value);
    }
    // Example: "webcast/im/push/v2/" becomes "/webcast/im/push/v2/".
    if (s.path.empty() || s.path.front() != '/')
        s.path.insert(s.path.begin(), '/');
    const std::string agent = readText(ini, "userAgent", s.userAgent);
    // A user agent and cookies normally hold spaces, so only line breaks are refused here; a bad
    // cookie is dropped, since its default is empty.
    if (agent.find_first_of("\r\n") == std::string::npos)
        s.userAgent = agent;
    s.cookie = readText(ini, "cookie", "");
    if (s.cookie.find_first_of("\r\n") != std::string::npos)
        s.cookie.clear();

    // A pasted push address carries the signature with the room and user it was made for.
    const std::string pasted = readText(ini, "signature", "");
    // Example: a pasted "...?room_id=7&user_unique_id=9&signature=abc" gives signature "abc", user
    // "9" and room "7". Text without "signature=" is taken as the signature itself.
    if (pasted.find("signature=") != std::string::npos) {
        s.signature = queryValue(pasted, "signature");
        s.userUniqueId = queryValue(pasted, "user_unique_id");
        s.signatureRoomId = queryValue(pasted, "room_id");
    } else {
        s.signature = pasted;
    }
    // An explicit key wins over the value pulled from a pasted address, because the pasted value
    // is only passed in as the fallback.
    s.userUniqueId = readText(ini, "userUniqueId", s.userUniqueId);
    s.signatureRoomId = readText(ini, "roomId", s.signatureRoomId);
    // The three are checked together, so a bad byte in any one of them clears all three.
    if (!fitsRequestLine(s.signature + s.userUniqueId + s.signatureRoomId)) {
        log::warn("Config.ini [danmaku] signature, userUniqueId or roomId holds blanks or control characters: "
                  "no signature is used");
        s.signature.clear();
        s.userUniqueId.clear();
        s.signatureRoomId.clear();
    }
    return s;
}

} // namespace qingtong::danmaku
