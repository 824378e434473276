/*
 * Tests of recordStream against a loopback FLV stream server, each checking the saved file, the
 * row's cells and the log lines one recording leaves behind. The fixture fixes the start time in
 * params(), so stampOf(m_when) can predict every file's minute stamp and the tests can build
 * expected paths exactly. Each case adds a fresh row and points it at a scripted server: finite,
 * cut, missing, or an address of another scheme. Settings such as the download folder and
 * per-author folders are changed between recordings within one test, so their order matters.
 */
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "monitor/Recording.h"
#include "platform/codePage.h"
#include "support/RecordingFixture.h"
#include "support/FlvStreamServer.h"
#include "support/LogCapture.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::FlvStreamServer;
using Script = FlvStreamServer::Script;

// Formats a time as a 12-digit local-time stamp (year, month, day, hour, minute), which fits the
// 16-byte buffer with its terminator; localtime_r keeps it usable from the concurrent recordings
// in CollisionsGetNumberedNames.
std::string stampOf(std::time_t when)
{
    std::tm tm {};
    localtime_r(&when, &tm);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M", &tm);
    return buffer;
}

class RecordingTest : public test::RecordingFixture {
protected:
    // Distinct identities let concurrent recordings be told apart; startTime is always m_when, so
    // stampOf(m_when) gives the stamp in every expected name.
    RecordingParams params(std::uint32_t identity = 7) const
    {
        RecordingParams p;
        p.identity = identity;
        p.stopCheck = [](std::uint64_t) { return true; };
        p.download.stallTimeout = 10s;
        p.download.connectTimeout = 10s;
        p.startTime = m_when;
        return p;
    }
    // A fixed start time, so expected names never depend on the clock at the moment a test runs.
    std::time_t m_when = 1700000000;
};

TEST_F(RecordingTest, FiniteStreamIsSavedAndTheRowTellsTheEnd)
{
    FlvStreamServer server;
    Script script;
    script.tags = 30;
    script.interval = 0ms;
    server.setScript(script);
    const RowId id = addRow("主播", "11", server.url());
    // Filled in before recording, to check below which cells the end clears and which keeps its
    // last value.
    test::setCell(context.list, id, CellFileSize, "0 kb");
    test::setCell(context.list, id, CellThread, "3");

    EXPECT_EQ(recordStream(context, id, params()), RecordState::Done);
    const std::string path = cellUtf8(id, CellFilePath);
    EXPECT_EQ(path, downloadFolder() + "/主播_" + stampOf(m_when) + ".flv");
    // Thirty tags sent with no delay must land in the file byte for byte as makeStream(30, 512)
    // builds them.
    EXPECT_EQ(test::readWholeFile(path), FlvStreamServer::makeStream(30, 512));
    EXPECT_EQ(cell(id, CellDownload), monitortext::kDownloadDone);
    EXPECT_EQ(cell(id, CellThread), "");
    EXPECT_EQ(cell(id, CellDownloadId), "");
    EXPECT_EQ(cell(id, CellFileSize), "0 kb");  // the last size stays
}

TEST_F(RecordingTest, CutStreamKeepsItsBytes)
{
    FlvStreamServer server;
    Script script;
    script.interval = 0ms;
    // The server breaks the connection after 5000 bytes, which must end as ResourceInvalid rather
    // than Done.
    script.failure = Script::Failure::Cut;
    script.failAfter = 5000;
    server.setScript(script);
    const RowId id = addRow("A", "1", server.url());
    EXPECT_EQ(recordStream(context, id, params()), RecordState::ResourceInvalid);
    // The server is stopped before its connection record is read, so the record is complete; the
    // partial body must be kept as it arrived.
    server.stop();
    EXPECT_EQ(test::readWholeFile(cellUtf8(id, CellFilePath)), server.connections().at(0).body);
}

