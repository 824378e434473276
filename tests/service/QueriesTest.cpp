// The two webcast queries the monitor makes, against the loopback fake.
#include "monitor/StreamChoice.h"
#include "support/LogCapture.h"
#include "support/ServiceFixture.h"

namespace qingtong::test {
namespace {

using Endpoint = FakeService::Endpoint;
using Failure = FakeService::Failure;

// Empty subclasses that only give the tests their suite names over the service fixture.
class LiveStatusQuery : public ServiceTest {};
class RoomInfoQuery : public ServiceTest {};

TEST_F(LiveStatusQuery, SendsTheFormPostTheServiceExpects)
{
    Text room;
    // The result is ignored: only the request the fake recorded matters here.
    queryLiveStatus("58712345678", room);
    const auto sent = fake.requests(Endpoint::LiveStatus);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/webcast/distribution/check_user_live_status/");
    EXPECT_EQ(sent[0].query, "aid=1128");
    // The user id travels in the form body; the query string carries only the aid parameter.
    EXPECT_EQ(sent[0].body, "user_ids=58712345678&distribution_scenes=1");
    EXPECT_EQ(sent[0].header("User-Agent"), "okhttp/3.12.1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

// One answer shape: what the fake is set to give, and the live flag and room id the query must
// report for it.
struct LiveCase {
    const char* name;
    Failure failure;
    std::string raw;       // body for Failure::Raw
    std::string userId;
    bool live;
    std::string room;
};

TEST_F(LiveStatusQuery, ReadsEveryKindOfAnswer)
{
    // Among the cases, only live_status 1 counts as live; the status code must be the number 0, so
    // the text "00" fails; live without a room id is still live, with the room left empty; and a
    // 19-digit room id, beyond the range a double holds exactly, must come back digit for digit.
    const LiveCase cases[] = {
        {"live, 19-digit room id sent as a number", Failure::None, "", "58712345678", true, "7312345678901234567"},
        {"not live", Failure::None, "", "3456789012345678901", false, ""},
        {"unknown user", Failure::None, "", "1", false, ""},
        {"status code not 0 although live", Failure::StatusCode, "", "58712345678", false, ""},
        {"live without a room id", Failure::Raw,
         R"({"data":[{"user_live":[{"live_status":1}]}],"status_code":0})", "58712345678", true, ""},
        {"live status 2", Failure::Raw,
         R"({"data":[{"user_live":[{"live_status":2,"room_id":7}]}],"status_code":0})", "58712345678", false, ""},
        {"status code 00", Failure::Raw,
         R"({"data":[{"user_live":[{"live_status":1,"room_id":7}]}],"status_code":"00"})", "58712345678", false, ""},
        {"room id 7", Failure::Raw,
         R"({"data":[{"user_live":[{"live_status":1,"room_id":7}]}],"status_code":0})", "58712345678", true, "7"},
        {"not JSON", Failure::NotJson, "", "58712345678", false, ""},
        {"HTML error page", Failure::HtmlError, "", "58712345678", false, ""},
        {"empty body", Failure::Empty, "", "58712345678", false, ""},
        {"connection reset", Failure::Reset, "", "58712345678", false, ""},
        {"answer cut off", Failure::Truncated, "", "58712345678", false, ""},
    };
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Until cleared: a client may well try a reset request again on a fresh connection.
        if (c.failure == Failure::Raw)
            fake.setRawAnswer(Endpoint::LiveStatus, c.raw);
        else
            fake.setFailure(Endpoint::LiveStatus, c.failure);
        // Pre-filled so each case proves the query overwrites the room, clearing it to "" when
        // there is none.
        Text room = "left over";
        EXPECT_EQ(queryLiveStatus(c.userId, room), c.live);
        EXPECT_EQ(room, c.room);
        // Cleared after each case so the next one starts from a working fake.
        fake.setFailure(Endpoint::LiveStatus, Failure::None);
    }
}

TEST_F(LiveStatusQuery, SilentOrAbsentServiceReadsAsNotLive)
{
    // The answer would say "live" if the query waited for it; the receive time-out ends it first.
    fake.setSlowDelay(std::chrono::seconds(30));
    fake.setFailure(Endpoint::LiveStatus, Failure::Slow);
    Text room = "left over";
    EXPECT_FALSE(queryLiveStatus("58712345678", room));
    EXPECT_EQ(room, "");
    fake.setFailure(Endpoint::LiveStatus, Failure::None);

    ServiceConfig refused = fake.config();
    // Only the webcast host changes, pointing at a port that refuses connections; the second check
    // covers an absent service.
    refused.webcastHost = FakeService::refusedHost();
    setServiceConfig(refused);
    room = "left over";
    EXPECT_FALSE(queryLiveStatus("58712345678", room));
    EXPECT_EQ(room, "");
}

TEST_F(RoomInfoQuery, SendsTheGetTheServiceExpects)
{
    Text address;
    UserInfo info;
    // Address and info are not checked; only the recorded request is.
    queryRoomInfo("7312345678901234567", address, info);
    const auto sent = fake.requests(Endpoint::RoomInfo);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, "/webcast/room/reflow/info/");
    // The user key goes out empty; the room id is the only value filled in.
    EXPECT_EQ(sent[0].query, "type_id=0&live_id=1&room_id=7312345678901234567&sec_user_id=&app_id=1128");
    EXPECT_EQ(sent[0].header("User-Agent"), "okhttp/3.12.1");
    EXPECT_EQ(sent[0].header("Accept"), "*/*");
    EXPECT_EQ(sent[0].header("Accept-Language"), "zh-cn");
    // The Referer repeats the endpoint on the fake's host with exactly the query string that was
    // sent.
    EXPECT_EQ(sent[0].header("Referer"), "https://" + fake.host() + "/webcast/room/reflow/info/?" + sent[0].query);
}

TEST_F(RoomInfoQuery, LiveRoomGivesAddressAndOwner)
{
    // The address is only compared as text; nothing here connects to it.
    fake.setStreamUrl("7312345678901234567", "http://127.0.0.1:1/live/stream-7312345678901234567.flv?expire=1&sign=ab");
    Text address = "left over";
    UserInfo info;
    EXPECT_TRUE(queryRoomInfo("7312345678901234567", address, info));
    EXPECT_EQ(address, "http://127.0.0.1:1/live/stream-7312345678901234567.flv?expire=1&sign=ab");
    EXPECT_EQ(info.nickname, gbk("青桐主播") + "?");  // the emoji has no GBK form
    EXPECT_EQ(info.displayId, "qingtong.tv");
    EXPECT_EQ(info.userId, "58712345678");
}

// The room's other qualities, the original picture among them only inside a JSON text; and
// which one a recording takes for what the settings ask.
TEST_F(RoomInfoQuery, QualitiesAndTheOneTaken)
{
    const std::string room = "7312345678901234567";
    fake.setStreamUrl(room, "http://127.0.0.1:1/own.flv");
    // The quotes in the origin address check that it survives being nested as a JSON string inside
    // the JSON answer.
    fake.setStreamQualities(room, {{"origin", "http://127.0.0.1:1/origin.flv?a=1&b=\"2\""},
                                   {"FULL_HD1", "http://127.0.0.1:1/full.flv"},
                                   {"SD1", "http://127.0.0.1:1/sd1.flv"}});
    const RoomInfo info = queryRoomInfo(room);
    ASSERT_FALSE(info.failure.failed());
    EXPECT_EQ(info.streamAddress, "http://127.0.0.1:1/own.flv");
    const std::vector<std::pair<Text, Text>> expected = {{"origin", "http://127.0.0.1:1/origin.flv?a=1&b=\"2\""},
                                                         {"FULL_HD1", "http://127.0.0.1:1/full.flv"},
                                                         {"SD1", "http://127.0.0.1:1/sd1.flv"}};
    // Qualities come back in the order the fake lists them, each with its address unchanged.
    EXPECT_EQ(info.qualities, expected);

    struct Case {
        Text asked;
        Text taken;
        Text address;
    };
    // Traced: an empty request takes the room's own address with no quality named; "HD1" is
    // absent, so the next lower one listed, "SD1", is taken; nothing at or below "SD2" exists, so
    // the own address is taken and the taken name is cleared.
    const Case cases[] = {
        {"", "", "http://127.0.0.1:1/own.flv"},
        {"origin", "origin", "http://127.0.0.1:1/origin.flv?a=1&b=\"2\""},
        {"FULL_HD1", "FULL_HD1", "http://127.0.0.1:1/full.flv"},
        {"HD1", "SD1", "http://127.0.0.1:1/sd1.flv"},       // missing: the next lower one
        {"SD2", "", "http://127.0.0.1:1/own.flv"},          // nothing at or below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        test::LogCapture log;
        Text taken = "left over";
        EXPECT_EQ(chooseStreamAddress(info, c.asked, taken, "room 1"), c.address);
        EXPECT_EQ(taken, c.taken);
        // When a quality is asked for, exactly one log line tells which was taken or that the
        // room's own address was used; when none is asked, the log is not checked.
        if (!c.asked.empty()) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].text.find(c.taken.empty() ? "its own address" : "recording quality " + c.taken),
                      std::string::npos)
                << log.lines()[0].text;
        }
    }
}

