// The work after a recording, end to end: the monitor records a real H.264 clip from a
// loopback stream, and the MP4 and the command's effect appear; a failing command leaves the
// row at "上传失败", tells postFailed and keeps every byte recorded.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "app/UserSettings.h"
#include "monitor/AfterRecording.h"
#include "monitor/MonitorController.h"
#include "monitor/MonitorEvents.h"
#include "post/Mp4Remux.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"
#include "support/FlvTestKit.h"
#include "support/RecordingFixture.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::FlvStreamServer;
namespace fs = std::filesystem;

class PostEvents : public MonitorEvents {
public:
    void postFailed(const PostEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        m_failed.push_back(event);
    }
    std::vector<PostEvent> failed() const
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<PostEvent> m_failed;
};

// Every text the row's 下载状态 showed, in order, from the moment it is made.
class DownloadStates {
public:
    DownloadStates(MonitorList& list, RowId id) : m_list(list)
    {
        m_token = list.subscribe([this, id](const MonitorList::Change& change) {
            if (change.kind != MonitorList::ChangeKind::RowChanged || change.id != id
                || (change.fields & FieldRecording) == 0)
                return;
            std::lock_guard lock(m_mutex);
            const std::string text = cellText(change.record, change.row, CellDownload);
            if (m_seen.empty() || m_seen.back() != text)
                m_seen.push_back(text);
        });
    }
    ~DownloadStates() { m_list.unsubscribe(m_token); }
    std::vector<std::string> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    MonitorList& m_list;
    int m_token = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

std::vector<std::string> filesIn(const fs::path& folder, const std::string& extension)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

class AfterRecordingTest : public test::RecordingFixture {
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        std::string error;
        clip = test::makeAvcClip(test::mediaFolder(), 320, 240, 3, error);
        ASSERT_FALSE(clip.empty()) << error;
        service.install();
        FlvStreamServer::Script script;
        script.body = test::readWholeFile(clip);
        streams.setScript(script);
        options.rowPause = 10ms;
        options.sweepPause = 100ms;
        options.maxSweeps = 1;  // one visit: one recording of the whole clip
        after.firstRetryPause = 10ms;
    }

    RowId addLiveUser(const std::string& uid, const std::string& nickname)
    {
        const std::string room = "73000000000000000" + uid;
        service.addUser({"sec" + uid, uid, nickname, "d" + uid, "5" + uid, true, room});
        service.setStreamUrl(room, streams.url("/" + uid + ".flv"));
        return addRow(nickname, uid);
    }

    // Monitors until the recordings and the work after them are done.
    void monitorOnce(AfterRecording& work)
    {
        options.observers.push_back(work.observerFactory());
        MonitorController controller(context, options);
        ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
        controller.waitUntilIdle();
        controller.shutdown();
        work.finish(60s);
    }

    std::string clip;
    FakeService service;
    FlvStreamServer streams;
    MonitorOptions options;
    AfterRecordingOptions after;
    std::shared_ptr<PostEvents> events = std::make_shared<PostEvents>();
    test::TempFolder elsewhere;
};

// The user's own settings (beside the list) ask for a name template, MP4 only and a copy of
// the broadcast's files to another folder: the MP4 is made (whole, every frame), the FLV
// goes, the copy arrives, and the row shows the steps and then how the recording ended.
TEST_F(AfterRecordingTest, UsersOwnSettingsConvertAndCopyTheBroadcast)
{
    const RowId id = addLiveUser("7", "主播;$(rm -rf ~) \"甲\"");
    const std::string nas = elsewhere.path() + "/nas";
    fs::create_directories(nas);
    UserSettingsTable users;
    users["7"].setValue("fileName", "{userId}/{nickname}_{part}");
    users["7"].setValue("container", "mp4");
    users["7"].setValue("when", "broadcast");
    users["7"].setValue("command", "cp -- {broadcastFiles} " + nas + "/");
    ASSERT_TRUE(saveUserSettings(userSettingsPath(context.runDirectory), users));

    DownloadStates states(context.list, id);
    AfterRecording work(context, events, after);
    monitorOnce(work);

    const std::vector<std::string> mp4s = filesIn(downloadFolder(), ".mp4");
    ASSERT_EQ(mp4s.size(), 1u);
    EXPECT_EQ(fs::path(mp4s[0]).parent_path().filename(), "7");
    EXPECT_EQ(fs::path(mp4s[0]).filename().string(), "主播;$(rm -rf ~) 甲_1.mp4");
    EXPECT_TRUE(filesIn(downloadFolder(), ".flv").empty());
    std::int64_t video = 0, audio = 0;
    double seconds = 0;
    std::string error;
    ASSERT_TRUE(post::probeMp4(mp4s[0], video, audio, seconds, error)) << error;
    EXPECT_EQ(video, 75);
    EXPECT_NEAR(seconds, 3.0, 0.1);
    const std::string copy = nas + "/" + fs::path(mp4s[0]).filename().string();
    EXPECT_EQ(test::readWholeFile(copy), test::readWholeFile(mp4s[0]));

    EXPECT_EQ(states.seen(), (std::vector<std::string>{"正在下载", "下载完成", "转换中", "上传中", "下载完成"}));
    EXPECT_TRUE(events->failed().empty());
}

