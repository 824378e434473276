/*
 * Tests the comment-file layer. It covers escaping text for XML and the XML writer, which keeps a
 * parseable document on disk after every flush and even when its process is killed. It also covers
 * reading comments back from such files, the ASS subtitle writer and converter, and the recorder
 * that puts comment files beside each video and starts new ones on a split. Written files are
 * checked by parsing them again with expat through parseXml, which reduces a document to the
 * root's children so a test can look at their names, attributes and text. chatAt builds chat
 * events at chosen times, so tests can place comments at known offsets from an origin.
 */
#include <gtest/gtest.h>

#include <expat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "danmaku/DanmakuFile.h"
#include "danmaku/DanmakuRecorder.h"
#include "support/TempFolder.h"

namespace qingtong::danmaku {
namespace {

using test::readWholeFile;
using test::TempFolder;

// What a strict XML parser makes of a document: whether it is well-formed, and the
// elements below the root with their attributes and text.
struct Parsed {
    // True only when expat accepted the whole document; error is filled only when this is false.
    bool ok = false;
    std::string error;
    // One direct child of the root; deeper elements are not recorded, and their character data is
    // not added to any text.
    struct Element {
        std::string name;
        std::map<std::string, std::string> attributes;
        std::string text;
    };
    // Kept in document order.
    std::vector<Element> elements;
};

// Passes the whole string to expat in one call with the final flag set, so a document cut before
// its root closes fails instead of waiting for more input. depth counts open elements: the root is
// 1 and its children are 2.
Parsed parseXml(const std::string& xml)
{
    Parsed parsed;
    // Reaches the callbacks through the user-data pointer; the lambdas capture nothing, so they
    // convert to the plain function pointers expat takes.
    struct State {
        Parsed* parsed;
        int depth = 0;
    } state{&parsed};
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* s = static_cast<State*>(data);
            // Only children of the root are kept; expat passes attributes as a null-terminated
            // array of name, value pairs, hence the step of 2.
            if (++s->depth == 2) {
                Parsed::Element element{name, {}, {}};
                for (int i = 0; attributes[i]; i += 2)
                    element.attributes[attributes[i]] = attributes[i + 1];
                s->parsed->elements.push_back(element);
            }
        },
        [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int size) {
        auto* s = static_cast<State*>(data);
        // Text is appended only while directly inside a recorded child, so the root's own text
        // between children is dropped; back() is always the child opened at depth 2.
        if (s->depth == 2)
            s->parsed->elements.back().text.append(text, static_cast<std::size_t>(size));
    });
    parsed.ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    if (!parsed.ok)
        parsed.error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return parsed;
}

// Every event comes from user 77, and the message id is 9000 plus the millisecond part of the
// time: 1700000005000 gives 9000 and 2500 gives 9500.
DanmakuEvent chatAt(std::int64_t unixMs, const std::string& user, const std::string& text)
{
    DanmakuEvent e;
    e.kind = DanmakuEvent::Kind::Chat;
    e.unixMs = unixMs;
    e.userId = 77;
    e.msgId = 9000 + static_cast<std::uint64_t>(unixMs % 1000);
    e.userName = user;
    e.text = text;
    return e;
}

// Each case checks the exact escape, and the escaped text must also parse both as an attribute
// value and as element text. Control characters each become one blank: "\r\t" turns into two
// spaces. Malformed input and non-characters are replaced, while valid multi-byte text is kept as
// it is.
TEST(XmlEscape, MakesUntrustedTextSafeForXml)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"<d p=\"1\">&amp;'", "&lt;d p=&quot;1&quot;&gt;&amp;amp;&apos;"},
        {"line\nbreak\r\ttab\x01\x7F", "line break  tab  "},
        {"bad \xFF\xC3 utf8", "bad \xEF\xBF\xBD\xEF\xBF\xBD utf8"},
        {"\xED\xA0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
        {"non-character \xEF\xBF\xBE\xEF\xBF\xBF", "non-character   "},
        {"中文 😀", "中文 😀"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmlEscape(c.in), c.out) << c.in;
        // Using both positions shows that quotes, brackets and replaced bytes never break the
        // markup.
        EXPECT_TRUE(parseXml("<i a=\"" + xmlEscape(c.in) + "\">" + xmlEscape(c.in) + "</i>").ok) << c.in;
    }
}

