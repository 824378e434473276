/*
 * Runs DanmakuClient against a local fake push server, where each connection's Script sets what
 * that connection gets: timed batches of messages, a refusal, or silence. RunToTheEnd joins a
 * DanmakuRecorder to a client. It opens the recorder first, starts the client, waits until
 * figures() reports the end, then stops the client before closing the recorder. The tests check
 * the client's counters, what the server saw (acks, heartbeats, pongs, request target and headers,
 * accept times), the captured log, and the XML file the recorder wrote, both parsed back into
 * comments and checked with expat. The last test checks that stop() returns within a second
 * whatever the client is waiting on.
 */
#include <gtest/gtest.h>

#include <expat.h>
#include <unistd.h>

#include "danmaku/DanmakuClient.h"
#include "danmaku/DanmakuFile.h"
#include "danmaku/DanmakuRecorder.h"
#include "danmaku/PushUrl.h"
#include "support/FakePushServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackSocket.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

namespace qingtong::danmaku {
namespace {

using namespace std::chrono_literals;
using Batch = test::FakePushServer::Batch;
using Script = test::FakePushServer::Script;
namespace push = test::push;

std::int64_t unixMsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The intervals are short so that a silence, a retry and a doubled wait all happen within a few
// seconds of test time.
ClientOptions optionsFor(const std::string& host)
{
    ClientOptions o;
    o.settings.query = defaultQueryTemplate();
    o.settings.userAgent = "Mozilla/5.0 (test) Chrome/120";
    o.settings.host = host;
    o.roomId = "7000";
    o.cookie = "ttwid=1%7Cabc";
    o.heartbeat = 200ms;
    o.silence = 1500ms;
    o.retryFirst = 100ms;
    o.refusedFirst = 300ms;
    o.retryMax = 5s;
    o.giftIdle = 5s;
    o.connectTimeout = 3s;
    return o;
}

// The other fields are derived from id, so the same id always builds the same message; the repeat
// test relies on this.
PushMessage chat(std::uint64_t id, const std::string& text)
{
    return {"WebcastChatMessage", push::chat(id, 500 + id, "观众" + std::to_string(id), text), static_cast<std::int64_t>(id)};
}

// One recording's comments from a push server, from the start until the broadcast's end
// comes: NAME.xml (and NAME.ass) in a folder of its own, the recording's origin at the start.
struct RunToTheEnd {
    test::TempFolder folder;
    DanmakuRecorder recorder;
    DanmakuClient client;

    // Members are built in declaration order, so the recorder exists before the client that is
    // given it, and the client is destroyed before the recorder it writes to. The folder outlives
    // both.
    RunToTheEnd(const std::string& host, bool ass) : recorder("7000", ass), client(optionsFor(host), recorder) {}

