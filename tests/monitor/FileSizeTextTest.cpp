#include "monitor/FileSizeText.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace qingtong {
namespace {

using test::TempFolder;

TEST(FileSizeText, SizesOfFilesBeingWritten)
{
    TempFolder dir;
    const Text path = dir / "rec.flv";
    EXPECT_EQ(fileSizeText(path, true), "0");
    EXPECT_EQ(fileSizeText(path, false), "0");

    std::ofstream out(path, std::ios::binary);
    out << std::string(512, 'x') << std::flush;
    EXPECT_EQ(fileSizeText(path, true), "512 B");
    EXPECT_EQ(fileSizeText(path, false), "512");
    // Still open for writing and growing: the current size shows.
    out << std::string(3 * 1024 * 1024 - 512, 'y') << std::flush;
    EXPECT_EQ(fileSizeText(path, true), "3.00 MB");
    EXPECT_EQ(fileSizeText(path, false), "3145728");
    EXPECT_EQ(fileSizeText(dir.path(), true), "0");  // a folder is not a file
}

} // namespace
} // namespace qingtong
