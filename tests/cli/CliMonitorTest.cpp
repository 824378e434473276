// The headless program as a real process: it records from the loopback service, and a SIGTERM
// ends every recording with "下载终止", saves the list and exits 0.

#include <csignal>
#include <regex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/codePage.h"
#include "support/ChildProcess.h"
#include "support/RecordingFixture.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"
#include "support/FlvTestKit.h"

extern char** environ;

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::FlvStreamServer;
using test::readWholeFile;
using test::waitUntil;
using Script = FlvStreamServer::Script;

class CliMonitorTest : public test::RecordingFixture {
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        // Repair off: these recordings are held against the bytes the server sent.
        const std::string ini = "[softSet]\r\nsave=" + downloadFolder() + "\r\nfolder=" + utf8ToAnsi("假")
            + "\r\n[record]\r\nrepair=" + utf8ToAnsi("假") + "\r\n";
        std::ofstream(m_root / "Config.ini", std::ios::binary) << ini;
        ASSERT_TRUE(service.writeServiceConfig(m_root.string()));
        std::ofstream(m_root / "userList.txt", std::ios::binary) << utf8ToAnsi("主播--acc--1\r\n");
        service.addUser({"sec1", "1", "主播", "d1", "51", true, "7300000000000000001"});
        service.setStreamUrl("7300000000000000001", streams.url("/live.flv"));
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        RecordingFixture::TearDown();
    }

    // Starts the monitor with short pauses (later options win). Its standard output goes to
    // `outputFd` when one is given, else with its standard error into the file output() reads.
    void launch(std::vector<std::string> extra, int outputFd = -1)
    {
        std::vector<std::string> args = {QINGTONG_CLI_PATH, "--dir", m_root.string(), "monitor",
                                         "--row-pause-ms", "10", "--sweep-pause-ms", "100"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = test::spawnProcess(args, outputPath(), outputFd);
        ASSERT_GT(m_pid, 0);
    }

    // Starts the monitor on an endless stream and waits until it records.
    void launchRecording()
    {
        Script endless;
        endless.interval = 2ms;
        streams.setScript(endless);
        launch({});
        ASSERT_TRUE(waitUntil([&] { return output().find("正在下载") != std::string::npos; }, 10s)) << output();
    }

    // Exit code, or -1 when the process did not end within the timeout.
    int waitExit(std::chrono::milliseconds timeout)
    {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
        if (!ended)
            return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The product's default instead of the fixture's: recordings repaired.
    void useRepair()
    {
        const std::string ini = "[softSet]\r\nsave=" + downloadFolder() + "\r\n";
        std::ofstream(m_root / "Config.ini", std::ios::binary) << ini;
        ASSERT_TRUE(service.writeServiceConfig(m_root.string()));
    }

    std::string outputPath() const { return (m_root / "out.txt").string(); }
    std::string output() const { return readWholeFile(outputPath()); }

    std::vector<std::filesystem::path> recordings() const
    {
        std::vector<std::filesystem::path> files;
        // A kill leaves the recording's room lock beside its files (empty; the next run takes it).
        for (const auto& e : std::filesystem::directory_iterator(downloadFolder()))
            if (e.path().extension() != ".lock")
                files.push_back(e.path());
        return files;
    }

    FakeService service;
    FlvStreamServer streams;
    pid_t m_pid = 0;
};

TEST_F(CliMonitorTest, SigtermStopsRecordingsSavesAndExitsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(launchRecording());
    ASSERT_TRUE(waitUntil([&] { return output().find("文件尺寸") != std::string::npos
                                     && output().find("文件尺寸: 0 kb") != output().rfind("文件尺寸"); },
                          10s))
        << output();
    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(waitExit(5s), 0) << output();

    const std::string out = output();
    EXPECT_NE(out.find("[1] 主播 直播状态: 正在直播"), std::string::npos) << out;
    EXPECT_NE(out.find("下载状态: 下载终止"), std::string::npos) << out;
    EXPECT_NE(out.find("当前状态 -> 监控任务被停止。"), std::string::npos) << out;

    streams.stop();
    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    const std::string saved = readWholeFile(files[0].string());
    EXPECT_GT(saved.size(), 0u);
    EXPECT_EQ(streams.connections().at(0).body.substr(0, saved.size()), saved);
    EXPECT_EQ(readWholeFile((m_root / "userList.txt").string()), utf8ToAnsi("主播--acc--1\r\n"));
}

// Closing the terminal (SIGHUP) ends the recordings with their end text, like SIGTERM.
TEST_F(CliMonitorTest, HangupStopsRecordingsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(launchRecording());
    ::kill(m_pid, SIGHUP);
    EXPECT_EQ(waitExit(5s), 0) << output();
    EXPECT_NE(output().find("下载状态: 下载终止"), std::string::npos) << output();
}

TEST_F(CliMonitorTest, LimitedSweepsWaitForRecordingsToEnd)
{
    Script finite;
    finite.tags = 200;
    finite.interval = 2ms;
    streams.setScript(finite);
    launch({"--sweeps", "1"});
    EXPECT_EQ(waitExit(10s), 0) << output();
    EXPECT_NE(output().find("下载状态: 下载完成"), std::string::npos) << output();
    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readWholeFile(files[0].string()), FlvStreamServer::makeStream(200, 512));
}

