// Recordings through the repair stage: real encoder output served by the loopback stream
// server, the files the recording makes of it, and the faults of the old download path
// (a file deleted while recording, an answer that carried no stream, a stream stuck in time).

#include <filesystem>
#include <regex>

#include "monitor/Recording.h"
#include "platform/codePage.h"
#include "support/RecordingFixture.h"
#include "support/FlvStreamServer.h"
#include "support/FlvTestKit.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::FlvStreamServer;
using Script = FlvStreamServer::Script;

class RecordingRepairTest : public test::RecordingFixture {
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        setRecord(true);
    }

    void setRecord(bool repair, int splitMegabytes = 0)
    {
        RecordSettings record;
        record.repair = repair;
        record.splitMegabytes = splitMegabytes;
        context.settings.setRecord(record);
    }

    RecordingParams params() const
    {
        RecordingParams p;
        p.identity = 5;
        p.stopCheck = [](std::uint64_t) { return true; };
        p.download.stallTimeout = 10s;
        p.download.connectTimeout = 10s;
        p.startTime = 1700000000;
        p.stage.sync = false;
        p.stage.headInterval = 0ms;
        p.stage.fileCheckInterval = 200ms;
        p.progress = std::make_shared<RecordingProgress>();
        return p;
    }

    std::string clip(int width, int height, int seconds)
    {
        std::string error;
        const std::string path = test::makeAvcClip(test::mediaFolder(), width, height, seconds, error);
        EXPECT_FALSE(path.empty()) << error;
        return path.empty() ? std::string() : test::readWholeFile(path);
    }

    std::vector<std::string> recordings() const
    {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(downloadFolder())) {
            if (e.is_regular_file())
                files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
};

// The default path: a repaired file by the usual name, with the recording's figures.
TEST_F(RecordingRepairTest, ARepairedRecordingPlaysAndHasItsFigures)
{
    const std::string bytes = clip(320, 240, 8);
    FlvStreamServer server;
    Script script;
    script.body = bytes;
    server.setScript(script);
    const RowId id = addRow("主播", "1", server.url());
    const RecordingParams p = params();
    EXPECT_EQ(recordStream(context, id, p), RecordState::Done);

    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], cellUtf8(id, CellFilePath));
    EXPECT_NE(files[0].find("/主播_2023111"), std::string::npos) << files[0];
    for (const std::string& problem : test::playbackProblems(files[0]))
        ADD_FAILURE() << problem;
    const std::optional<flv::StageFigures> figures = p.progress->figures();
    ASSERT_TRUE(figures);
    EXPECT_GT(figures->mediaMs, 7900);
    EXPECT_EQ(figures->bytesIn, bytes.size());
    EXPECT_EQ(figures->bytesOut, std::filesystem::file_size(files[0]));
    EXPECT_TRUE(figures->repairing);
}

// Hears a recording's files, in the order they come.
struct FileLog : RecordingObserver {
    std::vector<std::string> events;
    void fileOpened(const std::string& path, flv::FileReason reason) override
    {
        events.push_back(std::string("open ") + fileReasonText(reason) + " " + path);
    }
    void fileClosed(const std::string& path, const flv::FileResult& result) override
    {
        events.push_back("close " + path + (result.bytes == std::filesystem::file_size(path) ? "" : " (size differs)"));
    }
};

// Split limits from the settings: each file plays on its own, and is named by the usual rule
// (nickname, the local time it began, "_2" on a clash). Observers hear each file opened and
// then closed, whole, before the next one opens.
TEST_F(RecordingRepairTest, SplitFilesAreNamedByTheUsualRule)
{
    const std::string bytes = clip(640, 480, 8);
    ASSERT_GT(bytes.size(), 2u << 20);
    FlvStreamServer server;
    Script script;
    script.body = bytes;
    server.setScript(script);
    setRecord(true, 1);
    const RowId id = addRow("主播", "1", server.url());
    RecordingParams p = params();
    const auto log = std::make_shared<FileLog>();
    p.observers.push_back(log);
    EXPECT_EQ(recordStream(context, id, p), RecordState::Done);

    const auto files = recordings();
    ASSERT_GE(files.size(), 2u);
    ASSERT_EQ(log->events.size(), 2 * files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const char* reason = i == 0 ? fileReasonText(flv::FileReason::First) : fileReasonText(flv::FileReason::SplitSize);
        EXPECT_EQ(log->events[2 * i], std::string("open ") + reason + " " + files[i]);
        EXPECT_EQ(log->events[2 * i + 1], "close " + files[i]);
    }
    const std::regex name(".*/主播_[0-9]{12}(_[0-9]+)?\\.flv");
    int video = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(std::regex_match(file, name));
        for (const std::string& problem : test::playbackProblems(file))
            ADD_FAILURE() << problem;
        test::FlvFileView view;
        ASSERT_TRUE(test::readFlvFile(file, view));
        video += test::countFrames(view.stream, 9);
    }
    test::FlvStream sent;
    ASSERT_TRUE(test::parseFlv(bytes, sent));
    EXPECT_EQ(video, test::countFrames(sent, 9));
    // The row names the file being written last.
    EXPECT_EQ(test::readWholeFile(cellUtf8(id, CellFilePath)).size(),
              std::filesystem::file_size(cellUtf8(id, CellFilePath)));
}

