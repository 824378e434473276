// Every failed or unexpected exchange with the service leaves one log line that says why.
#include "support/ServiceFixture.h"

#include "support/LogCapture.h"

namespace qingtong::test {
namespace {

using Endpoint = FakeService::Endpoint;
using Failure = FakeService::Failure;

class FailureLog : public ServiceTest {
protected:
    // Exactly one warning, and it holds `part`.
    void expectOneWarning(const LogCapture& log, const std::string& part)
    {
        const std::vector<std::string> warnings = log.warnings();
        ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "no warning" : warnings[0]);
        EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
    }
};

// One broken answer of each kind the fake can give, through both transports the webcast
// queries use (the HTTP client for the live status, the web request for the room).
TEST_F(FailureLog, EveryBrokenAnswerOfTheWebcastApiIsNamed)
{
    struct Broken {
        const char* name;
        Failure failure;   // None: the port refuses connections
        std::string reason;
    };
    const Broken cases[] = {
        {"status", Failure::StatusCode, "failed: service status code 8 (HTTP 200); answer: {\"data\""},
        {"notjson", Failure::NotJson, "failed: answer is not JSON (HTTP 200); answer: this is not JSON"},
        {"html", Failure::HtmlError, "failed: HTTP status 502; answer: <html><head><title>502 Bad Gateway"},
        {"empty", Failure::Empty, "failed: empty answer (HTTP 200)"},
        {"slow", Failure::Slow, "failed: time-out"},
        {"reset", Failure::Reset, "failed: no answer"},
        {"truncated", Failure::Truncated, "failed: answer cut off"},
        {"refused port", Failure::None, "failed: cannot connect"},
    };
    fake.setSlowDelay(std::chrono::seconds(30));
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure == Failure::None) {
            ServiceConfig refused = fake.config();
            refused.webcastHost = FakeService::refusedHost();
            setServiceConfig(refused);
        }
        fake.setFailure(Endpoint::LiveStatus, c.failure);
        fake.setFailure(Endpoint::RoomInfo, c.failure);
        {
            LogCapture log;
            const LiveStatus status = queryLiveStatus(liveUser().uid);
            EXPECT_FALSE(status.live);
            expectOneWarning(log, "live status query for user " + liveUser().uid + " " + c.reason);
        }
        {
            LogCapture log;
            const RoomInfo room = queryRoomInfo(liveUser().roomId);
            EXPECT_TRUE(room.failure.failed());
            EXPECT_EQ(room.streamAddress, "");
            expectOneWarning(log, "room information query for room " + liveUser().roomId + " " + c.reason);
        }
        fake.setFailure(Endpoint::LiveStatus, Failure::None);
        fake.setFailure(Endpoint::RoomInfo, Failure::None);
        fake.install();
    }
}

TEST_F(FailureLog, ClearAnswersLogNothing)
{
    LogCapture log;
    EXPECT_TRUE(queryLiveStatus(liveUser().uid).live);
    EXPECT_FALSE(queryLiveStatus(offlineUser().uid).live);  // not live is an answer, not a failure
    EXPECT_FALSE(queryRoomInfo(liveUser().roomId).failure.failed());
    EXPECT_FALSE(queryUserInfo(offlineUser().secUid).failure.failed());
    EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];
}

// The answers that are well formed but not what the query needs, and the ways a pasted line
// can go wrong: each is one line naming the query, whom it was about, and what was wrong.
TEST_F(FailureLog, UnexpectedAnswersAndUnusableLinesAreNamed)
{
    fake.addRoomShortLink("Ef34Gh", offlineUser().roomId);
    fake.addShortLink("Elsewhere", "https://" + fake.host() + "/");
    fake.addShareCode("Zz9Yy8Xx7Ww", "snssdk1128://live?room_id=1");
    struct Case {
        const char* name;
        Text line;
        std::string warning;
    };
    const Case cases[] = {
        {"unknown short link", fake.shortLinkUrl("Unknown1"),
         "short link query for link " + fake.shortLinkUrl("Unknown1") + " failed: HTTP status 404"},
        {"short link to neither a user nor a room", fake.shortLinkUrl("Elsewhere"),
         "failed: unexpected redirect target: https://" + fake.host() + "/ (HTTP 302)"},
        {"room that is not live", fake.shortLinkUrl("Ef34Gh"),
         "room information query for room " + offlineUser().roomId
             + " failed: field data.room.stream_url.rtmp_pull_url missing"},
        {"unknown share code", "NotAKnownCd",
         "share-code translation query for code NotAKnownCd failed: service status code 4"},
        {"share code of something else", "Zz9Yy8Xx7Ww", "failed: unexpected schema: snssdk1128://live?room_id=1"},
        {"no share code at all", gbk("没有口令"), "query for line 没有口令 failed: no share code in the line"},
        {"unknown user", fake.webLinkUrl("MS4wLjABAAAAnobody"),
         "user information query for sec_uid MS4wLjABAAAAnobody failed: service status code 2053"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const ResolvedLine resolved = resolveLine(c.line);
        EXPECT_TRUE(resolved.failure.failed());
        expectOneWarning(log, c.warning);
    }

    // A user id the service does not know: an answer without any live status.
    LogCapture log;
    EXPECT_FALSE(queryLiveStatus("1").live);
    expectOneWarning(log, "live status query for user 1 failed: field data[0].user_live[0].live_status missing");
}

} // namespace
} // namespace qingtong::test