    // False when the recorder could not open its files or the end did not come within 10 s.
    bool run()
    {
        // The recorder is opened before the client starts, with the current time as the
        // recording's origin, so the first comment already has a file to go to.
        if (!recorder.open(folder / "live.flv", unixMsNow()))
            return false;
        client.start();
        const bool ended = test::waitUntil([&] { return client.figures().ended; }, 10s);
        // The client is stopped before the recorder closes, so nothing is delivered to closed
        // files.
        client.stop();
        recorder.close();
        return ended;
    }
    std::vector<XmlComment> comments() const
    {
        std::vector<XmlComment> out;
        // The comments file takes the recording's name with .xml in place of .flv.
        readXmlComments(test::readWholeFile(folder / "live.xml"), out);
        return out;
    }
};

bool wellFormed(const std::string& xml)
{
    XML_Parser parser = XML_ParserCreate("UTF-8");
    // The whole text is passed as the final piece, so an unclosed element or a cut-off file fails
    // the parse.
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

TEST(DanmakuClient, CommentsArriveAndAreWrittenOnTheRecordingsTimeline)
{
    // The script is the same for every connection; only one connection is expected.
    test::FakePushServer server([](int) {
        Script script;
        Batch first;
        first.at = 300ms;
        first.messages = {chat(1, "第一条")};
        // The first batch asks for an ack under log id 5; the server records it as the pair
        // checked below.
        first.needAck = true;
        first.logId = 5;
        Batch second;
        second.at = 1000ms;
        second.fragmented = true;
        // The second batch comes split into fragments, with a ping before it (the one pong counted
        // below) and without gzip.
        second.pingFirst = true;
        second.gzip = false;
        second.messages = {chat(2, "second <b>"),
                           {"WebcastGiftMessage", push::gift(3, 9, "送礼", 463, "小心心", true, 1, 1, false), 3},
                           {"WebcastGiftMessage", push::gift(4, 9, "送礼", 463, "小心心", true, 1, 4, false), 4},
                           {"WebcastRoomUserSeqMessage", push::viewers(5, 321, 4000, "4000"), 5},
                           {"WebcastLikeMessage", push::like(6, 10, "赞", 3, 30), 6},
                           {"WebcastSocialMessage", push::social(7, 11, "粉", 1), 7},
                           {"WebcastMemberMessage", push::member(8, 12, "进"), 8}};
        Batch last;
        last.at = 1500ms;
        // The gift sent with ids 3, 4 and 9 carries counts 1, 4 and 6, and only the last is marked
        // as the end of the combo, so one gift line with count 6 is written. The control message
        // then ends the broadcast.
        last.messages = {{"WebcastGiftMessage", push::gift(9, 9, "送礼", 463, "小心心", true, 1, 6, true), 9},
                         {"WebcastControlMessage", push::control(10, 3), 10}};
        script.batches = {first, second, last};
        return script;
    });
    RunToTheEnd run(server.host(), true);
    ASSERT_TRUE(run.run());
    const auto figures = run.client.figures();
    EXPECT_EQ(figures.connections, 1u);
    EXPECT_EQ(figures.comments, 2u);
    EXPECT_EQ(run.recorder.comments(), 2u);
    // The server notes the client's close on its own thread.
    EXPECT_TRUE(test::waitUntil([&] { return server.seen()[0].clientClosed; }, 2s))
        << "the client closes after the broadcast's end";
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].acks, (std::vector<std::pair<std::uint64_t, std::string>>{{5, "ext-5"}}));
    // The last batch comes at 1.5 s, so a heartbeat at once and then one every 200 ms gives
    // several more than four.
    EXPECT_GE(seen[0].heartbeats, 4) << "one at once, then every 200 ms";
    EXPECT_EQ(seen[0].pongs, 1);
    EXPECT_EQ(queryValue(seen[0].target, "room_id"), "7000");
    EXPECT_EQ(seen[0].target.rfind("/webcast/im/push/v2/?", 0), 0u);
    EXPECT_EQ(test::headerValue(seen[0].headerLines, "Origin"), "https://live.douyin.com");
    EXPECT_EQ(test::headerValue(seen[0].headerLines, "Cookie"), "ttwid=1%7Cabc");
    EXPECT_EQ(test::headerValue(seen[0].headerLines, "User-Agent"), "Mozilla/5.0 (test) Chrome/120");

    const std::string xml = test::readWholeFile(run.folder / "live.xml");
    ASSERT_TRUE(wellFormed(xml)) << xml;
    const std::vector<XmlComment> comments = run.comments();
    ASSERT_EQ(comments.size(), 2u);
    // Sent 0.3 s and 1.0 s after the upgrade, which itself comes a moment after the origin.
    EXPECT_EQ(comments[0].text, "第一条");
    EXPECT_GE(comments[0].seconds, 0.25);
    EXPECT_LT(comments[0].seconds, 2.0);
    EXPECT_EQ(comments[1].text, "second <b>");
    // The two chats were sent at 0.3 s and 1.0 s, so they are 0.7 s apart, allowed 0.3 s either
    // way.
    EXPECT_NEAR(comments[1].seconds - comments[0].seconds, 0.7, 0.3);
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = xml.find(part); at != std::string::npos; at = xml.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<gift "), 1u) << "one line for the whole combo";
    EXPECT_NE(xml.find("giftcount=\"6\""), std::string::npos);
    EXPECT_EQ(count("<stat "), 1u);
    EXPECT_NE(xml.find("viewers=\"321\""), std::string::npos);
    EXPECT_EQ(count("<like "), 1u);
    EXPECT_EQ(count("<follow "), 1u);
    EXPECT_EQ(count("<member "), 1u);
    EXPECT_EQ(count("<end "), 1u);
    EXPECT_NE(test::readWholeFile(run.folder / "live.ass").find("第一条"), std::string::npos);
}

TEST(DanmakuClient, ASilentConnectionIsReplacedAndRepeatsAreDropped)
{
    test::FakePushServer server([](int connection) {
        Script script;
        Batch batch;
        batch.at = 100ms;
        // Connections are numbered from 1. The first goes quiet after 300 ms, and after the
        // silence limit the client drops it and connects again.
        if (connection == 1) {
            batch.messages = {chat(1, "before the silence")};
            script.silentAfter = 300ms;
        } else {
            // The new connection repeats what the old one had already sent.
            batch.messages = {chat(1, "before the silence"), chat(2, "after"),
                              {"WebcastControlMessage", push::control(3, 3), 3}};
        }
        script.batches = {batch};
        return script;
    });
    test::LogCapture log;
    RunToTheEnd run(server.host(), false);
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.client.figures().silences, 1u);
    EXPECT_EQ(run.client.figures().connections, 2u);
    EXPECT_EQ(log.containing("nothing came for 1 s").size(), 1u);
    const std::vector<XmlComment> comments = run.comments();
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].text, "before the silence");
    EXPECT_EQ(comments[1].text, "after");
}