// The download folder is removed while the recording runs: within a second or so the
// recording notices, makes the folder again and goes on in a new file, which the row names.
TEST_F(RecordingRepairTest, ADeletedFolderIsMadeAgainAndTheRecordingGoesOn)
{
    const std::string bytes = clip(320, 240, 8);
    for (bool repair : {true, false}) {
        SCOPED_TRACE(repair ? "repair on" : "repair off");
        setRecord(repair);
        FlvStreamServer server;
        Script script;
        script.body = bytes;
        script.bodyRate = bytes.size() / 4;  // four seconds
        server.setScript(script);
        context.settings.setPerAuthorFolders(true);
        const RowId id = addRow("主播", "1", server.url());
        std::string firstPath;
        std::thread recording([&] { EXPECT_EQ(recordStream(context, id, params()), RecordState::Done); });
        ASSERT_TRUE(test::waitUntil(
            [&] {
                firstPath = cellUtf8(id, CellFilePath);
                return std::filesystem::exists(firstPath) && std::filesystem::file_size(firstPath) > 0;
            },
            5s));
        std::filesystem::remove_all(std::filesystem::path(firstPath).parent_path());
        const auto removed = std::chrono::steady_clock::now();
        EXPECT_TRUE(test::waitUntil(
            [&] {
                const std::string now = cellUtf8(id, CellFilePath);
                return std::filesystem::exists(now) && std::filesystem::file_size(now) > 0;
            },
            3s));
        EXPECT_LT(std::chrono::steady_clock::now() - removed, 2s);
        recording.join();
        const auto files = recordings();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], cellUtf8(id, CellFilePath));
        if (repair) {
            for (const std::string& problem : test::playbackProblems(files[0]))
                ADD_FAILURE() << problem;
        } else {
            const std::string tail = test::readWholeFile(files[0]);
            EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
        }
        std::filesystem::remove_all(downloadFolder());
        std::filesystem::create_directories(downloadFolder());
    }
}

// An answer that carries no stream (a 3xx without a target) leaves no file at all.
TEST_F(RecordingRepairTest, AnAnswerWithoutAStreamLeavesNoFile)
{
    for (bool repair : {true, false}) {
        for (int status : {301, 302, 307}) {
            SCOPED_TRACE(std::to_string(status) + (repair ? " repair on" : " repair off"));
            setRecord(repair);
            FlvStreamServer server;
            Script script;
            script.status = status;
            server.setScript(script);
            const RowId id = addRow("x", "1", server.url());
            EXPECT_EQ(recordStream(context, id, params()), RecordState::Failed);
            EXPECT_TRUE(recordings().empty());
            EXPECT_NE(cellUtf8(id, CellFilePath), "");
        }
    }
}

// Data that keeps coming while the media time stands still ends the recording as a stall.
TEST_F(RecordingRepairTest, AStreamStuckInTimeEndsAsAStall)
{
    for (bool repair : {true, false}) {
        SCOPED_TRACE(repair ? "repair on" : "repair off");
        setRecord(repair);
        FlvStreamServer server;
        Script frozen;
        frozen.frozenTime = true;
        frozen.interval = 5ms;
        server.setScript(frozen);
        const RowId id = addRow("x", "1", server.url());
        RecordingParams p = params();
        p.download.stallTimeout = 1s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(recordStream(context, id, p), RecordState::Failed);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 4s);
    }
}

} // namespace
} // namespace qingtong
