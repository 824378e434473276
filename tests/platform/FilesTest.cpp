#include "platform/files.h"

#include "platform/byteSize.h"
#include "platform/codePage.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

TEST(WholeFile, WritesReplacesAndReadsBack)
{
    TempFolder dir;
    const Text path = dir / utf8ToAnsi("列表.txt");
    EXPECT_FALSE(pathExists(path));
    EXPECT_EQ(readTextFile(path), "");

    EXPECT_TRUE(writeTextFile(path, "first"));
    EXPECT_TRUE(writeTextFile(path, Text("\xD6\xD0\0x", 4)));
    EXPECT_EQ(readTextFile(path), Text("\xD6\xD0\0x", 4));
    EXPECT_EQ(fileSize(path), 4);
    // The GBK name is stored as UTF-8 on disk.
    EXPECT_TRUE(std::filesystem::exists(pathFromUtf8(dir.path() + "/\xE5\x88\x97\xE8\xA1\xA8.txt")));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file kept elsewhere and linked into the folder (a list shared between run folders) is
// written where the link leads; the link stays a link, through a chain of links too, and
// to a file that does not exist yet.
TEST(WholeFile, WritesThroughSymbolicLinks)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.path() + "/lists");
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        std::string target;
    } cases[] = {
        {"relative", {{"a.txt", "lists/a.txt"}}, "lists/a.txt"},
        {"absolute", {{"b.txt", dir.path() + "/lists/b.txt"}}, "lists/b.txt"},
        {"chain", {{"c.txt", "c2.txt"}, {"c2.txt", "lists/c.txt"}}, "lists/c.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links) {
            std::error_code error;
            std::filesystem::create_symlink(to, dir.path() + "/" + link, error);
            // Windows makes links only with a privilege, and mingw's library not at all.
            if (error)
                GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
        }
        const std::string name = dir.path() + "/" + c.links.front().first;
        ASSERT_TRUE(writeTextFile(name, "one"));
        ASSERT_TRUE(writeTextFile(name, "two"));
        EXPECT_TRUE(std::filesystem::is_symlink(name));
        EXPECT_EQ(test::readWholeFile(dir.path() + "/" + c.target), "two");
        EXPECT_EQ(readTextFile(name), "two");
    }
}

TEST(WholeFile, FailedWriteLeavesTheOldFileAlone)
{
    TempFolder dir;
    const Text path = dir / "keep.txt";
    ASSERT_TRUE(writeTextFile(path, "precious"));
#ifndef _WIN32  // folder modes are POSIX's
    ::chmod(dir.path().c_str(), 0500);  // the folder can not take a temporary file now
    const bool written = writeTextFile(path, "new");
    ::chmod(dir.path().c_str(), 0700);
    if (::geteuid() != 0) {  // root may write anyway
        EXPECT_FALSE(written);
        EXPECT_EQ(readTextFile(path), "precious");
    }
#endif

    EXPECT_FALSE(writeTextFile(dir / "missing/x.txt", "x"));
    EXPECT_FALSE(pathExists(dir / "missing"));
}

TEST(WholeFile, DirectoryInThePlaceOfTheFileIsNotReplaced)
{
    TempFolder dir;
    const Text path = dir / "list";
    ASSERT_TRUE(createDirectory(path));
    ASSERT_TRUE(writeTextFile(dir / "list/inside", "x"));
    EXPECT_FALSE(writeTextFile(path, "x"));
    EXPECT_EQ(readTextFile(dir / "list/inside"), "x");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CreateDirectoryPath, CreatesMissingLevelsAndReportsWhatItDid)
{
    TempFolder run;
    struct Case {
        const char* name;
        Text path;         // as given; relative paths are under the run directory
        int result;
        Text rewritten;    // expected path afterwards
    } cases[] = {
        {"bare name", "Download", 1, run / "Download/"},
        {"same again", "Download", 0, run / "Download/"},
        {"empty path is the run directory", "", 0, run.path() + "/"},
        {"nested with trailing slash", run / "a/b/", 1, run / "a/b/"},
        {"existing deeper one", run / "a", 0, run / "a/"},
        {"chinese levels", run / utf8ToAnsi("作者/子目录"), 1, run / utf8ToAnsi("作者/子目录/")},
    };
    for (const Case& c : cases) {
        Text path = c.path;
        EXPECT_EQ(createDirectoryPath(path, run.path()), c.result) << c.name;
        EXPECT_EQ(path, c.rewritten) << c.name;
        EXPECT_TRUE(isDirectory(path)) << c.name;
    }
}

