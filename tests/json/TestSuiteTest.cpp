/*
 * Runs every file of the json-test-suite parsing folder through JsonDocument::parseUtf8 in mode 1
 * and writes each result back out. A y_ file must parse, and compare() walks the tree beside
 * nlohmann::json's reading of the same text; the written UTF-8 is then parsed again and compared
 * once more. Accepted n_ files are collected and counted, so any change in leniency shows as a
 * different count. Files with other prefixes are only parsed and written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/JsonDocument.h"

using namespace qingtong;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    // Binary mode keeps every byte, including CR and invalid UTF-8, as the parser must see it.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Strings compare with the two deliberate differences of this parser taken out: an escaped
// line feed reads as CR LF, and an escaped NUL is dropped.
std::u16string normalised(std::u16string text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR right before an LF is skipped, so a CR LF b becomes a LF b and matches the
        // reference's plain LF.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (text[i] != 0)
            out.push_back(text[i]);
    }
    return out;
}

std::u16string wideOf(const std::string& utf8)
{
    JsonDocument doc;
    // dump() turns the UTF-8 value back into a quoted JSON string, so the widening goes through
    // the same decoder and unescaping as the document; an escaped LF therefore comes back as CR
    // LF, which normalised() removes.
    doc.parseUtf8(nlohmann::json(utf8).dump()); // let our own decoder widen it
    return doc.getTextW(u"");
}

// Compares our tree with the reference reading of the same text; returns the first difference.
std::string compare(const JsonNode& ours, const nlohmann::json& theirs, const std::string& where)
{
    int type = ours.typeOf("");
    switch (theirs.type()) {
    case nlohmann::json::value_t::null:
        return type == JsonNull ? "" : where + ": expected null";
    case nlohmann::json::value_t::boolean:
        return type == JsonBoolean && ours.getBool("") == theirs.get<bool>() ? "" : where + ": boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
        if (type != JsonReal && type != JsonInteger)
            return where + ": expected a number";
        double expected = theirs.get<double>();
        double actual = ours.getReal("");
        // Integers under 9e18 compare exactly as int64, avoiding double rounding; larger values,
        // where getInt64 saturates and get<std::int64_t> may not hold them, fall through to the
        // double comparison.
        if (type == JsonInteger && std::fabs(expected) < 9e18)
            return ours.getInt64("") == theirs.get<std::int64_t>() ? "" : where + ": integer";
        // Overflowing reals such as 1e400 pass when both sides are infinite, whatever the signs.
        return actual == expected || (std::isinf(expected) && std::isinf(actual)) ? "" : where + ": real";
    }
    case nlohmann::json::value_t::string:
        if (type != JsonString)
            return where + ": expected a string";
        return normalised(ours.getTextW(u"")) == normalised(wideOf(theirs.get<std::string>())) ? ""
                                                                                          : where + ": string";
    case nlohmann::json::value_t::array: {
        if (type != JsonArray || ours.countOf("") != static_cast<int>(theirs.size()))
            return where + ": array";
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            // The path gets "[]" without the index, so a difference names the depth, not the
            // element.
            std::string diff = compare(ours.elementAt("", static_cast<int>(i)), theirs[i], where + "[]");
            if (!diff.empty())
                return diff;
        }
        return "";
    }
    case nlohmann::json::value_t::object: {
        if (type != JsonObject || ours.countOf("") != static_cast<int>(theirs.size()))
            return where + ": object";
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            JsonNode member = ours.getMemberW(u"", wideOf(it.key()));
            if (!member.isValid())
                member = ours.getMemberW(u"", normalised(wideOf(it.key())));
            if (!member.isValid())
                return where + ": member " + it.key();
            std::string diff = compare(member, it.value(), where + "." + it.key());
            if (!diff.empty())
                return diff;
        }
        return "";
    }
    default:
        return where + ": unexpected";
    }
}

TEST(JsonTestSuite, EveryFileParsesSafelyAndValidOnesReadBack)
{
    fs::path folder = fs::path(QINGTONG_TEST_DATA) / "json-test-suite" / "test_parsing";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // Sorting gives a fixed file order, so the accepted list prints the same on every run.
    std::sort(files.begin(), files.end());
    int valid = 0;
    std::vector<std::string> acceptedInvalid;
    for (const fs::path& file : files) {
        std::string name = file.filename().string();
        std::string text = readFile(file);
        JsonDocument doc;
        int error = 0;
        int position = 0;
        bool ok = doc.parseUtf8(text, 1, error, position);
        // Written even after a failed parse, so writing the left-over root is exercised for every
        // file.
        std::string written = doc.toTextUtf8();
        if (name.rfind("y_", 0) == 0) {
            ++valid;
            EXPECT_TRUE(ok) << name << " error " << error << " at " << position;
            if (!ok)
                continue;
            nlohmann::json reference = nlohmann::json::parse(text);
            EXPECT_EQ(compare(doc, reference, "$"), "") << name;
            // What we write reads back to the same values.
            JsonDocument again;
            EXPECT_TRUE(again.parseUtf8(written)) << name;
            EXPECT_EQ(compare(again, reference, "$"), "") << name << " written as " << written;
        } else if (name.rfind("n_", 0) == 0 && ok) {
            acceptedInvalid.push_back(name);
        }
    }
    // 95 y_ files are expected in the folder, so a missing or added file fails here.
    EXPECT_EQ(valid, 95);
    // The lenient forms (empty array slots, loose number tokens, unquoted and single-quoted
    // names and strings, unknown escapes kept, raw control characters) accept exactly these;
    // a change here means the parser got stricter or looser.
    EXPECT_EQ(acceptedInvalid.size(), 60u);
    std::string list;
    for (const std::string& name : acceptedInvalid)
        list += " " + name;
    std::cout << "n_ files accepted by the lenient parser: " << acceptedInvalid.size() << "\n" << list << "\n";
}

} // namespace