TEST_F(RoomInfoQuery, RoomNotLiveStillNamesItsOwner)
{
    // Display id empty: the short id stands in; the owner id is a 19-digit JSON number.
    Text address = "left over";
    UserInfo info;
    // False because the room has no stream, yet the owner fields below are still filled.
    EXPECT_FALSE(queryRoomInfo("7300000000000000002", address, info));
    EXPECT_EQ(address, "");
    EXPECT_EQ(info.nickname, gbk("安静的人"));
    EXPECT_EQ(info.displayId, "98765");
    EXPECT_EQ(info.userId, "3456789012345678901");
}

TEST_F(RoomInfoQuery, FailedAnswersLeaveTheRecordAlone)
{
    const std::pair<const char*, Failure> cases[] = {
        {"status code not 0", Failure::StatusCode}, {"not JSON", Failure::NotJson},
        {"HTML error page", Failure::HtmlError},     {"connection reset", Failure::Reset},
        {"silent service", Failure::Slow},
    };
    fake.setSlowDelay(std::chrono::seconds(30));
    // Each failure must clear the address but leave every field of the earlier record untouched.
    for (const auto& [name, failure] : cases) {
        SCOPED_TRACE(name);
        fake.setFailure(Endpoint::RoomInfo, failure);
        Text address = "left over";
        // Field order in the braces is nickname, display id, user id, as the checks below read
        // them.
        UserInfo info{"earlier", "earlier-id", "1"};
        EXPECT_FALSE(queryRoomInfo("7312345678901234567", address, info));
        EXPECT_EQ(address, "");
        EXPECT_EQ(info.nickname, "earlier");
        EXPECT_EQ(info.displayId, "earlier-id");
        EXPECT_EQ(info.userId, "1");
        fake.setFailure(Endpoint::RoomInfo, Failure::None);
    }
}

} // namespace
} // namespace qingtong::test
