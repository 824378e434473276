/*
 * Checks that file-name templates parse, render and always give a path that stays inside the
 * download folder. FileNameTemplate::parse turns template text into pieces, or refuses it with an
 * error and no pieces. render then fills those pieces from FileNameFields, given in the order
 * nickname, account, userId, room, title, start time and part. pathProblems is the judge in the
 * hostile-input test: it lists every reason a rendered path would be unsafe.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/Recording.h"
#include "platform/codePage.h"
#include "platform/gbkText.h"
#include "platform/localTime.h"
#include "post/FileName.h"
#include "support/Gbk.h"

namespace qingtong {
namespace {

using post::FileNameFields;
using post::FileNameTemplate;
using test::gbk;

const std::time_t kStart = 1767225600 + 3 * 3600 + 4 * 60 + 5;  // 2026-01-01 03:04:05 UTC

// Everything that makes a rendered path unsafe, one complaint per problem.
std::vector<std::string> pathProblems(const Text& path)
{
    std::vector<std::string> problems;
    if (path.empty())
        return {"empty"};
    // Each slash-separated level is one folder name, and the last one is the file name.
    const std::vector<Text> levels = splitText(path, "/");
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const Text& level = levels[i];
        const bool last = i + 1 == levels.size();
        const std::string shown = ansiToUtf8(level);
        // An empty level comes from a doubled, leading or trailing slash.
        if (level.empty())
            problems.push_back("empty level");
        else if (level.front() == '.')
            problems.push_back("hidden or dot level: " + shown);
        if (!level.empty() && !last && (level.back() == '.' || level.back() == ' '))
            problems.push_back("folder ends in dot or space: " + shown);
        // Steps by whole characters, so a trail byte of a double-byte character is never tested as
        // if it were a single forbidden byte.
        for (std::size_t p = 0; p < level.size(); p += charLengthAt(level, p)) {
            const unsigned char c = static_cast<unsigned char>(level[p]);
            if (charLengthAt(level, p) == 1 && (c < 0x20 || c == 0x7F || Text("\\:*?\"<>|").find(level[p]) != Text::npos))
                problems.push_back("forbidden character in " + shown);
        }
        if (post::isReservedDeviceName(level))
            problems.push_back("device name: " + shown);
        // The file name gets kFileNameTail fewer bytes than a folder, and length is counted in
        // UTF-8 bytes rather than in the stored code page.
        const std::size_t limit = last ? post::kMaxNameBytes - post::kFileNameTail : post::kMaxNameBytes;
        if (ansiToUtf8(level).size() > limit)
            problems.push_back("too long (" + std::to_string(ansiToUtf8(level).size()) + "): " + shown.substr(0, 20));
    }
    // And the plain question: does it stay inside the folder?
    const std::filesystem::path root("/downloads");
    // Normalising the path joined onto a fixed root resolves any dot-dot climbing, so a result
    // that starts with .. or is empty has left the folder.
    const std::filesystem::path joined = (root / ansiToUtf8(path)).lexically_normal();
    const auto rel = joined.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        problems.push_back("leaves the folder: " + joined.string());
    return problems;
}

// The default template must render recordingNickname, an underscore, then recordingStamp for every
// nickname, even an empty, overlong or forbidden-character one.
TEST(FileName, DefaultTemplateGivesTheNamesRecordingsHaveAlways)
{
    FileNameTemplate t;
    std::string error;
    ASSERT_TRUE(t.parse(post::kDefaultFileNameTemplate, error)) << error;
    const std::vector<Text> nicknames = {
        "plain", gbk("主播小明"), gbk("带 空格 的　名字"), "a/b\\c:d*e?f\"g<h>i|j", ".hidden", "..", "tab\there\x01",
        gbk("表情😀"), std::string(200, 'x'), "",
    };
    for (const Text& nickname : nicknames) {
        FileNameFields fields;
        fields.nickname = nickname;
        fields.start = kStart;
        EXPECT_EQ(t.render(fields), recordingNickname(nickname) + "_" + recordingStamp(kStart))
            << ansiToUtf8(nickname);
    }
}

TEST(FileName, HostileFieldsNeverLeaveTheFolder)
{
    const std::vector<Text> hostile = {
        "..", "../../etc/passwd", "/etc/passwd", "C:\\Windows\\System32", "\\\\server\\share", "CON", "nul.txt",
        "Com1", "lpt9.log", ".", ". .", "x. .", " ", "a\r\nb", "\x7F\x1B[31m", std::string(1000, 'y'),
        gbk(std::string(300, 'z') + "名"), "trail.", "\x81", gbk("中") + "\x81", "{nickname}", "%Y",
    };
    const std::vector<Text> templates = {
        "{nickname}/{title}/{account}_{userId}_{room}_{start:%Y-%m-%d %H.%M.%S}_{part}",
        "{title}", "{nickname}{title}{account}{userId}{room}", "{room}/{userId}/{account}/{nickname}",
        post::kDefaultFileNameTemplate,
    };
    for (const Text& templateText : templates) {
        FileNameTemplate t;
        std::string error;
        ASSERT_TRUE(t.parse(templateText, error)) << templateText << ": " << error;
        for (const Text& value : hostile) {
            // Every text field gets the same hostile value, so each template is tried with that
            // value in every position.
            FileNameFields fields{value, value, value, value, value, kStart, 7};
            const Text path = t.render(fields);
            EXPECT_EQ(pathProblems(path), std::vector<std::string>{})
                << templateText << " with " << ansiToUtf8(value) << " gave " << ansiToUtf8(path);
        }
    }
}

TEST(FileName, TemplatesRender)
{
    // Expected parts are cut from the local-time stamp of yyyyMMddHHmmss digits, so the cases hold
    // in any time zone.
    const Text stamp = formatLocalTime(kStart, "yyyyMMdd", "HHmmss", true);
    const Text year = stamp.substr(0, 4), month = stamp.substr(4, 2), day = stamp.substr(6, 2);
    const Text hour = stamp.substr(8, 2), minute = stamp.substr(10, 2), second = stamp.substr(12, 2);
    // Per the cases below: the title loses its colon and question mark, and a bare {start} gives
    // the stamp down to the minute. Doubled braces give one brace, and %% stays as is outside a
    // field but gives % inside a start format. CON is accepted when it is only the start of a
    // level.
    FileNameFields fields{gbk("小明"), "xm01", "12345", "777", gbk("今晚: 唱歌?"), kStart, 3};
    const struct {
        Text templateText;
        Text expected;
    } cases[] = {
        {"{nickname}/{start:%Y-%m}/{nickname}_{part}", gbk("小明/") + year + "-" + month + gbk("/小明_3")},
        {"{userId}-{room}-{account}", "12345-777-xm01"},
        {"{title}", gbk("今晚 唱歌")},
        {"{start:%y%m%d_%H%M%S}", year.substr(2) + month + day + "_" + hour + minute + second},
        {"{start}", stamp.substr(0, 12)},
        {"100%% {{live}} {start:%%}", "100%% {live} %"},
        {gbk("录像/{nickname}"), gbk("录像/小明")},
        {"CON{nickname}", gbk("CON小明")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(post::renderFileName(c.templateText, fields, error), c.expected) << c.templateText << ": " << error;
    }
}

TEST(FileName, LongFieldsShareTheRoomTheLongestGivingWayFirst)
{
    FileNameTemplate t;
    std::string error;
    ASSERT_TRUE(t.parse("{nickname}-{title}-{userId}", error)) << error;
    FileNameFields fields;
    fields.nickname = std::string(400, 'n');
    fields.title = std::string(100, 't');
    fields.userId = "42";
    // With 400 n, 100 t and 42, only the nickname is shortened, and the whole name fills exactly
    // the room a file name has.
    const Text name = t.render(fields);
    EXPECT_EQ(name.size(), post::kMaxNameBytes - post::kFileNameTail);
    EXPECT_NE(name.find(std::string(100, 't') + "-42"), Text::npos) << name;  // the shorter ones stay whole
    // Two long ones are cut to the same length.
    fields.title = std::string(400, 't');
    const Text both = t.render(fields);
    EXPECT_EQ(std::count(both.begin(), both.end(), 'n'), std::count(both.begin(), both.end(), 't'));
    // A double-byte character is never cut in half.
    fields.nickname = gbk(std::string(100, 'x') + "名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名名");
    fields.title.clear();
    // A round trip through UTF-8 gives the same bytes back only if no double-byte character was
    // split.
    EXPECT_EQ(utf8ToAnsi(ansiToUtf8(t.render(fields))), t.render(fields));
}

TEST(FileName, TemplatesThatCouldMisnameAreRefused)
{
    const Text tooLong = std::string(300, 'a') + "{nickname}";
    const std::vector<Text> bad = {
        "", "/{nickname}", "/abs/{nickname}", "C:/{nickname}", "C:{nickname}", "a\\{nickname}", "..\\{nickname}",
        "{nickname}//x", "{nickname}/", "../{nickname}", "./{nickname}", "a/../{nickname}", "CON/{nickname}",
        "nul.txt", "{unknown}", "{nickname", "a}b", "{start:%c}", "{start:%Y/%m}", "{start:}", "{start:%}",
        "{part:3}", "{nickname:x}", "x*{nickname}", "x?{nickname}", "a\tb{nickname}", tooLong, "{Nickname}",
    };
    for (const Text& templateText : bad) {
        FileNameTemplate t;
        std::string error;
        EXPECT_FALSE(t.parse(templateText, error)) << templateText;
        EXPECT_FALSE(error.empty()) << templateText;
        // A refused template keeps no pieces, so a failed parse can not leave half a template to
        // render.
        EXPECT_TRUE(t.pieces().empty()) << templateText;
    }
}

} // namespace
} // namespace qingtong
