// Every query ends at its whole-exchange deadline however slowly the answer trickles in, and
// refuses an answer far larger than the service ever gives, without reading it.
#include "support/ServiceFixture.h"

#include <chrono>
#include <functional>

#include "support/LogCapture.h"

namespace qingtong::test {
namespace {

using namespace std::chrono_literals;
using Endpoint = FakeService::Endpoint;
using Failure = FakeService::Failure;
using Clock = std::chrono::steady_clock;

class ExchangeLimits : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        ServiceConfig config = fake.config();
        config.queryTimeout = 1000ms;
        setServiceConfig(config);
        fake.addUserShortLink("kP9xQ2mZr7L", liveUser().secUid);
        fake.addUserShareCode("aB3dE5fG7hJ", liveUser().secUid);
    }

    struct Query {
        const char* name;
        Endpoint endpoint;
        std::function<QueryFailure()> run;
    };
    std::vector<Query> queries() const
    {
        return {
            {"live status", Endpoint::LiveStatus, [] { return queryLiveStatus(liveUser().uid).failure; }},
            {"room information", Endpoint::RoomInfo, [] { return queryRoomInfo(liveUser().roomId).failure; }},
            {"user information", Endpoint::UserInfo, [] { return queryUserInfo(liveUser().secUid).failure; }},
            {"share code", Endpoint::ShareCode, [] { return translateShareCode("##aB3dE5fG7hJ##").failure; }},
            {"short link", Endpoint::ShortLink,
             [this] { return resolveLine(fake.shortLinkUrl("kP9xQ2mZr7L")).failure; }},
        };
    }
};

// The answer's head comes at once and its body one byte a second: the receive time-out never
// runs out, the deadline does.
TEST_F(ExchangeLimits, TricklingAnswerEndsAtTheDeadline)
{
    for (const Query& query : queries()) {
        SCOPED_TRACE(query.name);
        fake.setFailure(query.endpoint, Failure::Trickle);
        LogCapture log;
        const auto start = Clock::now();
        const QueryFailure failure = query.run();
        const auto took = Clock::now() - start;
        EXPECT_EQ(failure.kind, FailureKind::Timeout) << failure.reason();
        EXPECT_LT(took, 5s);
        EXPECT_EQ(log.containing("failed: time-out: no complete answer within 1 s").size(), 1u)
            << (log.warnings().empty() ? "no warning" : log.warnings()[0]);
        fake.setFailure(query.endpoint, Failure::None);
    }
}

// Through both transports: an answer that announces its size is refused before its body is
// read, one without a size as soon as it passes the bound.
TEST_F(ExchangeLimits, HugeAnswerIsRefused)
{
    const std::string announced = "{\"status_code\":0,\"pad\":\"" + std::string(kMaxAnswerBytes, 'x') + "\"}";
    for (const Query& query : queries()) {
        if (query.endpoint != Endpoint::LiveStatus && query.endpoint != Endpoint::RoomInfo)
            continue;
        for (const bool sized : {true, false}) {
            SCOPED_TRACE(std::string(query.name) + (sized ? ", with a length" : ", without a length"));
            if (sized)
                fake.setRawAnswer(query.endpoint, announced);
            else
                fake.setFailure(query.endpoint, Failure::Huge);
            LogCapture log;
            const QueryFailure failure = query.run();
            EXPECT_EQ(failure.kind, FailureKind::TooLarge) << failure.reason();
            EXPECT_EQ(log.containing("failed: answer too large").size(), 1u);
            fake.setFailure(query.endpoint, Failure::None);
        }
    }
    // An answer just inside the bound is still read.
    fake.setRawAnswer(Endpoint::LiveStatus,
                      R"({"data":[{"user_live":[{"live_status":1,"room_id":7}]}],"status_code":0,"pad":")"
                          + std::string(kMaxAnswerBytes - 100, 'x') + "\"}");
    EXPECT_TRUE(queryLiveStatus(liveUser().uid).live);
}

} // namespace
} // namespace qingtong::test
