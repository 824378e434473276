/*
 * Tests how comment settings are read from the [danmaku] section of Config.ini in the run folder
 * and turned into a push connection request. loadDanmakuSettings keeps a default for each missing
 * or refused key and logs what it refuses. buildPushRequest joins those settings with a room, a
 * cookie and a time to form the URL and headers.
 */
#include <gtest/gtest.h>

#include "danmaku/DanmakuSettings.h"
#include "danmaku/PushUrl.h"
#include "platform/files.h"
#include "support/Gbk.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace qingtong::danmaku {
namespace {

using test::gbk;

// An empty run folder has no Config.ini, so every field keeps its default: recording on, ASS off
// and no signature.
TEST(DanmakuSettings, DefaultsWithoutASection)
{
    test::TempFolder run;
    const DanmakuSettings s = loadDanmakuSettings(run.path());
    EXPECT_TRUE(s.record);
    EXPECT_FALSE(s.ass);
    EXPECT_EQ(s.host, "webcast5-ws-web-lf.douyin.com");
    EXPECT_EQ(s.path, "/webcast/im/push/v2/");
    EXPECT_EQ(s.query, defaultQueryTemplate());
    EXPECT_EQ(s.versionCode, "180800");
    EXPECT_TRUE(s.signature.empty());
    EXPECT_EQ(s.userAgent.rfind("Mozilla/5.0", 0), 0u);
}

TEST(DanmakuSettings, ReadsTheSectionAndRefusesWhatWouldBreakARequest)
{
    test::TempFolder run;
    // The file is GBK-encoded with CRLF line ends, and the same key in a later section must not be
    // read.
    ASSERT_TRUE(writeTextFile(run / "Config.ini",
                              gbk("[danmaku]\r\nrecord=假\r\nass=真\r\nhost=127.0.0.1:8443\r\npath=push\r\n"
                                  "versionCode=190100\r\nsdkVersion=bad value\r\nsignature=abc123\r\nroomId=42\r\n"
                                  "userUniqueId=7300000000000000001\r\n[other]\r\nass=假\r\n")));
    test::LogCapture log;
    const DanmakuSettings s = loadDanmakuSettings(run.path());
    EXPECT_FALSE(s.record);
    EXPECT_TRUE(s.ass);
    EXPECT_EQ(s.host, "127.0.0.1:8443");
    // A path without a leading slash gets one.
    EXPECT_EQ(s.path, "/push");
    EXPECT_EQ(s.versionCode, "190100");
    EXPECT_EQ(s.sdkVersion, "1.0.14-beta.0") << "a value with a blank keeps the default";
    EXPECT_EQ(log.containing("sdkVersion").size(), 1u);
    EXPECT_EQ(s.signature, "abc123");
    // roomId in the file becomes the room the signature belongs to.
    EXPECT_EQ(s.signatureRoomId, "42");
    EXPECT_EQ(s.userUniqueId, "7300000000000000001");

    // A value that is neither of the two accepted words keeps the default of on, and it is logged
    // once.
    ASSERT_TRUE(writeTextFile(run / "Config.ini", gbk("[danmaku]\r\nrecord=也许\r\n")));
    EXPECT_TRUE(loadDanmakuSettings(run.path()).record);
    EXPECT_EQ(log.containing("record=也许").size(), 1u);
}

// The signature key may hold a whole push URL. Its signature parameter is percent-decoded, %2F
// becoming /, and its room_id and user_unique_id fill the other two fields.
TEST(DanmakuSettings, APastedPushAddressGivesSignatureRoomAndUser)
{
    test::TempFolder run;
    ASSERT_TRUE(writeTextFile(
        run / "Config.ini",
        "[danmaku]\r\nsignature=wss://webcast5-ws-web-lf.douyin.com/webcast/im/push/v2/?app_name=douyin_web"
        "&user_unique_id=7391111111111111111&room_id=7392222222222222222&signature=Df%2Fx9Zq\r\n"));
    const DanmakuSettings s = loadDanmakuSettings(run.path());
    EXPECT_EQ(s.signature, "Df/x9Zq");
    EXPECT_EQ(s.signatureRoomId, "7392222222222222222");
    EXPECT_EQ(s.userUniqueId, "7391111111111111111");
}

// Room 42 matches signatureRoomId, so the request is signed; the user agent minus its leading
// "Mozilla/" becomes browser_version.
TEST(PushRequest, CarriesTheQueryHeadersAndAPastedSignatureOnlyForItsRoom)
{
    DanmakuSettings s;
    s.query = defaultQueryTemplate();
    s.userAgent = "Mozilla/5.0 (X11; Linux) Chrome/120";
    s.cookie = "extra=1";
    s.signature = "sig/+=";
    s.signatureRoomId = "42";
    s.userUniqueId = "7300000000000000001";

    const PushRequest signedRequest = buildPushRequest(s, "42", "ttwid=abc", 1700000000000);
    EXPECT_TRUE(signedRequest.signed_);
    EXPECT_EQ(signedRequest.url.rfind("wss://webcast5-ws-web-lf.douyin.com/webcast/im/push/v2/?", 0), 0u);
    const std::string& url = signedRequest.url;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"aid", "6383"}, {"live_id", "1"}, {"version_code", "180800"}, {"webcast_sdk_version", "1.0.14-beta.0"},
             {"compress", "gzip"}, {"did_rule", "3"}, {"identity", "audience"}, {"device_platform", "web"},
             {"heartbeatDuration", "0"}, {"room_id", "42"}, {"user_unique_id", "7300000000000000001"},
             {"browser_version", "5.0 (X11; Linux) Chrome/120"}, {"signature", "sig/+="}})
        EXPECT_EQ(queryValue(url, key), value) << key;
    // Values are percent-encoded with / left as it is: a space becomes %20, parentheses %28 and
    // %29, and a semicolon %3B.
    EXPECT_NE(url.find("browser_version=5.0%20%28X11%3B%20Linux%29%20Chrome/120"), std::string::npos);
    // + and = are encoded as well.
    EXPECT_NE(url.find("&signature=sig%2F%2B%3D"), std::string::npos);
    // The cookie passed in comes before the configured one, joined by "; ".
    EXPECT_EQ(signedRequest.headers,
              (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Mozilla/5.0 (X11; Linux) Chrome/120"},
                                                                {"Origin", "https://live.douyin.com"},
                                                                {"Cookie", "ttwid=abc; extra=1"}}));

    // For another room the signature is left out, and a fresh 19-character user id replaces the
    // configured one.
    const PushRequest other = buildPushRequest(s, "43", "", 1700000000000);
    EXPECT_FALSE(other.signed_);
    EXPECT_EQ(queryValue(other.url, "signature"), "");
    EXPECT_NE(other.userUniqueId, "7300000000000000001") << "a random id of its own";
    EXPECT_EQ(other.userUniqueId.size(), 19u);
}

} // namespace
} // namespace qingtong::danmaku
