/*
 * Checks the JSON writer: appendJsonString must turn any bytes into one quoted JSON string, and
 * JsonOut's chained calls must place commas and colons between members and elements.
 */
#include <gtest/gtest.h>

#include "json/JsonOut.h"

namespace qingtong {
namespace {

// Whatever a remote text holds, the result is one valid JSON string on one line.
TEST(JsonOutTest, TextsBecomeValidJsonStrings)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
        {std::string("nul\0esc\x1b del\x7f", 13), R"("nul\u0000esc\u001b del\u007f")"},
        {"青桐", "\"青桐\""},
        {"sep\xe2\x80\xa8para\xe2\x80\xa9", R"("sep\u2028para\u2029")"},
        {"bad\xff\xfe" "end", "\"bad\xef\xbf\xbd\xef\xbf\xbd" "end\""},
        {"cut\xe9\x9d", "\"cut\xef\xbf\xbd\""},
        {"</script>", R"("</script>")"},
    };
    for (const Case& c : cases) {
        std::string out;
        appendJsonString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonOutTest, CommasAndNesting)
{
    JsonOut out;
    out.beginObject()
        .key("a").value(1)
        .key("b").beginArray().value(true).null().value(1.5).beginObject().endObject().endArray()
        .key("c").raw("[1,2]")
        .key("d").value(std::uint64_t{18446744073709551615ull})
        .endObject();
    // 1.5 is written with three decimals, and the largest uint64 keeps all its digits.
    EXPECT_EQ(out.str(), R"({"a":1,"b":[true,null,1.500,{}],"c":[1,2],"d":18446744073709551615})");
}

} // namespace
} // namespace qingtong