// A command that fails every try: the row ends at "上传失败", postFailed carries the file and
// the tries, deleteAfter deletes nothing, and the FLV holds every byte the stream sent.
TEST_F(AfterRecordingTest, AFailingCommandIsReportedAndKeepsTheRecording)
{
    const RowId id = addLiveUser("8", "乙");
    PostSettings settings;
    settings.command = "sh -c \"exit 3\" -- {file}";
    settings.deleteAfter = true;
    settings.commandRetries = 2;
    context.settings.setPost(settings);

    DownloadStates states(context.list, id);
    AfterRecording work(context, events, after);
    monitorOnce(work);

    EXPECT_EQ(cellUtf8(id, CellDownload), "上传失败");
    const std::vector<std::string> flvs = filesIn(downloadFolder(), ".flv");
    ASSERT_EQ(flvs.size(), 1u);
    ASSERT_EQ(streams.connectionCount(), 1);
    EXPECT_EQ(test::readWholeFile(flvs[0]), streams.connections().at(0).body);
    const std::vector<PostEvent> failed = events->failed();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].step, "command");
    EXPECT_EQ(failed[0].attempts, 3);
    EXPECT_EQ(failed[0].files, std::vector<Text>{utf8ToAnsi(flvs[0])});
    EXPECT_EQ(failed[0].user.userId, "8");
    // "上传中" shows when the command still runs as the recording ends (it may be done by then).
    const std::vector<std::string> seen = states.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "正在下载");
    EXPECT_EQ(seen.back(), "上传失败");
    EXPECT_LE(std::count(seen.begin(), seen.end(), "上传中"), 1);
}

// A program ending while a conversion waits hands it over: the FLV stays whole, and the next
// start makes the MP4 from it.
TEST_F(AfterRecordingTest, WorkHandedOverAtTheEndIsDoneAtTheNextStart)
{
    addLiveUser("9", "丙");
    PostSettings settings;
    settings.container = Container::Mp4;
    context.settings.setPost(settings);
    {
        AfterRecording work(context, events, after);
        options.observers.push_back(work.observerFactory());
        MonitorController controller(context, options);
        work.interrupt();
        work.finish(0ms);  // ended before the recording: its conversion is handed over
        ASSERT_EQ(controller.startMonitoring(), StartResult::Started);
        controller.waitUntilIdle();
        controller.shutdown();
    }
    const std::vector<std::string> flvs = filesIn(downloadFolder(), ".flv");
    ASSERT_EQ(flvs.size(), 1u);
    EXPECT_TRUE(filesIn(downloadFolder(), ".mp4").empty());
    EXPECT_EQ(test::readWholeFile(flvs[0]), streams.connections().at(0).body);

    AfterRecording next(context, events, after);
    next.resumeInterrupted();
    next.finish(60s);
    EXPECT_EQ(filesIn(downloadFolder(), ".mp4").size(), 1u);
    EXPECT_TRUE(filesIn(downloadFolder(), ".flv").empty());
    EXPECT_TRUE(filesIn(downloadFolder(), ".part").empty());
}

// Clean-up by age runs after a recording's work: an old recording goes, the new one and a
// recent one stay.
TEST_F(AfterRecordingTest, OldRecordingsAreCleanedUpAfterTheWork)
{
    addLiveUser("6", "丁");
    const fs::path folder = downloadFolder();
    const fs::path old = folder / "丁" / "丁_202001010000.flv";
    const fs::path recent = folder / "丁_202612010000.mp4";
    fs::create_directories(old.parent_path());
    std::ofstream(old) << "old";
    std::ofstream(recent) << "recent";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
    fs::last_write_time(recent, fs::file_time_type::clock::now() - std::chrono::hours(24 * 2));
    PostSettings settings;
    settings.keepDays = 3;
    context.settings.setPost(settings);

    AfterRecording work(context, events, after);
    monitorOnce(work);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent));
    ASSERT_EQ(filesIn(downloadFolder(), ".flv").size(), 1u);
    EXPECT_EQ(test::readWholeFile(filesIn(downloadFolder(), ".flv")[0]), streams.connections().at(0).body);
}

} // namespace
} // namespace qingtong
