/*
 * Tests IniFile, which reads and writes sectioned key=value settings files. Lookups ignore ASCII
 * case in section and key names, trim spaces and surrounding quotes, and fall back to a default
 * when nothing is found. setValue rewrites only the key's own line, or adds a line or a whole
 * section, and keeps every other byte, including the file's line ends and any byte-order mark.
 * Each test writes a file into a TempFolder, builds an IniFile on it, and then checks value() or
 * the file as readTextFile reads it back.
 */
#include "platform/IniFile.h"

#include "platform/codePage.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

using namespace qingtong;
using qingtong::test::TempFolder;

namespace {

TEST(IniFile, ReadsLikeProfileStrings)
{
    TempFolder dir;
    const Text path = dir / "Config.ini";
    ASSERT_TRUE(writeTextFile(path,
                              "; comment=1\r\n"
                              "[softSet]\r\n"
                              "  Save =  D:\\rec  \r\n"
                              "folder=\xD5\xE6\r\n"
                              "quoted=\" two words \"\r\n"
                              "[SOFTSET]\r\n"
                              "later=ignored\r\n"
                              "[other]\n"
                              "save=other\n"));
    IniFile ini(path);
    struct Case {
        const char* section;
        const char* key;
        Text expected;
    } cases[] = {
        {"softSet", "save", "D:\\rec"},
        {"SoftSet", "SAVE", "D:\\rec"},
        {"softSet", "folder", "\xD5\xE6"},
        {"softSet", "quoted", " two words "},
        {"softSet", "later", "fallback"},    // only the first section of a name counts
        {"softSet", "comment", "fallback"},
        {"other", "save", "other"},           // LF-only lines read too
        {"missing", "save", "fallback"},
    };
    // Only the first "[softSet]" section is searched, so "later" under "[SOFTSET]" falls back. The
    // "; comment=1" line is a comment, so "comment" falls back too.
    for (const Case& c : cases)
        EXPECT_EQ(ini.value(c.section, c.key, "fallback"), c.expected) << c.section << "/" << c.key;

    // A file that does not exist gives the empty default instead of failing.
    EXPECT_EQ(IniFile(dir / "none.ini").value("softSet", "save"), "");
}

// A file saved with lone CRs (an old Mac editor) keeps its sections, and is written back
// with its own line ends; a value with a NUL byte in it is damage, not a setting.
TEST(IniFile, LoneCrLinesAndNulValues)
{
    TempFolder dir;
    const Text path = dir / "Config.ini";
    // The length is given explicitly because the literal holds a NUL, where the const char*
    // constructor would stop. The byte counts are 10 + 10 + 9 + 10 + 19 = 58.
    const Text content("[softSet]\rsave=/rec\rnul=/a\0b\r[service]\rlisten=127.0.0.1:1\r", 58);
    ASSERT_TRUE(writeTextFile(path, content));
    IniFile ini(path);
    EXPECT_EQ(ini.value("softSet", "save"), "/rec");
    EXPECT_EQ(ini.value("softSet", "nul", "fallback"), "fallback");
    EXPECT_EQ(ini.value("service", "listen"), "127.0.0.1:1");
    ASSERT_TRUE(ini.setValue("service", "token", "x"));
    // "[service]" is the last section, so the new key is appended at the end of the file with the
    // file's own lone CR.
    EXPECT_EQ(readTextFile(path), content + "token=x\r");
}

// An editor that saves UTF-8 "with signature" puts a byte-order mark before the first section.
TEST(IniFile, SectionAfterAByteOrderMark)
{
    TempFolder dir;
    const Text path = dir / "Config.ini";
    ASSERT_TRUE(writeTextFile(path, "\xEF\xBB\xBF[service]\r\nstrictTls=true\r\n"));
    IniFile ini(path);
    EXPECT_EQ(ini.value("service", "strictTls"), "true");
    ASSERT_TRUE(ini.setValue("service", "strictTls", "false"));
    EXPECT_EQ(readTextFile(path), "\xEF\xBB\xBF[service]\r\nstrictTls=false\r\n");
}

// The value is "a" followed by 6000 two-byte characters, so character boundaries fall at odd
// offsets 1, 3, 5 and so on. A read of exactly kMaxValueLength bytes can only end on one of them
// if that limit is odd.
TEST(IniFile, LongValuesAreCutOnACharacterBoundary)
{
    TempFolder dir;
    const Text path = dir / "Config.ini";
    Text value = "a";
    for (int i = 0; i < 6000; ++i)
        value += "\xD6\xD0";  // 中
    ASSERT_TRUE(writeTextFile(path, "[s]\r\nk=" + value + "\r\n"));
    const Text read = IniFile(path).value("s", "k");
    EXPECT_EQ(read.size(), IniFile::kMaxValueLength);
    EXPECT_EQ(read, value.substr(0, IniFile::kMaxValueLength));
}

TEST(IniFile, WritingKeepsEverythingElseByteForByte)
{
    TempFolder dir;
    const Text path = dir / "Config.ini";
    const Text before = "; \xB1\xB8\xD7\xA2 (note)\r\n"
                        "[service]\r\n"
                        "webcastHost=127.0.0.1:8443\r\n"
                        "\r\n"
                        "[softSet]\r\n"
                        "save=D:\\\xC2\xBC\xD6\xC6\r\n"
                        "  folder = \xBC\xD9\r\n"
                        "\r\n"
                        "[tail]\r\n"
                        "x=1";  // no line end at the very end
    ASSERT_TRUE(writeTextFile(path, before));
    IniFile ini(path);

    // The old line is matched without regard to case. It is replaced whole, indent and spaces
    // included, by "FOLDER=" plus the value, written as passed. The 13 bytes replaced are the 11
    // of "  folder = " plus the two-byte value.
    ASSERT_TRUE(ini.setValue("SOFTSET", "FOLDER", "\xD5\xE6"));
    Text expected = before;
    expected.replace(expected.find("  folder = \xBC\xD9"), 13, "FOLDER=\xD5\xE6");
    EXPECT_EQ(readTextFile(path), expected);

    ASSERT_TRUE(ini.setValue("softSet", "new", "v"));
    // The offset 11 is "FOLDER=" (7) plus the value (2) plus CRLF (2). The new key lands after the
    // section's last key line and before the blank line that ends the section.
    expected.insert(expected.find("FOLDER=\xD5\xE6\r\n") + 11, "new=v\r\n");
    EXPECT_EQ(readTextFile(path), expected);

    ASSERT_TRUE(ini.setValue("added", "k", "line1\r\nline2=x"));
    // The leading CRLF ends the unterminated "x=1" line. CR and LF in the value each become a
    // space, so "line2=x" stays part of the value and never becomes a key, as the next two checks
    // confirm.
    expected += "\r\n[added]\r\nk=line1  line2=x\r\n";
    EXPECT_EQ(readTextFile(path), expected);
    EXPECT_EQ(ini.value("added", "k"), "line1  line2=x");
    EXPECT_EQ(ini.value("added", "line2"), "");
}

TEST(IniFile, MissingFileIsCreatedOnWrite)
{
    TempFolder dir;
    IniFile ini(dir / "Config.ini");
    ASSERT_TRUE(ini.setValue("softSet", "save", utf8ToAnsi("/录制")));
    // A new file is created with CRLF line ends, and the value is stored in the bytes passed in.
    EXPECT_EQ(readTextFile(dir / "Config.ini"), "[softSet]\r\nsave=/\xC2\xBC\xD6\xC6\r\n");
    // Missing parent folders are not created, so the write fails.
    EXPECT_FALSE(IniFile(dir / "no/such/folder.ini").setValue("a", "b", "c"));
}

} // namespace
