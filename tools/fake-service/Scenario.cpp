/*
 * Reads scenario text line by line into calls on the FakeService and a Scenario record.
 * applyScenario splits each line into words, skips blank and comment lines, and passes the words
 * to applyLine. applyLine either sets up the fake at once (users, links, codes, failures, delay,
 * blocking) or adds to the Scenario (streams, comment plans, the live schedule, paste lines). A
 * bad line is recorded with its number and reading goes on, so the lines before and after it have
 * still taken effect on the fake. readFlvFile loads a whole FLV file and works out its byte rate.
 */
#include "Scenario.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qingtong::tools {

namespace {

// Reads an FLV file whole and works out the pace it plays at: its size over the timestamp
// of its last tag (found through the size field that ends the file).
bool readFlvFile(const std::string& path, std::string& body, std::size_t& bytesPerSecond, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "can not be read";
        return false;
    }
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto byte = [&body](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(body[i])); };
    // 13 is the 9-byte header plus the 4-byte size before the first tag, and 15 is one empty tag:
    // an 11-byte tag header plus its 4-byte size field.
    if (body.size() < 13 + 15 || body.compare(0, 3, "FLV") != 0) {
        why = "is not an FLV file";
        return false;
    }
    const std::size_t end = body.size();
    // The last four bytes, big-endian, hold the size of the last tag (its header and data).
    const std::uint32_t lastSize = byte(end - 4) << 24 | byte(end - 3) << 16 | byte(end - 2) << 8 | byte(end - 1);
    std::uint32_t lastMs = 0;
    // The size must cover at least a tag header and place the tag after the file's first 13 bytes;
    // otherwise lastMs stays 0 and the file is refused below.
    if (lastSize >= 11 && lastSize + 4 <= end - 13) {
        const std::size_t tag = end - 4 - lastSize;
        // The timestamp is 24 bits at bytes 4 to 6 of the tag, with byte 7 as its top 8 bits.
        lastMs = byte(tag + 4) << 16 | byte(tag + 5) << 8 | byte(tag + 6) | byte(tag + 7) << 24;
    }
    if (lastMs < 1000) {
        why = "has no media time to pace it by (its last tag's timestamp is below one second)";
        return false;
    }
    // Example: 2,000,000 bytes whose last tag is at 10000 ms give 200,000 bytes per second.
    bytesPerSecond = static_cast<std::size_t>(static_cast<double>(body.size()) * 1000.0 / lastMs);
    return true;
}

using Endpoint = test::FakeService::Endpoint;
using Failure = test::FakeService::Failure;

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        // A quoted word runs to the next quote, or to the line's end if none closes it; a quoted
        // "-" stays "-".
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const std::size_t end = line.find_first_of(" \t", i);
            word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            // Only an unquoted "-" becomes the empty word.
            if (word == "-")
                word.clear();
            i = end == std::string::npos ? line.size() : end;
        }
        out.push_back(word);
    }
    return out;
}

bool endpointOf(const std::string& name, Endpoint& endpoint)
{
    static const std::pair<const char*, Endpoint> names[] = {
        {"live", Endpoint::LiveStatus}, {"room", Endpoint::RoomInfo},       {"user", Endpoint::UserInfo},
        {"sharecode", Endpoint::ShareCode}, {"shortlink", Endpoint::ShortLink}, {"any", Endpoint::Any},
    };
    for (const auto& [n, e] : names)
        if (name == n) {
            endpoint = e;
            return true;
        }
    return false;
}

bool failureOf(const std::string& name, Failure& failure)
{
    static const std::pair<const char*, Failure> names[] = {
        {"none", Failure::None},   {"status", Failure::StatusCode}, {"notjson", Failure::NotJson},
        {"html", Failure::HtmlError}, {"empty", Failure::Empty},    {"slow", Failure::Slow},
        {"reset", Failure::Reset}, {"truncated", Failure::Truncated}, {"trickle", Failure::Trickle},
        {"huge", Failure::Huge},
    };
    for (const auto& [n, f] : names)
        if (name == n) {
            failure = f;
            return true;
        }
    return false;
}