// Another run of the program (an "add" or a "remove" in a second terminal) changes the list
// while the monitor runs; ending the monitor must not put the old list back.
TEST_F(CliMonitorTest, ListChangedMeanwhileByAnotherRunIsKept)
{
    service.setLive("1", false);
    launch({});
    ASSERT_TRUE(waitUntil([&] { return output().find("直播状态: 还未开播") != std::string::npos; }, 10s))
        << output();
    const std::string edited = utf8ToAnsi("主播--acc--1\r\n新人--acc2--2\r\n");
    const std::filesystem::path temp = m_root / "userList.txt.new";
    std::ofstream(temp, std::ios::binary) << edited;
    std::filesystem::rename(temp, m_root / "userList.txt");

    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(waitExit(5s), 0) << output();
    EXPECT_EQ(readWholeFile((m_root / "userList.txt").string()), edited);
}

// A user added by `add` in another terminal while `monitor` runs is monitored from the next
// sweep on, and both runs' users stay in the list.
TEST_F(CliMonitorTest, UserAddedByAnotherRunIsMonitoredAtTheNextSweep)
{
    service.setLive("1", false);
    service.addUser({"sec2", "2", "新人", "d2", "52", false, ""});
    launch({});
    ASSERT_TRUE(waitUntil([&] { return output().find("[1] 主播 直播状态: 还未开播") != std::string::npos; }, 10s))
        << output();

    const std::string link = "https://" + service.webDomainHost() + "/user/sec2";
    const std::string add = "'" + std::string(QINGTONG_CLI_PATH) + "' --dir '" + m_root.string() + "' add '" + link
        + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(add.c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return output().find("[2] 新人 直播状态: 还未开播") != std::string::npos; }, 10s))
        << output();

    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(waitExit(5s), 0) << output();
    EXPECT_EQ(readWholeFile((m_root / "userList.txt").string()), utf8ToAnsi("主播--acc--1\r\n新人--d2--2\r\n"));
}

// A stop signal that arrives before monitoring has begun (here: already pending when the
// program starts) still ends the run, however the program's threads are scheduled.
TEST_F(CliMonitorTest, StopSignalBeforeMonitoringBeginsIsNotLost)
{
    service.setLive("1", false);
    const std::string root = m_root.string();
    for (int attempt = 0; attempt < 40; ++attempt) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            ::kill(::getpid(), SIGTERM);  // pending, and kept pending across exec
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::execl(QINGTONG_CLI_PATH, QINGTONG_CLI_PATH, "--dir", root.c_str(), "monitor", "--row-pause-ms", "10",
                    "--sweep-pause-ms", "100", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_pid = pid;
        ASSERT_EQ(waitExit(5s), 0) << "attempt " << attempt;
    }
}

// A stop that comes while the list is still loading is kept for the run, which then ends
// cleanly with exit status 0 and the list untouched.
TEST_F(CliMonitorTest, StopDuringTheStartUpLoadEndsTheRunCleanly)
{
    std::string list;
    for (int i = 0; i < 30000; ++i)
        list += "user" + std::to_string(i) + "--acc" + std::to_string(i) + "--" + std::to_string(100000 + i) + "\r\n";
    std::ofstream(m_root / "userList.txt", std::ios::binary | std::ios::trunc) << list;
    launch({});
    // Once the program holds its stop signals (a signal before that ends any program the
    // ordinary way), while it reads the long list.
    const std::string statusFile = "/proc/" + std::to_string(m_pid) + "/status";
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string status = readWholeFile(statusFile);
            const std::size_t at = status.find("SigBlk:");
            return at != std::string::npos
                && (std::stoull(status.substr(at + 7, 24), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
        },
        10s));
    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(waitExit(30s), 0) << output();
    EXPECT_EQ(readWholeFile((m_root / "userList.txt").string()), list);
}

