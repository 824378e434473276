#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "platform/files.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

struct Captured {
    std::vector<std::pair<log::Level, std::string>> lines;
    Captured()
    {
        log::setCapture([this](log::Level level, const std::string& line) { lines.emplace_back(level, line); });
    }
    ~Captured() { log::setCapture({}); }
};

TEST(Log, RemoteTextsCanNotForgeLines)
{
    struct Case {
        std::string in;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"two\r\nlines", "two\\x0d\\x0alines"},
        {"\xD6\xD0", "\xE4\xB8\xAD"},    // GBK 中 shown as UTF-8
        {"a\x1b[31mb", "a\\x1b[31mb"},   // terminal escapes
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::text(c.in), c.shown) << c.in;

    // Bytes of unknown kind: valid UTF-8 kept, invalid bytes escaped, long answers cut.
    EXPECT_EQ(log::excerpt("\xE4\xB8\xAD\xFF"), "\xE4\xB8\xAD\\xff");
    EXPECT_EQ(log::excerpt(std::string(10, 'x'), 4), "xxxx\xE2\x80\xA6");
    EXPECT_EQ(log::excerpt("\xE4\xB8", 10), "\\xe4\\xb8");  // a cut sequence is not passed on
}

TEST(Log, WritesTheFileAndRotatesIt)
{
    TempFolder dir;
    Captured captured;
    ASSERT_TRUE(log::openFile(dir.path(), 4096, 2));
    for (int i = 0; i < 200; ++i)
        log::warn("line {} of a log that outgrows its limit", i);
    log::close();

    ASSERT_EQ(captured.lines.size(), 200u);
    EXPECT_EQ(captured.lines[7].first, log::Level::Warn);
    EXPECT_EQ(captured.lines[7].second, "line 7 of a log that outgrows its limit");

    // At most the current file and two older ones, none above the limit.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_LE(entry.file_size(), 4096u) << entry.path();
    }
    EXPECT_EQ(files, 3);
    const Text current = readTextFile(dir / "qingtong.log");
    EXPECT_NE(current.find("[warning] line 199 of"), Text::npos);
    EXPECT_EQ(readTextFile(dir / "qingtong.1.log").find("line 199"), Text::npos);
}

TEST(Log, UnwritableFileLeavesTheOtherOutputs)
{
    TempFolder dir;
    ASSERT_TRUE(createDirectory(dir / "qingtong.log"));  // a folder where the file should be
    Captured captured;
    EXPECT_FALSE(log::openFile(dir.path()));
    log::error("still seen");
    ASSERT_EQ(captured.lines.size(), 1u);
    EXPECT_EQ(captured.lines[0].second, "still seen");
    log::close();
}

} // namespace
