// Live comments end to end: fake-service serves a live room's stream and its comments, the
// headless program records both as real processes. Each FLV gets its own XML, which parses,
// and a comment sent at a media time of the stream sits at that time of its own file.

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <expat.h>
#include <gtest/gtest.h>

#include "danmaku/DanmakuFile.h"
#include "platform/codePage.h"
#include "support/ChildProcess.h"
#include "support/FlvTestKit.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether expat takes the whole document.
bool wellFormed(const std::string& xml, std::string& why)
{
    XML_Parser parser = XML_ParserCreate("UTF-8");
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    if (!ok)
        why = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line "
            + std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return ok;
}

class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& output) : m_pid(test::spawnProcess(args, output)) {}
    ~Child() { stop(SIGKILL); }
    bool running() const { return m_pid > 0; }
    // Waits for the end; -1 when it has not ended within `timeout` (it is killed then).
    int wait(std::chrono::milliseconds timeout)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(50ms);
        }
        stop(SIGKILL);
        return -1;
    }
    void stop(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    int m_pid = -1;
};

// Where each file starts on the stream's media timeline: the stream sends a video frame
// every 40 ms and a file ends just before the keyframe that begins the next.
std::int64_t lastVideoTs(const test::FlvFileView& file)
{
    std::int64_t last = -1;
    for (const test::FlvTag& tag : file.stream.tags) {
        if (tag.isVideo() && tag.isMediaFrame())
            last = std::max<std::int64_t>(last, tag.ts);
    }
    return last;
}

TEST(CliDanmaku, RecordsCommentsBesideEachFileOnItsTimeline)
{
    test::TempFolder folder;
    const fs::path root = folder.path();
    const fs::path download = root / "Download";
    fs::create_directories(download);
    // 25 s of stream at about 100 KB/s, split every megabyte: three files.
    std::ofstream(root / "Config.ini", std::ios::binary)
        << "[softSet]\r\nsave=" << utf8ToAnsi(download.string()) << "\r\nfolder=" << utf8ToAnsi("假")
        << "\r\n[record]\r\nsplitMegabytes=1\r\n[danmaku]\r\nass=" << utf8ToAnsi("真") << "\r\n";
    std::ofstream(root / "userList.txt", std::ios::binary) << utf8ToAnsi("主播--acc--1\r\n");
    std::ofstream(root / "room.scenario") << "user sec1 1 主播 d1 51 live 7300000000000000001\n"
                                             "stream 7300000000000000001 flv 25\n"
                                             "comments 7300000000000000001 500 弹幕\n";

    Child fake({QINGTONG_FAKE_SERVICE_PATH, "--run-dir", root.string(), "--quiet", (root / "room.scenario").string()},
               root / "fake.out");
    ASSERT_TRUE(fake.running());
    ASSERT_TRUE(test::waitUntil([&] { return readAll(root / "fake.out").find("; serving on") != std::string::npos; }, 20s))
        << readAll(root / "fake.out");

    Child monitor({QINGTONG_CLI_PATH, "--dir", root.string(), "monitor", "--sweeps", "1", "--row-pause-ms", "10"},
                  root / "monitor.out");
    ASSERT_TRUE(monitor.running());
    ASSERT_EQ(monitor.wait(90s), 0) << readAll(root / "monitor.out");

    std::vector<fs::path> videos;
    for (const auto& entry : fs::directory_iterator(download)) {
        if (entry.path().extension() == ".flv")
            videos.push_back(entry.path());
    }
    std::sort(videos.begin(), videos.end());
    ASSERT_GE(videos.size(), 2u) << readAll(root / "monitor.out");

    std::int64_t origin = 0;   // where the file begins in the stream, ms
    std::size_t total = 0;
    for (const fs::path& video : videos) {
        SCOPED_TRACE(video.filename().string());
        EXPECT_TRUE(test::repairProblems(video.string()).empty());
        fs::path xml = video;
        xml.replace_extension(".xml");
        fs::path ass = video;
        ass.replace_extension(".ass");
        ASSERT_TRUE(fs::exists(xml));
        EXPECT_TRUE(fs::exists(ass));
        const std::string text = readAll(xml);
        std::string why;
        EXPECT_TRUE(wellFormed(text, why)) << why;

        test::FlvFileView file;
        ASSERT_TRUE(test::readFlvFile(video.string(), file));
        const std::int64_t end = origin + lastVideoTs(file) + 40;

        std::vector<danmaku::XmlComment> comments;
        ASSERT_TRUE(danmaku::readXmlComments(text, comments));
        EXPECT_GE(comments.size(), 4u);
        for (const danmaku::XmlComment& c : comments) {
            // "弹幕 N @SECONDS": sent when the stream was at SECONDS.
            const std::size_t at = c.text.rfind('@');
            ASSERT_NE(at, std::string::npos) << c.text;
            const double sent = std::stod(c.text.substr(at + 1));
            EXPECT_NEAR(c.seconds, sent - origin / 1000.0, 0.5) << c.text;
            EXPECT_GE(sent * 1000, origin - 500) << c.text;
            EXPECT_LE(sent * 1000, end + 500) << c.text;
        }
        total += comments.size();
        origin = end;
    }
    // One every half second for 25 s; the last may come after the stream's end.
    EXPECT_GE(total, 46u);
    EXPECT_LE(total, 50u);
    EXPECT_NE(readAll(root / "monitor.out").find("弹幕"), std::string::npos);
}

} // namespace
} // namespace qingtong