// Writes one event of every kind against an origin of 1700000000000 ms and checks how each is laid
// out.
TEST(XmlDanmakuWriter, EveryElementKindWithTimesFromTheOrigin)
{
    TempFolder folder;
    XmlDanmakuWriter writer;
    const std::int64_t origin = 1'700'000'000'000;
    // After open, the document holds eight head elements before any event, as the expected name
    // list below shows.
    ASSERT_TRUE(writer.open(folder / "live.xml", origin, "7000"));
    // At origin + 5000 ms the p attribute begins with 5.000 seconds, and its later fields hold the
    // absolute time 1700000005000, user 77 and message 9000.
    writer.add(chatAt(origin + 5000, "甲<", "第一条 & \x01"));
    // Two seconds before the origin, the offset is clamped to 0.000 rather than written as a
    // negative value.
    writer.add(chatAt(origin - 2000, "早", "before the first frame"));
    DanmakuEvent gift;
    gift.kind = DanmakuEvent::Kind::Gift;
    gift.unixMs = origin + 6250;
    gift.userName = "乙";
    gift.giftName = "小心心";
    gift.count = 5;
    gift.diamonds = 1;
    writer.add(gift);
    DanmakuEvent stat;
    stat.kind = DanmakuEvent::Kind::Viewers;
    stat.unixMs = origin + 7000;
    stat.count = 1234;
    stat.total = 56789;
    writer.add(stat);
    // These kinds carry no data here but still each get an element named after the kind.
    for (const auto kind : {DanmakuEvent::Kind::Like, DanmakuEvent::Kind::Follow, DanmakuEvent::Kind::Member,
                            DanmakuEvent::Kind::End}) {
        DanmakuEvent e;
        e.kind = kind;
        e.unixMs = origin + 8000;
        writer.add(e);
    }
    ASSERT_TRUE(writer.flush());

    const Parsed parsed = parseXml(readWholeFile(folder / "live.xml"));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    std::vector<const Parsed::Element*> d, rest;
    for (const auto& element : parsed.elements)
        (element.name == "d" ? d : rest).push_back(&element);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]->attributes.at("p"), "5.000,1,25,16777215,1700000005000,0,77,9000");
    EXPECT_EQ(d[0]->attributes.at("user"), "甲<");
    // The control character comes back as a blank, and the escaped ampersand reads back as a plain
    // one.
    EXPECT_EQ(d[0]->text, "第一条 &  ");
    EXPECT_EQ(d[1]->attributes.at("p").substr(0, 6), "0.000,") << "nothing before 0";
    std::vector<std::string> names;
    for (const auto* element : rest)
        names.push_back(element->name);
    EXPECT_EQ(names, (std::vector<std::string>{"chatserver", "chatid", "mission", "maxlimit", "state", "real_name",
                                               "source", "recordinfo", "gift", "stat", "like", "follow", "member",
                                               "end"}));
    // Index 8 is just past the eight head elements, so it is the first event element, the gift,
    // with stat at 9.
    const auto* giftElement = rest[8];
    // Times are seconds from the origin with three decimals: 6250 ms gives 6.250.
    EXPECT_EQ(giftElement->attributes.at("ts"), "6.250");
    EXPECT_EQ(giftElement->attributes.at("giftname"), "小心心");
    EXPECT_EQ(giftElement->attributes.at("giftcount"), "5");
    EXPECT_EQ(rest[9]->attributes.at("viewers"), "1234");
    EXPECT_EQ(rest[9]->attributes.at("total_viewers"), "56789");
}

TEST(XmlDanmakuWriter, EveryCopyBetweenFlushesIsACompleteDocument)
{
    // A kill -9 leaves the file as it was after the last flush: each such state must parse and
    // hold exactly the comments flushed so far.
    TempFolder folder;
    XmlDanmakuWriter writer;
    ASSERT_TRUE(writer.open(folder / "cut.xml", 0, "1"));
    // Right after open, the file already parses with no comments in it.
    EXPECT_TRUE(parseXml(readWholeFile(folder / "cut.xml")).ok) << "the head alone";
    std::size_t written = 0;
    // Before flush n it adds n % 4 comments (1, 2, 3, 0, 1, ...), so some flushes add nothing and
    // must still leave a whole document.
    for (int flushes = 1; flushes <= 20; ++flushes) {
        for (int i = 0; i < flushes % 4; ++i, ++written)
            writer.add(chatAt(static_cast<std::int64_t>(written) * 100, "u", "comment " + std::to_string(written)));
        ASSERT_TRUE(writer.flush());
        const std::string copy = readWholeFile(folder / "cut.xml");
        const Parsed parsed = parseXml(copy);
        ASSERT_TRUE(parsed.ok) << "after flush " << flushes << ": " << parsed.error;
        std::size_t comments = 0;
        for (const auto& element : parsed.elements)
            comments += element.name == "d";
        EXPECT_EQ(comments, written) << "after flush " << flushes;
        // Each flush writes the closing tag again after the new comments, so the file must end
        // with it and a newline.
        EXPECT_EQ(copy.substr(copy.size() - 5), "</i>\n") << "no bytes of an older end are left behind";
    }
}

