// The file operations whose meaning differs between POSIX and Windows: replacing a file that
// is there, telling files apart, absolute paths, locks, names in any script, binary bytes.
#include "platform/FileHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

// Cases about POSIX alone (its root, its link counts) are left out of a Windows run.
#ifdef _WIN32
#define QINGTONG_POSIX_ONLY() GTEST_SKIP() << "POSIX only"
#else
// Elsewhere the macro is a no-op expression, so "QINGTONG_POSIX_ONLY();" compiles in both builds.
// On Windows, GTEST_SKIP returns from the test body.
#define QINGTONG_POSIX_ONLY() (void)0
#endif

namespace {

// CreateNew makes the helper fail on a name that already exists. A failed ASSERT only leaves this
// helper, and the calling test carries on.
void writeFile(const std::string& utf8Path, const std::string& bytes)
{
    FileHandle file = FileHandle::open(utf8Path, OpenMode::CreateNew);
    ASSERT_TRUE(file.valid()) << utf8Path << ": " << file.error().message();
    ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
    ASSERT_TRUE(file.close());
}

// A file that cannot be opened reads as an empty string. The loop stops when read returns zero or
// a negative value.
std::string readFile(const std::string& utf8Path)
{
    FileHandle file = FileHandle::open(utf8Path, OpenMode::Read);
    std::string bytes;
    char buffer[4096];
    for (std::int64_t n; file.valid() && (n = file.read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

TEST(FileReplace, TakesThePlaceOfAnExistingFile)
{
    TempFolder dir;
    writeFile(dir / "list.txt", "old");
    writeFile(dir / "list.txt.new", "new");
    std::error_code error;
    // Replacing moves the source over an existing destination, and the source name is gone
    // afterwards.
    ASSERT_TRUE(replaceFile(dir / "list.txt.new", dir / "list.txt", error)) << error.message();
    EXPECT_EQ(readFile(dir / "list.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "list.txt.new"));

    // Twice in a row over the same name, as saving a list twice does.
    EXPECT_TRUE(writeTextFile(dir / "twice.txt", "one"));
    EXPECT_TRUE(writeTextFile(dir / "twice.txt", "two"));
    EXPECT_EQ(readTextFile(dir / "twice.txt"), "two");

    // A missing source returns false with the error set. The destination keeps its earlier
    // content.
    EXPECT_FALSE(replaceFile(dir / "missing", dir / "list.txt", error));
    EXPECT_TRUE(error);
    EXPECT_EQ(readFile(dir / "list.txt"), "new");
}

// Whether an open file is still the one its path names, after what happened to it.
TEST(FileIdentity, TellsWhetherThePathStillNamesTheOpenFile)
{
    // "gone" is what goneFrom must say for the original path. deleted() is expected only for a
    // deletion or a removed folder: a renamed or replaced file still exists under some name.
    enum class Change { None, Renamed, Deleted, ReplacedByAnother, FolderRemoved };
    const struct {
        const char* what;
        Change change;
        bool gone;
        bool posixOnly;
    } cases[] = {
        {"left alone", Change::None, false, false},
        {"renamed away", Change::Renamed, true, false},
        {"deleted", Change::Deleted, true, false},
        {"another file put in its place", Change::ReplacedByAnother, true, false},
        // Windows keeps a folder with an open file in it.
        {"its folder removed", Change::FolderRemoved, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (c.posixOnly)
            continue;
        // wine differs from Windows here: a handle's file renamed away reports volume 0, and a
        // deleted file keeps its name until its last handle closes (Windows 10 removes it at once).
        if (std::getenv("WINEPREFIX") && (c.change == Change::Renamed || c.change == Change::Deleted))
            continue;
#endif
        TempFolder dir;
        std::filesystem::create_directories(dir / "sub");
        // The file lives in a subfolder so that the FolderRemoved case can take the folder away
        // while the handle stays open.
        const std::string path = dir / "sub/rec.flv";
        FileHandle file = FileHandle::open(path, OpenMode::CreateNew);
        ASSERT_TRUE(file.valid());
        FileIdentity atPath;
        ASSERT_TRUE(fileIdentityAt(path, atPath));
        // The identity from the open handle must match the one looked up by path before anything
        // changes.
        EXPECT_EQ(file.identity(), atPath);
        std::error_code ec;
        switch (c.change) {
        case Change::None:
            break;
        case Change::Renamed:
            std::filesystem::rename(path, dir / "moved.flv");
            ASSERT_TRUE(fileIdentityAt(dir / "moved.flv", atPath));
            // After the rename, the path-based identity is taken from the new name. Identity
            // follows the file, not the name.
            EXPECT_EQ(file.identity(), atPath);  // the same file under its new name
            break;
        case Change::Deleted:
            std::filesystem::remove(path, ec);
            ASSERT_FALSE(ec) << ec.message();
            break;
        case Change::ReplacedByAnother:
            std::filesystem::rename(path, dir / "moved.flv");
            // A new file created at the old name must get a different identity from the one still
            // held open.
            writeFile(path, "other");
            ASSERT_TRUE(fileIdentityAt(path, atPath));
            EXPECT_NE(file.identity(), atPath);
            break;
        case Change::FolderRemoved:
            std::filesystem::remove_all(dir / "sub", ec);
            ASSERT_FALSE(ec) << ec.message();
            break;
        }
        EXPECT_EQ(file.goneFrom(path), c.gone);
        EXPECT_EQ(file.deleted(), c.change == Change::Deleted || c.change == Change::FolderRemoved);
    }
}

TEST(FileStamp, ChangesWhenTheFileIsReplacedOrWritten)
{
    TempFolder dir;
    const Text path = dir / "userList.txt";
    ASSERT_TRUE(writeTextFile(path, "a--b--1\r\n"));
    const FileStamp first = fileStamp(path);
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(fileStamp(path), first);
    // The two contents have equal length, so the stamp must change by more than the size.
    ASSERT_TRUE(writeTextFile(path, "a--b--2\r\n"));  // same size, another file
    EXPECT_NE(fileStamp(path), first);
    EXPECT_FALSE(fileStamp(dir / "missing").exists);
}

TEST(AbsolutePath, IsJudgedAsTheSystemDoes)
{
#ifdef _WIN32
    // The platform is fixed at compile time. Each case lists its expected answer for both systems,
    // and only one column is checked per build.
    const bool onWindows = true;
#else
    const bool onWindows = false;
#endif
    const struct {
        const char* path;
        bool absolutePosix;
        bool absoluteWindows;
    } cases[] = {
        {"/home/user/Download", true, false},  // on Windows: the current drive's root, not absolute
        {"C:/Users/user/Download", false, true},
        {"C:\\Users\\user\\Download", false, true},
        {"d:/录像", false, true},
        {"C:Download", false, false},  // relative to drive C's current folder
        {"\\\\server\\share\\Download", false, true},
        {"Download", false, false},
        {"./Download", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Paths go through utf8ToAnsi, so the Chinese drive path is judged in the program's code
        // page.
        EXPECT_EQ(isAbsolutePath(utf8ToAnsi(c.path)), onWindows ? c.absoluteWindows : c.absolutePosix);
    }
}

TEST(FileLock, IsExclusiveBetweenHandles)
{
    TempFolder dir;
    const std::string path = dir / "userList.txt.lock";
    FileHandle first = FileHandle::open(path, OpenMode::LockFile);
    // Both handles open the same lock file. Opening does not lock; only tryLock takes the lock.
    FileHandle second = FileHandle::open(path, OpenMode::LockFile);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(first.tryLock(), LockResult::Locked);
    EXPECT_EQ(second.tryLock(), LockResult::Busy);  // also within one process
    // Closing the first handle releases its lock, so the second then gets it.
    first.close();
    EXPECT_EQ(second.tryLock(), LockResult::Locked);
}

TEST(FileLock, LockFileIsNotFollowedThroughALink)
{
    QINGTONG_POSIX_ONLY();
    TempFolder dir;
    writeFile(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "list.lock");
    // Opening a lock file through a symbolic link must fail. The target's content stays "keep", so
    // the failed open did not truncate it.
    EXPECT_FALSE(FileHandle::open(dir / "list.lock", OpenMode::LockFile).valid());
    EXPECT_EQ(readFile(dir / "target"), "keep");
}

TEST(FileNames, InAnyScriptAreMadeFoundAndReadBack)
{
    const char* const names[] = {
        "主播_20240101_1200",            // Chinese
        "配信者「さくら」",              // Japanese
        "\xF0\x9F\x8E\xA5 live \xF0\x9F\x94\xB4",  // emoji (no GBK form)
        "mixed 한국어 Ünïcödé",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempFolder dir;
        const std::string folder = dir / name;
        ASSERT_TRUE(std::filesystem::create_directory(pathFromUtf8(folder)));
        std::string chosen;
        // createNumberedFile takes a base and an extension and reports the name it chose. The
        // first call gets base plus ".flv", and the next gets "_2" before the extension.
        FileHandle file = createNumberedFile(folder + "/" + name, ".flv", chosen);
        ASSERT_TRUE(file.valid()) << file.error().message();
        EXPECT_EQ(chosen, folder + "/" + name + ".flv");
        // Bytes that a text mode would change: line ends, a Ctrl-Z, a NUL.
        const std::string bytes("FLV\x01\n\r\n\x1A\0end", 12);
        ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
        ASSERT_TRUE(file.close());
        EXPECT_EQ(readFile(chosen), bytes);

        // The second takes the next number instead of the name that is taken.
        FileHandle next = createNumberedFile(folder + "/" + name, ".flv", chosen);
        ASSERT_TRUE(next.valid());
        EXPECT_EQ(chosen, folder + "/" + name + "_2.flv");

        // Listing the folder from disk checks that both names round-trip as UTF-8 and that nothing
        // else was created.
        std::vector<std::string> listed;
        for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder)))
            listed.push_back(utf8FromPath(entry.path().filename()));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{std::string(name) + ".flv", std::string(name) + "_2.flv"}));
    }
}

TEST(FileHandle, GatheredWritesAtOffsetsAndTruncation)
{
    TempFolder dir;
    FileHandle file = FileHandle::open(dir / "out.flv", OpenMode::CreateNew);
    ASSERT_TRUE(file.valid());
    const std::string head = "HEAD";
    const std::string big(300 * 1024, 'x');  // larger than one gathered block
    std::vector<WritePiece> pieces {{head.data(), head.size()}, {big.data(), big.size()}, {"tail", 4}};
    ASSERT_TRUE(file.writeAt(0, pieces));
    // The expected size is 4 + 307200 + 4 = 307208 bytes.
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(4 + big.size() + 4));
    // The two pieces overwrite offset 0, turning "HEAD" into "head". Truncating to 6 then leaves
    // "head" and two x's.
    std::vector<WritePiece> patch {{"he", 2}, {"ad", 2}};
    ASSERT_TRUE(file.writeAt(0, patch));  // in place, as a head is rewritten
    ASSERT_TRUE(file.syncData());
    ASSERT_TRUE(file.truncate(6));
    EXPECT_EQ(file.size(), 6);
    EXPECT_TRUE(file.isRegularFile());
    file.close();
    EXPECT_EQ(readFile(dir / "out.flv"), "headxx");
}

TEST(FileHandle, CreateNewRefusesATakenNameAndOpenReportsWhy)
{
    TempFolder dir;
    writeFile(dir / "a.flv", "x");
    FileHandle again = FileHandle::open(dir / "a.flv", OpenMode::CreateNew);
    EXPECT_FALSE(again.valid());
    // isNameTaken tells a taken name apart from other open errors. A missing folder sets an error
    // but not that one.
    EXPECT_TRUE(isNameTaken(again.error()));
    FileHandle missing = FileHandle::open(dir / "none/a.flv", OpenMode::Read);
    EXPECT_FALSE(missing.valid());
    EXPECT_TRUE(missing.error());
    EXPECT_FALSE(isNameTaken(missing.error()));

    // Appending keeps what is there.
    FileHandle append = FileHandle::open(dir / "a.flv", OpenMode::Append);
    ASSERT_TRUE(append.valid());
    ASSERT_TRUE(append.write("yz", 2));
    ASSERT_TRUE(append.syncAll());
    append.close();
    EXPECT_EQ(readFile(dir / "a.flv"), "xyz");
}

TEST(FreeDiskBytes, KnownForAFolderNotForNothing)
{
    TempFolder dir;
    // The free space is an optional: it has a positive value for an existing folder and none for a
    // path that does not exist.
    const std::optional<std::uint64_t> free = freeDiskBytes(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(freeDiskBytes(dir / "missing/folder").has_value());
}

TEST(Folders, ExecutableAndUserDataFolders)
{
    const std::string exe = executableFolder();
    EXPECT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(exe)));
    EXPECT_TRUE(pathFromUtf8(exe).is_absolute());
    // userDataFolder may be empty and is checked only when it is not. When present, it must be
    // absolute and end in "qingtong".
    const std::string data = userDataFolder();
    if (!data.empty()) {
        EXPECT_TRUE(pathFromUtf8(data).is_absolute()) << data;
        EXPECT_EQ(pathFromUtf8(data).filename(), pathFromUtf8("qingtong"));
    }
    TempFolder dir;
    EXPECT_TRUE(isWritableFolder(dir.path()));
    // A folder that does not exist is not writable.
    EXPECT_FALSE(isWritableFolder(dir / "missing"));
}

} // namespace