TEST(CreateDirectoryPath, FailureRemovesWhatItMadeAndNothingElse)
{
    TempFolder run;
    const Text tooLong(300, 'n');  // longer than a file name may be: the last level fails

    Text path = run / ("x/y/" + tooLong);
    EXPECT_EQ(createDirectoryPath(path, run.path()), -1);
    EXPECT_FALSE(pathExists(run / "x"));

    ASSERT_TRUE(createDirectory(run / "p"));
    ASSERT_TRUE(writeTextFile(run / "p/file", "kept"));
    path = run / ("p/new/" + tooLong);
    EXPECT_EQ(createDirectoryPath(path, run.path()), -1);
    EXPECT_FALSE(pathExists(run / "p/new"));
    EXPECT_EQ(readTextFile(run / "p/file"), "kept");

    path = run / "p/file/deeper";  // a file where a folder should be
    EXPECT_EQ(createDirectoryPath(path, run.path()), -1);
    EXPECT_TRUE(isRegularFile(run / "p/file"));
}

TEST(ByteSize, ShortTextsWithUnits)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},          {512, "512 B"},           {1023, "1023 B"},
        {1024, "1.00 KB"},   {1340, "1.30 KB"},        {23506, "22.9 KB"},
        {153600, "150 KB"},  {2400016, "2.28 MB"},     {2400000000LL, "2.23 GB"},
        {-5, "0 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatByteSize(c.bytes), c.text) << c.bytes;
}

} // namespace

#include "platform/runDirectory.h"

namespace {

TEST(RunDirectory, GivenFolderIsCreatedAndCleaned)
{
    TempFolder dir;
    EXPECT_EQ(resolveRunDirectory(dir.path() + "/one/two/"), dir / "one/two");
    EXPECT_TRUE(isDirectory(dir / "one/two"));
    EXPECT_EQ(resolveRunDirectory(dir.path() + "/one/./two/../two"), dir / "one/two");
    // A file in the way gives no run directory rather than a broken one.
    ASSERT_TRUE(writeTextFile(dir / "file", "x"));
    EXPECT_EQ(resolveRunDirectory(dir.path() + "/file"), "");
    // Without --dir: the program's own folder, which is writable here.
    EXPECT_EQ(resolveRunDirectory(), executableDirectory());
}

} // namespace

namespace {

// Something other than a regular file where a settings or list file belongs (a FIFO, a
// device) is not read: reading a FIFO would wait for a writer forever and hang start-up.
TEST(WholeFile, OnlyRegularFilesAreRead)
{
    TempFolder dir;
#ifdef _WIN32
    // Devices answer to these names in every folder; reading CON would wait for the console.
    for (const char* device : {"NUL", "CON", "con.ini", "COM1", "AUX"}) {
        Bytes bytes{1, 2};
        EXPECT_FALSE(readWholeFile(dir / device, bytes)) << device;
        EXPECT_TRUE(bytes.empty()) << device;
    }
#else
    const Text fifo = dir / "Config.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto reading = std::async(std::launch::async, [&] {
        Bytes bytes{1, 2};
        const bool read = readWholeFile(fifo, bytes);
        return std::make_pair(read, bytes.size());
    });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Unblock the reader so the test ends; the failure is already recorded.
        ADD_FAILURE() << "reading a FIFO blocked";
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ::close(writer);
    }
    EXPECT_EQ(reading.get(), std::make_pair(false, std::size_t{0}));
    Bytes zero;
    EXPECT_FALSE(readWholeFile("/dev/zero", zero));
#endif
    Bytes bytes;
    EXPECT_FALSE(readWholeFile(dir.path(), bytes));
}

#ifndef _WIN32  // modes and the umask are POSIX's
// New files get the mode the user's umask asks for; an existing file keeps its own.
TEST(WholeFile, NewFilesHonourTheUmask)
{
    TempFolder dir;
    const mode_t old = ::umask(027);
    const bool written = writeTextFile(dir / "new.txt", "x");
    ::umask(old);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    ASSERT_EQ(::chmod((dir / "new.txt").c_str(), 0604), 0);
    ASSERT_TRUE(writeTextFile(dir / "new.txt", "y"));
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}
#endif

} // namespace