#ifndef _WIN32
// In each of five rounds a forked child writes one comment per pass, with i % 300 filler
// characters and a fixed two-character tail, and flushes every third pass. Comments therefore vary
// in length, and the kill lands at many places.
TEST(XmlDanmakuWriter, AProcessKilledWhileWritingLeavesADocumentThatParses)
{
    // A child writes and flushes comments as fast as it can and is killed with SIGKILL at a
    // different moment each round; what it leaves must parse, with every comment whole.
    TempFolder folder;
    for (int round = 0; round < 5; ++round) {
        const std::string path = folder / ("killed" + std::to_string(round) + ".xml");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves its loop; apart from the signal, only _exit after a failed open
        // ends it, and that skips gtest teardown in the forked copy.
        if (child == 0) {
            XmlDanmakuWriter writer;
            if (!writer.open(path, 0, "1"))
                ::_exit(1);
            for (std::int64_t i = 0;; ++i) {
                writer.add(chatAt(i, "用户", std::string(static_cast<std::size_t>(i % 300), 'x') + "弹幕"));
                if (i % 3 == 0)
                    writer.flush();
            }
        }
        // Killed once it is writing (its first comments are out), a little later each round.
        const auto writing = [&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) > 1000 && !ec;
        };
        // Waits at most 1000 × 5 ms = 5 s, then another 10, 47, 84, 121 or 158 ms in rounds 0 to
        // 4.
        for (int wait = 0; wait < 1000 && !writing(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 37 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child must have died by the signal, not by exiting after a failed open.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        const Parsed parsed = parseXml(readWholeFile(path));
        ASSERT_TRUE(parsed.ok) << "round " << round << ": " << parsed.error;
        std::size_t comments = 0;
        for (const auto& element : parsed.elements) {
            if (element.name == "d") {
                ++comments;
                // The tail is two Chinese characters, 6 bytes in UTF-8, so a comment kept with its
                // text cut short fails here.
                EXPECT_EQ(element.text.substr(element.text.size() - 6), "弹幕") << "round " << round;
            }
        }
        EXPECT_GT(comments, 0u) << "round " << round;
    }
}
#endif

// When the name is taken, open picks a free one by adding _2 before the extension, and it leaves
// the existing file untouched.
TEST(XmlDanmakuWriter, NeverOverwritesAnExistingFile)
{
    TempFolder folder;
    std::ofstream(folder / "taken.xml") << "keep me";
    XmlDanmakuWriter writer;
    ASSERT_TRUE(writer.open(folder / "taken.xml", 0, "1"));
    EXPECT_EQ(writer.path(), folder / "taken_2.xml");
    EXPECT_EQ(readWholeFile(folder / "taken.xml"), "keep me");
}

// With origin 1000, comments at 2500 and 4000 ms read back as 1.5 and 3 seconds.
TEST(ReadXmlComments, ReadsBackWhatWasWrittenAndToleratesAMissingEnd)
{
    TempFolder folder;
    XmlDanmakuWriter writer;
    ASSERT_TRUE(writer.open(folder / "r.xml", 1000, "1"));
    writer.add(chatAt(2500, "a", "one < two & \"three\""));
    writer.add(chatAt(4000, "b", "表情😀"));
    ASSERT_TRUE(writer.flush());
    std::string xml = readWholeFile(folder / "r.xml");
    std::vector<XmlComment> comments;
    ASSERT_TRUE(readXmlComments(xml, comments));
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_DOUBLE_EQ(comments[0].seconds, 1.5);
    EXPECT_EQ(comments[0].text, "one < two & \"three\"");
    EXPECT_EQ(comments[1].text, "表情😀");
    // Comments written by the writer carry the colour 0xFFFFFF.
    EXPECT_EQ(comments[1].color, 0xFFFFFFu);

    // Cut inside the second comment (a file from elsewhere, or a torn copy): the first is kept.
    xml.resize(xml.find("表情"));
    ASSERT_TRUE(readXmlComments(xml, comments));
    EXPECT_EQ(comments.size(), 1u);
    // A document with no d elements counts as failure.
    EXPECT_FALSE(readXmlComments("<html>no comments</html>", comments));
    // Other tools' layouts: a colour, numeric references, an element that only starts with d.
    ASSERT_TRUE(readXmlComments("<i><dx>no</dx><d p=\"3.5,1,25,16711680,0\">&#x4E2D;&#25991;&bogus;</d></i>", comments));
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].color, 0xFF0000u);
    EXPECT_EQ(comments[0].text, "中文&bogus;");
}

