#include "codec/gbkCodec.h"

#include <gtest/gtest.h>

#include <string>

using namespace qingtong::codec;

namespace {

// Characters from each area of the code page, and runs that cross the trail byte 0x7F (which is
// never a trail byte): a table shifted by one code anywhere would still round-trip, these not.
TEST(GbkTable, CharactersFromEveryAreaOfTheCodePage)
{
    struct Case {
        const char* gbk;
        char16_t unicode;
    } cases[] = {
        {"\x80", u'\u20AC'},                                         // the euro sign, one byte
        {"\xA1\xA1", u'\u3000'}, {"\xA1\xA4", u'\u00B7'},            // symbols
        {"\xB0\xA1", u'\u554A'}, {"\xD6\xD0", u'\u4E2D'}, {"\xF7\xFE", u'\u9F44'},  // GB 2312 hanzi
        {"\x81\x40", u'\u4E02'}, {"\x81\x7E", u'\u4E8A'}, {"\x81\x80", u'\u4E90'}, {"\x81\xFE", u'\u4FA2'},
        {"\x82\x7E", u'\u500A'}, {"\x82\x80", u'\u500B'},            // one run across 0x7F
        {"\x82\x40", u'\u4FA4'}, {"\xAA\x40", u'\u72DC'}, {"\xFE\x4F", u'\uFA29'},  // the other hanzi
        {"\xA8\x40", u'\u02CA'}, {"\xA9\x96", u'\u3007'}, {"\xA6\xE0", u'\uFE35'},  // the other symbols
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gbkToUtf16(c.gbk), std::u16string(1, c.unicode)) << c.gbk;
        EXPECT_EQ(utf16ToGbk(std::u16string(1, c.unicode)), c.gbk) << c.gbk;
    }
}

// The user-defined pairs are no characters, on every system: Windows' own code page 936 maps
// them to private-use characters (A1 40 to U+E4C6, AA A1 to U+E000), glibc refuses them, and a
// list file must read the same on both.
TEST(GbkTable, UserDefinedPairsAreNoCharacters)
{
    const char* pairs[] = {
        "\xAA\xA1", "\xAF\xFE",  // user-defined area 1
        "\xF8\xA1", "\xFE\xFE",  // user-defined area 2
        "\xA1\x40", "\xA1\x5C", "\xA7\xA0",  // user-defined area 3 (its trail bytes below 0xA1)
    };
    for (const char* pair : pairs)
        EXPECT_EQ(gbkToUtf16(std::string("a") + pair + "b"), u"a\uFFFDb") << std::hex
            << (static_cast<unsigned char>(pair[0]) << 8 | static_cast<unsigned char>(pair[1]));
    // And what Windows reads there can not be written back to GBK.
    EXPECT_EQ(utf16ToGbk(u"\uE000\uE4C6\uE4C5"), "???");
}

} // namespace