// The file name and folder rules, including names that try to leave the download folder.
TEST_F(RecordingTest, FileAndFolderNames)
{
    FlvStreamServer server;
    Script script;
    script.tags = 2;
    script.interval = 0ms;
    server.setScript(script);
    const std::string stamp = stampOf(m_when);
    // Each case runs on a new row against the same two-tag server, with the per-author folder
    // setting applied just before it.
    struct Case {
        std::string nickname;   // UTF-8
        bool perAuthor;
        std::string expected;   // below the download folder
    };
    const Case cases[] = {
        {"a/b:c", false, "abc_" + stamp + ".flv"},
        {"A B", true, "AB/A B_" + stamp + ".flv"},
        {"小\u3000明 播", true, "小明播/小\u3000明 播_" + stamp + ".flv"},
        {"<?*|\"\\>", false, "_" + stamp + ".flv"},
        {"..", true, "__/_._" + stamp + ".flv"},
        {"end.", true, "end_/end._" + stamp + ".flv"},  // Windows would drop the dot of a folder
        // Device names on Windows: no folder can have them there.
        {"CON", true, "_CON/CON_" + stamp + ".flv"},
        {"nul", true, "_nul/nul_" + stamp + ".flv"},
        {"COM1.x", true, "_COM1.x/COM1.x_" + stamp + ".flv"},
        {"CONSOLE", true, "CONSOLE/CONSOLE_" + stamp + ".flv"},
        {"../../etc", true, "_...etc/_...etc_" + stamp + ".flv"},
        {".hidden", true, "_hidden/_hidden_" + stamp + ".flv"},
        {"", true, "_/_" + stamp + ".flv"},
        {" ", true, "_/ _" + stamp + ".flv"},
        {"a\nb\tc", false, "a_b_c_" + stamp + ".flv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nickname);
        context.settings.setPerAuthorFolders(c.perAuthor);
        const RowId id = addRow(c.nickname, "1", server.url());
        EXPECT_EQ(recordStream(context, id, params()), RecordState::Done);
        const std::string expected = downloadFolder() + "/" + c.expected;
        EXPECT_EQ(cellUtf8(id, CellFilePath), expected);
        EXPECT_TRUE(std::filesystem::is_regular_file(expected));
    }
}

TEST_F(RecordingTest, OverlongNicknamesAreShortenedOnACharacterBoundary)
{
    FlvStreamServer server;
    Script script;
    script.tags = 1;
    server.setScript(script);
    std::string longName;
    // 120 characters make 360 bytes in UTF-8, more than the 255 bytes a name may have.
    for (int i = 0; i < 120; ++i)
        longName += "长";   // 3 bytes in UTF-8, 2 in GBK
    for (bool perAuthor : {false, true}) {
        context.settings.setPerAuthorFolders(perAuthor);
        const RowId id = addRow(longName, "1", server.url());
        EXPECT_EQ(recordStream(context, id, params(9)), RecordState::Done);
        const std::filesystem::path path(cellUtf8(id, CellFilePath));
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        const std::string name = path.filename().string();
        EXPECT_LE(name.size(), 255u);
        // The name ends in "_", a 12-digit stamp and ".flv", 17 bytes in all; if the rest is whole
        // 3-byte characters, the length mod 3 equals 17 mod 3, so a cut inside a character would
        // fail here.
        EXPECT_EQ(name.size() % 3, (1 + 12 + 4) % 3);  // only whole characters
        // The part before the 17-byte suffix must be the start of the nickname, unchanged.
        EXPECT_EQ(longName.compare(0, name.size() - 17, name, 0, name.size() - 17), 0);
        if (perAuthor) {
            EXPECT_LE(path.parent_path().filename().string().size(), 255u);
        }
    }
}

// Two recordings of the same name in the same minute, even at the same moment, never share a file.
TEST_F(RecordingTest, CollisionsGetNumberedNames)
{
    FlvStreamServer server;
    Script script;
    script.tags = 20;
    // A 1 ms gap between the 20 tags keeps the four recordings running at once, so their names are
    // chosen while the others are still open.
    script.interval = 1ms;
    server.setScript(script);
    const std::string existing = downloadFolder() + "/same_" + stampOf(m_when) + ".flv";
    { std::ofstream(existing) << "earlier recording"; }

    std::vector<RowId> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(addRow("same", std::to_string(i), server.url()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { recordStream(context, ids[i], params(static_cast<std::uint32_t>(i + 1))); });
    for (auto& t : threads)
        t.join();

    std::set<std::string> paths;
    for (RowId id : ids) {
        EXPECT_EQ(cell(id, CellDownload), monitortext::kDownloadDone);
        paths.insert(cellUtf8(id, CellFilePath));
        EXPECT_EQ(test::readWholeFile(cellUtf8(id, CellFilePath)), FlvStreamServer::makeStream(20, 512));
    }
    EXPECT_EQ(paths.size(), 4u);
    // With the plain name taken, exactly one recording gets the "_2" name; the other two get other
    // numbers.
    EXPECT_EQ(paths.count(downloadFolder() + "/same_" + stampOf(m_when) + "_2.flv"), 1u);
    EXPECT_EQ(test::readWholeFile(existing), "earlier recording");
}

TEST_F(RecordingTest, UnusableFolderOrAddressGivesAFailureText)
{
    FlvStreamServer server;
    const RowId id = addRow("x", "1", server.url());
    // A folder under a plain file can not be created.
    std::ofstream(downloadFolder() + "/plain") << "x";
    context.settings.setDownloadFolder(downloadFolder() + "/plain/sub");
    EXPECT_EQ(recordStream(context, id, params()), RecordState::Failed);
    // The row still names the file it meant to write, even though nothing was created.
    EXPECT_EQ(cellUtf8(id, CellFilePath), downloadFolder() + "/plain/sub/x_" + stampOf(m_when) + ".flv");
    // The folder is checked before connecting, so a bad folder never reaches the server.
    EXPECT_EQ(server.connectionCount(), 0);

    // A missing download folder is created: the broadcast is not lost for want of a folder.
    Script finite;
    finite.tags = 10;
    finite.interval = 0ms;
    server.setScript(finite);
    // Two missing levels, to show the whole folder chain is created.
    context.settings.setDownloadFolder(downloadFolder() + "/missing/deeper");
    const RowId created = addRow("w", "4", server.url());
    EXPECT_EQ(recordStream(context, created, params()), RecordState::Done);
    EXPECT_EQ(test::readWholeFile(cellUtf8(created, CellFilePath)), FlvStreamServer::makeStream(10, 512));

    context.settings.setDownloadFolder(downloadFolder());
    // Only http, https and rtmp are accepted, so a file address must fail without creating a file.
    const RowId bad = addRow("y", "2", "file:///etc/passwd");
    EXPECT_EQ(recordStream(context, bad, params()), RecordState::Failed);
    EXPECT_FALSE(std::filesystem::exists(cellUtf8(bad, CellFilePath)));

    // A failure before the first byte leaves no empty file behind.
    Script notFound;
    notFound.failure = Script::Failure::NotFound;
    server.setScript(notFound);
    const RowId missing = addRow("z", "3", server.url());
    EXPECT_EQ(recordStream(context, missing, params()), RecordState::Failed);
    EXPECT_FALSE(std::filesystem::exists(cellUtf8(missing, CellFilePath)));
}

// Every recording leaves two lines: its start (row, address, file) and its end (end text and
// why, bytes, duration, HTTP status); the end of a failed one is a warning.
TEST_F(RecordingTest, StartAndEndAreLoggedWithTheReason)
{
    FlvStreamServer server;
    // Gives the last case a folder that can not be made, as the path "/plain/sub" sits under a
    // plain file.
    std::ofstream(downloadFolder() + "/plain") << "x";
    struct Case {
        const char* name;
        Script::Failure failure;
        std::string address;    // "" for the server's
        std::string folder;     // "" for the download folder
        log::Level level;
        std::string end;
    };
    const Case cases[] = {
        {"stream ends", Script::Failure::None, "", "", log::Level::Info,
         "下载完成 (the stream ended), 5.24 KB (5371 bytes) in 0:00:"},
        {"connection cut", Script::Failure::Cut, "", "", log::Level::Warn,
         "资源无效 (the connection broke: Transferred a partial file), 2.92 KB (3000 bytes)"},
        {"no such stream", Script::Failure::NotFound, "", "", log::Level::Warn,
         "下载失败 (HTTP status 404), 0 B (0 bytes) in 0:00:"},
        {"address of another scheme", Script::Failure::None, "file:///etc/passwd", "", log::Level::Warn,
         "下载失败 (the address is not http, https or rtmp), 0 B (0 bytes)"},
        {"folder under a plain file", Script::Failure::None, "", "/plain/sub", log::Level::Warn,
         "下载失败 (the file could not be created: Not a directory), 0 B (0 bytes)"},
    };
    // Each case adds one row, so the n-th case's row is expected to appear in the log as row n.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.tags = 10;
        script.interval = 0ms;
        script.failure = c.failure;
        // In the cut case this gives the 3000 bytes its end line reports.
        script.failAfter = 3000;
        server.setScript(script);
        context.settings.setDownloadFolder(downloadFolder() + c.folder);
        const std::string address = c.address.empty() ? server.url() : c.address;
        const RowId id = addRow("主播", "11", address);
        ++serial;

        // Capture starts just before the recording, so exactly its two lines are seen.
        test::LogCapture log;
        recordStream(context, id, params());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        const std::string who = "row " + std::to_string(serial) + " (主播, user 11)";
        EXPECT_EQ(lines[0].level, log::Level::Info);
        EXPECT_EQ(lines[0].text,
                  "recording started: " + who + ", address " + address + ", file " + cellUtf8(id, CellFilePath));
        EXPECT_EQ(lines[1].level, c.level);
        // The end text is matched as a prefix only, because the duration written after it varies
        // from run to run.
        EXPECT_EQ(lines[1].text.rfind("recording ended: " + who + ": " + c.end, 0), 0u) << lines[1].text;
    }
}

} // namespace
} // namespace qingtong