// Each line scrolls in from x 1920 and lasts 8 seconds, 1.00 to 9.00. With font size 50, the
// second row sits at y 54.
TEST(AssDanmakuWriter, ScrollingLinesInFreeRowsWithOverridesDefused)
{
    // assText swaps braces and backslashes for full-width forms, so text cannot open an override
    // block, and it turns newlines into blanks.
    EXPECT_EQ(AssDanmakuWriter::assText("{\\pos(0,0)}a\nb"), "｛＼pos(0,0)｝a b");
    TempFolder folder;
    AssOptions options;
    options.fontSize = 50;
    AssDanmakuWriter writer(options);
    ASSERT_TRUE(writer.open(folder / "a.ass"));
    writer.addComment(1.0, "first");
    // Only 0.1 s after the first comment, the top row is still taken.
    writer.addComment(1.1, "second at once");
    writer.addComment(30.0, "later");
    ASSERT_TRUE(writer.flush());
    const std::string ass = readWholeFile(folder / "a.ass");
    EXPECT_NE(ass.find("[Script Info]"), std::string::npos);
    EXPECT_NE(ass.find("Dialogue: 0,0:00:01.00,0:00:09.00,Danmaku,,0,0,0,,{\\move(1920,0,"), std::string::npos);
    EXPECT_NE(ass.find("Dialogue: 0,0:00:01.10,0:00:09.10,Danmaku,,0,0,0,,{\\move(1920,54,"), std::string::npos)
        << "the second comment takes the next row";
    EXPECT_NE(ass.find("Dialogue: 0,0:00:30.00,0:00:38.00,Danmaku,,0,0,0,,{\\move(1920,0,"), std::string::npos)
        << "the first row is free again";
}

// The input lists the later comment first and holds a gift element beside them; the output must
// still be sorted by time.
TEST(ConvertXmlToAss, WritesOneDialoguePerCommentInTimeOrder)
{
    TempFolder folder;
    std::ofstream(folder / "in.xml") << "<?xml version=\"1.0\"?><i><d p=\"12.5,1,25,65280,0\">late</d>"
                                        "<d p=\"2,1,25,16777215,0\">early</d><gift ts=\"1\"/></i>";
    std::string assPath = folder / "in.ass";
    std::string error;
    ASSERT_TRUE(convertXmlToAss(folder / "in.xml", assPath, error)) << error;
    const std::string ass = readWholeFile(assPath);
    const auto early = ass.find("0:00:02.00");
    const auto late = ass.find("0:00:12.50");
    ASSERT_NE(early, std::string::npos);
    ASSERT_NE(late, std::string::npos);
    EXPECT_LT(early, late);
    // 65280 is 0x00FF00, which reads the same in RGB and BGR order.
    EXPECT_NE(ass.find("\\c&H00FF00&}late"), std::string::npos) << "the colour as ASS writes it (BGR)";
    std::string missing = folder / "x.ass";
    // A missing input file makes the conversion fail.
    EXPECT_FALSE(convertXmlToAss(folder / "none.xml", missing, error));
}

// Each split closes the current files and starts new ones named after the next video, with that
// video's own origin. A chat at 3000 against 1000 gives 2.000 in room_1, and one at 12500 against
// 10000 gives 2.500 in room_2.
TEST(DanmakuRecorder, SplitStartsNewFilesBesideTheNewVideo)
{
    TempFolder folder;
    // The second argument turns on ASS output, as the .ass files checked below show.
    DanmakuRecorder recorder("7000", true);
    ASSERT_TRUE(recorder.open(folder / "room_1.flv", 1000));
    recorder.onEvents({chatAt(3000, "a", "in the first file")});
    ASSERT_TRUE(recorder.split(folder / "room_2.flv", 10000));
    recorder.onEvents({chatAt(12500, "b", "in the second file")});
    // A video during which nothing came gets no comment files.
    ASSERT_TRUE(recorder.split(folder / "room_3.flv", 20000));
    recorder.close();
    // comments() counts over all files: one per video here.
    EXPECT_EQ(recorder.comments(), 2u);
    EXPECT_FALSE(std::filesystem::exists(std::string(folder / "room_3.xml")));
    EXPECT_FALSE(std::filesystem::exists(std::string(folder / "room_3.ass")));

    for (const auto& [name, text, seconds] : {std::tuple{"room_1", "in the first file", "2.000"},
                                              std::tuple{"room_2", "in the second file", "2.500"}}) {
        const Parsed parsed = parseXml(readWholeFile(folder / (std::string(name) + ".xml")));
        ASSERT_TRUE(parsed.ok) << name;
        std::vector<std::string> texts;
        for (const auto& element : parsed.elements) {
            if (element.name == "d") {
                texts.push_back(element.text);
                EXPECT_EQ(element.attributes.at("p").substr(0, 5), seconds) << name;
            }
        }
        EXPECT_EQ(texts, std::vector<std::string>{text}) << name;
        EXPECT_NE(readWholeFile(folder / (std::string(name) + ".ass")).find(text), std::string::npos) << name;
    }
    // A dot in a folder name is not taken for an extension.
    EXPECT_EQ(DanmakuRecorder::besideVideo("/a.b/c", ".xml"), "/a.b/c.xml");
}

} // namespace
} // namespace qingtong::danmaku