bool isNumber(const std::string& s)
{
    // At most nine digits, so std::stoi on an accepted string fits in an int.
    return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Applies one line; "" when understood, else what is wrong with it.
std::string applyLine(const std::vector<std::string>& w, test::FakeService& fake, Scenario& scenario)
{
    // applyScenario passes only non-empty word lists.
    const std::string& kind = w[0];
    if (kind == "user") {
        if (w.size() < 6)
            return "user needs SECUID UID NICKNAME UNIQUEID SHORTID";
        test::FakeService::User user{w[1], w[2], w[3], w[4], w[5], false, ""};
        if (w.size() >= 7) {
            // "live" needs exactly a ROOMID after it; "offline" takes one optionally.
            if (w[6] == "live" && w.size() == 8) {
                user.live = true;
                user.roomId = w[7];
            } else if (w[6] == "offline" && w.size() <= 8) {
                user.roomId = w.size() == 8 ? w[7] : "";
            } else {
                return "after SHORTID: live ROOMID, or offline [ROOMID]";
            }
        }
        fake.addUser(user);
        scenario.pasteLines.push_back(fake.webLinkUrl(user.secUid));
        return {};
    }
    if (kind == "shortlink" || kind == "sharecode") {
        if (w.size() < 4)
            return kind + " needs CODE and a target";
        const std::string& code = w[1];
        const std::string& what = w[2];
        if (kind == "shortlink" && what == "user" && w.size() == 4)
            fake.addUserShortLink(code, w[3]);
        else if (kind == "shortlink" && what == "room" && w.size() == 4)
            fake.addRoomShortLink(code, w[3]);
        else if (kind == "shortlink" && what == "location" && w.size() == 4)
            fake.addShortLink(code, w[3]);
        else if (kind == "sharecode" && what == "user" && w.size() == 4)
            fake.addUserShareCode(code, w[3]);
        else if (kind == "sharecode" && what == "room" && w.size() == 5)
            fake.addRoomShareCode(code, w[3], w[4]);
        else if (kind == "sharecode" && what == "schema" && w.size() == 4)
            fake.addShareCode(code, w[3]);
        else
            return "unknown target of " + kind;
        // The paste line is the short link's URL, or the share code between "##" marks.
        scenario.pasteLines.push_back(kind == "shortlink" ? fake.shortLinkUrl(code) : "##" + code + "##");
        return {};
    }
    if (kind == "stream") {
        if (w.size() == 4 && w[2] == "file") {
            StreamRequest stream;
            stream.roomId = w[1];
            std::string why;
            if (!readFlvFile(w[3], stream.body, stream.bytesPerSecond, why))
                return "stream file " + w[3] + ": " + why;
            scenario.flvStreams.push_back(stream);
            return {};
        }
        // Passes three words with a URL, or "flv" with three to five words. "stream R URL extra"
        // fails: four words, and the third is not "flv".
        if (w.size() < 3 || (w[2] != "flv" && w.size() != 3) || w.size() > 5)
            return "stream needs ROOMID and URL (or flv [SECONDS [END]], or file PATH)";
        if (w[2] != "flv") {
            fake.setStreamUrl(w[1], w[2]);
            return {};
        }
        StreamRequest stream;
        stream.roomId = w[1];
        if (w.size() >= 4) {
            // Up to six digits, so std::stoi cannot overflow.
            if (w[3].empty() || w[3].size() > 6 || w[3].find_first_not_of("0123456789") != std::string::npos)
                return "stream SECONDS must be a whole number";
            stream.seconds = std::stoi(w[3]);
        }
        if (w.size() == 5) {
            if (w[4] != "ends" && w[4] != "cut" && w[4] != "stall" && w[4] != "404")
                return "stream END must be ends, cut, stall or 404";
            stream.end = w[4];
        }
        scenario.flvStreams.push_back(stream);
        return {};
    }
    if (kind == "comments" || kind == "comment") {
        if (w.size() < 3)
            return kind + " needs ROOMID and " + (kind == "comment" ? "SECONDS TEXT" : "EVERY_MS (or refused)");
        CommentPlan* plan = nullptr;
        // "comment" and "comments" lines of one room add to the same plan, so a room may have
        // listed comments and periodic ones together.
        for (CommentPlan& p : scenario.comments)
            if (p.roomId == w[1])
                plan = &p;
        if (!plan) {
            scenario.comments.push_back({});
            plan = &scenario.comments.back();
            plan->roomId = w[1];
        }
        if (kind == "comment") {
            char* end = nullptr;
            const double seconds = std::strtod(w[2].c_str(), &end);
            // strtod must use the whole word: "2.5" passes, while "2.5s" and "" do not.
            if (w.size() != 4 || end == w[2].c_str() || *end != '\0' || seconds < 0 || seconds > 86400)
                return "comment needs ROOMID SECONDS TEXT";
            // Rounded to the nearest millisecond: 2.5 s gives 2500.
            plan->listed.emplace_back(static_cast<int>(seconds * 1000 + 0.5), w[3]);
            return {};
        }
        if (w[2] == "refused" && w.size() == 3) {
            plan->refused = true;
            return {};
        }
        // isNumber is checked first, so std::stoi never sees text that is not digits.
        if (!isNumber(w[2]) || std::stoi(w[2]) < 50 || w.size() > 4)
            return "comments needs ROOMID EVERY_MS (at least 50) [TEXT], or ROOMID refused";
        // A later "comments" line for the same room replaces the interval, and its text if given.
        plan->everyMs = std::stoi(w[2]);
        if (w.size() == 4)
            plan->text = w[3];
        return {};
    }
    if (kind == "fail") {
        Endpoint endpoint;
        Failure failure;
        if (w.size() < 3 || w.size() > 4 || !endpointOf(w[1], endpoint) || !failureOf(w[2], failure))
            return "fail needs ENDPOINT FAILURE [COUNT]";
        if (w.size() == 4 && !isNumber(w[3]))
            return "COUNT must be a number";
        // Without COUNT, -1 is passed to the fake.
        fake.setFailure(endpoint, failure, w.size() == 4 ? std::stoi(w[3]) : -1);
        return {};
    }
    if (kind == "delay") {
        if (w.size() != 2 || !isNumber(w[1]))
            return "delay needs MILLISECONDS";
        fake.setSlowDelay(std::chrono::milliseconds(std::stoi(w[1])));
        return {};
    }
    if (kind == "at") {
        // A ROOMID may follow only "live".
        if (w.size() < 4 || w.size() > 5 || !isNumber(w[1]) || (w[2] != "live" && w[2] != "offline")
            || (w[2] == "offline" && w.size() == 5))
            return "at needs SECONDS live UID [ROOMID], or SECONDS offline UID";
        scenario.schedule.push_back({std::stoi(w[1]), w[3], w[2] == "live", w.size() == 5 ? w[4] : ""});
        return {};
    }
    if (kind == "block") {
        // WINDOW may not be "0".
        if (w.size() != 4 || !isNumber(w[1]) || !isNumber(w[2]) || !isNumber(w[3]) || w[2] == "0")
            return "block needs MAX WINDOW SECONDS (whole numbers, WINDOW above 0)";
        fake.setBlockingRule(std::stoi(w[1]), std::chrono::seconds(std::stoi(w[2])), std::chrono::seconds(std::stoi(w[3])));
        return {};
    }
    return "unknown word " + kind;
}

} // namespace

Scenario applyScenario(const std::string& text, test::FakeService& fake)
{
    Scenario scenario;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops the carriage return of lines with Windows line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> w = words(line);
        // A line whose first word is empty (a lone "-" or "") is skipped like a comment line.
        if (w.empty() || w[0].empty() || w[0][0] == '#')
            continue;
        const std::string error = applyLine(w, fake, scenario);
        if (!error.empty())
            scenario.errors.push_back("line " + std::to_string(number) + ": " + error);
    }
    return scenario;
}

} // namespace qingtong::tools
