// Files and folders as other programs and other drives leave them: a file another program has
// open, a folder on a drive other than the program's, and paths longer than the 260 characters
// of a classic Windows path.
#include "platform/FileHandle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::size_t entriesIn(const std::string& folder)
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(pathFromUtf8(folder)), std::filesystem::directory_iterator()));
}

// Another program reading the list, with the file opened as the C runtime opens files (as
// editors and players do): on Windows nobody may replace or delete it meanwhile. The save
// then fails, leaving the file and its folder exactly as they were, and succeeds once the
// file is closed.
TEST(HeldOpen, SavingAFileAnotherProgramHasOpen)
{
    TempFolder dir;
    const Text path = dir / "userList.txt";
    ASSERT_TRUE(writeTextFile(path, "old\r\n"));
    {
        std::ifstream reader(pathFromUtf8(path), std::ios::binary);
        ASSERT_TRUE(reader.is_open());
        const bool saved = writeTextFile(path, "new\r\n");
        EXPECT_EQ(saved, !kWindows);
        EXPECT_EQ(readTextFile(path), kWindows ? "old\r\n" : "new\r\n");
        EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left beside it
    }
    EXPECT_TRUE(writeTextFile(path, "newer\r\n"));
    EXPECT_EQ(readTextFile(path), "newer\r\n");
}

// A player opening the recording while it is written: it reads what is there, the recording
// goes on writing, and the file still counts as the recording's own.
TEST(HeldOpen, RecordingReadByAnotherProgramWhileWritten)
{
    TempFolder dir;
    std::string path;
    FileHandle file = createNumberedFile(dir / "rec", ".flv", path);
    ASSERT_TRUE(file.valid()) << file.error().message();
    ASSERT_TRUE(file.write("FLV1", 4));
    std::ifstream player(pathFromUtf8(path), std::ios::binary);
    ASSERT_TRUE(player.is_open());
    ASSERT_TRUE(file.write("FLV2", 4));
    ASSERT_TRUE(file.syncData());
    const std::string seen((std::istreambuf_iterator<char>(player)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "FLV1FLV2");
    EXPECT_FALSE(file.goneFrom(path));
    EXPECT_TRUE(file.close());
}

// A download folder on another drive than the program's folder is used as it is given, not
// taken under the program's folder.
TEST(OtherDrive, FolderOnAnotherDriveIsMadeThere)
{
    if (!kWindows)
        GTEST_SKIP() << "drive letters are Windows'";
    TempFolder download;
    const std::string here = utf8FromPath(std::filesystem::current_path());
    if (here.size() < 2 || download.path().size() < 2 || here[1] != ':'
        || std::toupper(static_cast<unsigned char>(here[0]))
            == std::toupper(static_cast<unsigned char>(download.path()[0])))
        GTEST_SKIP() << "the temporary folder is on the drive of " << here;
    Text folder = utf8ToAnsi(download / "录像/主播");
    ASSERT_EQ(createDirectoryPath(folder, textPath(here)), 1);
    EXPECT_EQ(folder, utf8ToAnsi(download / "录像/主播/"));
    EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(download / "录像/主播")));
    std::string chosen;
    FileHandle file = createNumberedFile(download / "录像/主播/live", ".flv", chosen);
    ASSERT_TRUE(file.valid()) << file.error().message();
    EXPECT_EQ(chosen, download / "录像/主播/live.flv");
}

// Folders nested past 260 characters: made, written, replaced, read, measured and removed.
TEST(LongPaths, BeyondTheClassicWindowsLimit)
{
    // Not yet on Windows: mingw's std::filesystem lists and removes folders past 260 characters
    // wrongly (under wine a listing of 202 entries for 2, and a removal that never ends). Paths
    // that long need the long form ("\\?\C:\...") in the platform layer.
    if (kWindows)
        GTEST_SKIP() << "paths past 260 characters are not yet handled on Windows";
    TempFolder dir;
    std::string folder = dir.path();
    for (int level = 0; folder.size() < 320; ++level)
        folder += "/level" + std::to_string(level) + "-" + std::string(40, 'x');
    Text made = folder;  // ASCII: the same in GBK and UTF-8
    ASSERT_EQ(createDirectoryPath(made, dir.path()), 1);
    EXPECT_TRUE(isDirectory(folder));

    std::string chosen;
    FileHandle file = createNumberedFile(folder + "/主播_202401011200", ".flv", chosen);
    ASSERT_TRUE(file.valid()) << file.error().message();
    ASSERT_TRUE(file.write("FLV", 3));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(fileSize(textPath(chosen)), 3);

    const Text list = folder + "/userList.txt";
    EXPECT_TRUE(writeTextFile(list, "a--b--1\r\n"));
    EXPECT_TRUE(writeTextFile(list, "a--b--2\r\n"));
    EXPECT_EQ(readTextFile(list), "a--b--2\r\n");
    EXPECT_TRUE(fileStamp(list).exists);
    EXPECT_EQ(entriesIn(folder), 2u);

    EXPECT_TRUE(removeDirectoryTree(folder));
    EXPECT_FALSE(pathExists(folder));
}

} // namespace
