// Live comments wired into recordings: who records them (Config.ini and the per-user
// setting), and the monitor recording a room again and again with its comments, leaving no
// thread or descriptor behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/UserSettings.h"
#include "danmaku/DanmakuFile.h"
#include "danmaku/RecordingComments.h"
#include "monitor/MonitorController.h"
#include "platform/paths.h"
#include "service/ServiceConfig.h"
#include "support/FakePushServer.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"
#include "support/RecordingFixture.h"

namespace qingtong::danmaku {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void writeConfig(const fs::path& root, const std::string& danmakuLines)
{
    std::ofstream(root / "Config.ini", std::ios::binary) << "[danmaku]\r\n" << utf8ToAnsi(danmakuLines);
}

class RecordingCommentsTest : public test::RecordingFixture {};

TEST_F(RecordingCommentsTest, ConfigAndUserSettingDecideWhoRecordsComments)
{
    struct Case {
        const char* config;                // [danmaku] lines
        std::optional<bool> user;          // the user's own setting
        bool wanted;
    };
    const Case cases[] = {
        {"", std::nullopt, true},                 // on by default
        {"record=假\r\n", std::nullopt, false},
        {"record=假\r\n", true, true},            // the user's setting wins either way
        {"record=真\r\n", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " user " + (c.user ? (*c.user ? "on" : "off") : "-"));
        writeConfig(m_root, c.config);
        ASSERT_TRUE(setUserComments(context.runDirectory, "42", c.user));
        EXPECT_EQ(userComments(context.runDirectory, "42"), c.user);

        MonitorRecord user;
        user.nickname = "主播";
        user.userId = "42";
        user.room = "7300000000000000001";
        const RowId row = context.list.appendRow(user);
        const auto observer = recordingCommentsFactory(context)(user, row);
        EXPECT_EQ(observer != nullptr, c.wanted);
        // The row shows a count (0 so far) exactly when comments are recorded.
        EXPECT_EQ(context.list.recordById(row)->comments, c.wanted ? std::optional<std::uint64_t>(0) : std::nullopt);
    }
    // Clearing the last setting of a user leaves no empty section behind.
    ASSERT_TRUE(setUserComments(context.runDirectory, "42", std::nullopt));
    EXPECT_TRUE(loadUserSettings(userSettingsPath(context.runDirectory)).users.empty());

    // A room the monitor does not know gets no connection.
    writeConfig(m_root, "");
    MonitorRecord roomless;
    roomless.userId = "43";
    EXPECT_EQ(recordingCommentsFactory(context)(roomless, context.list.appendRow(roomless)), nullptr);
}

std::size_t entriesIn(const char* folder)
{
    std::error_code error;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// Recording after recording of a room with comments: each leaves its XML beside its FLV with
// the count its row shows, and neither threads nor descriptors pile up.
TEST_F(RecordingCommentsTest, ManyRecordingsWithCommentsLeaveNothingBehind)
{
    test::FakeService service;
    ASSERT_TRUE(service.running());
    service.install();
    test::FlvStreamServer streams;
    test::FlvStreamServer::Script endless;
    endless.interval = 5ms;
    streams.setScript(endless);
    service.addUser({"sec1", "1", "主播", "d1", "51", true, "7300000000000000001"});
    service.setStreamUrl("7300000000000000001", streams.url("/live.flv"));
    test::FakePushServer push([](int) {
        test::FakePushServer::Script script;
        for (int i = 1; i <= 200; ++i) {
            test::FakePushServer::Batch batch;
            batch.at = std::chrono::milliseconds(50 * i);
            batch.logId = static_cast<std::uint64_t>(i);
            batch.messages.push_back({"WebcastChatMessage",
                                      test::push::chat(static_cast<std::uint64_t>(i), 7, "观众", "第" + std::to_string(i) + "条"),
                                      i});
            script.batches.push_back(std::move(batch));
        }
        return script;
    });
    writeConfig(m_root, "host=" + push.host() + "\r\n");
    const RowId id = addRow("主播", "1");

    MonitorOptions options;
    options.rowPause = 10ms;
    options.sweepPause = 100ms;
    options.observers.push_back(recordingCommentsFactory(context));
    MonitorController controller(context, options);

    std::size_t threads = 0;
    std::size_t descriptors = 0;
    constexpr int kCycles = 30;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const auto r = context.list.recordById(id);
                return r && r->isRecording() && r->comments.value_or(0) >= 1;
            },
            10s));
        controller.stopMonitoring();
        controller.waitUntilIdle();

        const MonitorRecord row = *context.list.recordById(id);
        const fs::path video = pathFromUtf8(row.filePath);
        fs::path xml = video;
        xml.replace_extension(".xml");
        std::ifstream in(xml, std::ios::binary);
        std::string listing;
        for (const auto& entry : fs::directory_iterator(video.parent_path()))
            listing += entry.path().filename().string() + " " + std::to_string(entry.file_size()) + "\n";
        ASSERT_TRUE(in) << xml << "\n" << listing;
        std::stringstream text;
        text << in.rdbuf();
        std::vector<XmlComment> comments;
        ASSERT_TRUE(readXmlComments(text.str(), comments));
        EXPECT_EQ(row.comments, std::optional<std::uint64_t>(comments.size()));
        // Later cycles run on what the first ones set up (connection pools, TLS state).
        if (cycle == 1) {
            threads = entriesIn("/proc/self/task");
            descriptors = entriesIn("/proc/self/fd");
        }
    }
    EXPECT_LE(entriesIn("/proc/self/task"), threads + 2);
    EXPECT_LE(entriesIn("/proc/self/fd"), descriptors + 2);
    EXPECT_GE(push.connections(), kCycles);
    setServiceConfig(ServiceConfig{});
}

} // namespace
} // namespace qingtong::danmaku