// Ctrl-C pressed twice stops once: one status line, one end text.
TEST_F(CliMonitorTest, SecondInterruptChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(launchRecording());
    ::kill(m_pid, SIGINT);
    ::kill(m_pid, SIGINT);
    EXPECT_EQ(waitExit(5s), 0) << output();
    const std::string out = output();
    const std::string stopped = "当前状态 -> 监控任务被停止。";
    const std::size_t first = out.find(stopped);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(stopped, first + 1), std::string::npos) << out;
}

// `qingtong-cli monitor | head -3`: the reader goes away, the recordings go on, and a stop
// still ends everything cleanly.
TEST_F(CliMonitorTest, ClosedOutputPipeDoesNotEndTheRun)
{
    Script endless;
    endless.interval = 2ms;
    streams.setScript(endless);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);   // the program keeps only the write end, as its output
    launch({"--sweep-pause-ms", "50"}, pipeFds[1]);
    ::close(pipeFds[1]);

    // Read three lines, then go away like `head -3`.
    std::string got;
    char c;
    int lines = 0;
    while (lines < 3 && ::read(pipeFds[0], &c, 1) == 1) {
        got += c;
        lines += c == '\n';
    }
    ::close(pipeFds[0]);
    ASSERT_EQ(lines, 3) << got;

    // Sizes change at every sweep, so the program writes into the closed pipe meanwhile.
    std::this_thread::sleep_for(1500ms);
    int status = 0;
    ASSERT_EQ(::waitpid(m_pid, &status, WNOHANG), 0) << "the program ended with the pipe";
    ::kill(m_pid, SIGTERM);
    EXPECT_EQ(waitExit(5s), 0);
    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(files[0]), 0u);
}

// The product's default: the stream repaired while it is recorded. The size line carries the
// recording's figures; the file plays.
TEST_F(CliMonitorTest, RepairedRecordingWithItsFigures)
{
    useRepair();
    std::string error;
    const std::string clip = test::makeAvcClip(test::mediaFolder(), 320, 240, 8, error);
    ASSERT_FALSE(clip.empty()) << error;
    Script script;
    script.body = readWholeFile(clip);
    script.bodyRate = script.body.size() / 3;
    streams.setScript(script);
    launch({"--sweeps", "3", "--sweep-pause-ms", "700"});
    EXPECT_EQ(waitExit(20s), 0) << output();
    EXPECT_NE(output().find("下载状态: 下载完成"), std::string::npos) << output();
    EXPECT_TRUE(std::regex_search(output(), std::regex("文件尺寸: [^\\n]*\\(媒体时长 00:00:0[1-9]  码率 [0-9]+ kbps")))
        << output();
    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    for (const std::string& problem : test::repairProblems(files[0].string()))
        ADD_FAILURE() << problem;
    EXPECT_EQ(test::decodeErrors(files[0].string()), "");
}

// kill -9 in the middle of a recording: the file left behind reads in ffprobe with a duration
// within a few seconds of the media it holds, and its index names real keyframes.
TEST_F(CliMonitorTest, KilledMidRecordingLeavesAPlayableFile)
{
    useRepair();
    std::string error;
    const std::string clip = test::makeAvcClip(test::mediaFolder(), 320, 240, 20, error);
    ASSERT_FALSE(clip.empty()) << error;
    Script script;
    script.body = readWholeFile(clip);
    script.bodyRate = script.body.size() / 20;  // as fast as it plays
    streams.setScript(script);
    launch({});
    ASSERT_TRUE(waitUntil([&] { return output().find("媒体时长 00:00:07") != std::string::npos; }, 20s))
        << output();
    ::kill(m_pid, SIGKILL);
    EXPECT_EQ(waitExit(5s), 128 + SIGKILL);

    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = files[0].string();
    test::FlvFileView view;
    ASSERT_TRUE(test::readFlvFile(file, view));
    std::uint32_t last = 0;
    for (const test::FlvTag& t : view.stream.tags)
        last = std::max(last, t.ts);
    EXPECT_GT(last, 6000u);
    const test::RunResult probe = test::runProgram(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    const double duration = std::stod(probe.output);
    EXPECT_NEAR(duration, last / 1000.0, 3.0) << probe.output;
    for (const std::string& problem : test::repairProblems(file)) {
        // What the kill left: the group under way is not yet in the head.
        if (problem.find("duration") == std::string::npos && problem.find("cut tag") == std::string::npos)
            ADD_FAILURE() << problem;
    }
}

TEST_F(CliMonitorTest, BadOptionsAreRefused)
{
    launch({"--sweeps", "x"});
    EXPECT_EQ(waitExit(5s), 2);
    launch({"--bogus"});
    EXPECT_EQ(waitExit(5s), 2);
    EXPECT_EQ(streams.connectionCount(), 0);
}

} // namespace
} // namespace qingtong