TEST(DanmakuClient, ARefusedHandshakeIsLoggedWithItsReasonAndRetriedLaterEachTime)
{
    test::FakePushServer server([](int connection) {
        Script script;
        // The first two connections are refused and the third gets the batch.
        script.refuse = connection <= 2;
        Batch batch;
        batch.at = 50ms;
        batch.messages = {chat(1, "finally"), {"WebcastControlMessage", push::control(2, 3), 2}};
        script.batches = {batch};
        return script;
    });
    test::LogCapture log;
    RunToTheEnd run(server.host(), false);
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.client.figures().refusals, 2u);
    EXPECT_EQ(run.client.lastProblem(), "refused: HTTP 200, handshake-status 415, handshake-msg DEVICE_BLOCKED");
    const auto refusals = log.containing("refused the connection (HTTP 200, handshake-status 415, handshake-msg DEVICE_BLOCKED)");
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_NE(refusals[0].find("[danmaku] signature"), std::string::npos) << "the way out is named";
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    // The first wait after a refusal is refusedFirst (300 ms), and the second is twice that.
    EXPECT_GE(seen[1].accepted - seen[0].accepted, 300ms);
    EXPECT_GE(seen[2].accepted - seen[1].accepted, 600ms) << "the wait doubles";
    // Only the third connection's single chat is recorded.
    EXPECT_EQ(run.recorder.comments(), 1u);
}

TEST(DanmakuClient, StopTakesEffectWithinASecondWhateverTheClientWaitsFor)
{
    // A server that accepts and then says nothing: the TLS handshake never completes.
    std::atomic<bool> released{false};
    // The handler holds the connection without answering until released is set, so the TLS
    // handshake never gets a reply.
    test::LoopbackServer mute("mute", [&released](int, int) {
        while (!released)
            std::this_thread::sleep_for(10ms);
    });
    test::FakePushServer refusing([](int) { return Script{true, {}, 0ms, false}; });
    test::FakePushServer quiet([](int) { return Script{}; });
    int closedPort = 0;
    ::close(test::listenLoopback("closed", closedPort));

    struct Case {
        const char* what;
        std::string host;
        // refusedFirst is long only in the refusal case, so the client sits in that wait when
        // stop() is called.
        std::chrono::milliseconds refusedFirst;
    };
    const Case cases[] = {
        {"TLS handshake that hangs", "127.0.0.1:" + std::to_string(mute.port()), 300ms},
        {"wait after a refusal", refusing.host(), 60s},
        {"open connection with nothing to say", quiet.host(), 300ms},
        {"wait after a refused TCP connection", "127.0.0.1:" + std::to_string(closedPort), 300ms},
    };
    for (const Case& c : cases) {
        struct Nothing : DanmakuSink {
            void onEvents(const std::vector<DanmakuEvent>&) override {}
        } sink;
        ClientOptions options = optionsFor(c.host);
        options.refusedFirst = c.refusedFirst;
        // Both retry and connect timeouts are long, so only stop() can end any of the waits in
        // under a second.
        options.retryFirst = 60s;
        options.connectTimeout = 30s;
        DanmakuClient client(options, sink);
        client.start();
        // 700 ms gives the client time to reach the wait each case is about.
        std::this_thread::sleep_for(700ms);
        const auto before = std::chrono::steady_clock::now();
        client.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << c.what;
    }
    // The quiet server's connection was upgraded, so that case really waited on an open
    // connection.
    EXPECT_GE(quiet.seen().size(), 1u);
    EXPECT_TRUE(quiet.seen()[0].upgraded);
    // The mute handler loops until released is set, so it is released before its server is
    // stopped.
    released = true;
    mute.stop();
}

} // namespace
} // namespace qingtong::danmaku
