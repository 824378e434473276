/*
 * Builds the address and headers for one connection to a room's push service. expandQuery fills
 * the settings' query template with the room, user id, versions and the current time,
 * percent-encoding each value. A pasted signature is appended only when it was made for this room.
 * queryValue and percentDecode read values back out of such a query, and signatureInput joins the
 * signed parameters' values in a fixed order for signatureStub to hash. randomUserUniqueId keeps
 * one engine shared by all callers behind a mutex, so connection attempts on different threads may
 * call it.
 */
#include "danmaku/PushUrl.h"

#include <mutex>
#include <random>

#include "danmaku/DanmakuSettings.h"
#include "danmaku/Digest.h"
#include "platform/httpText.h"

namespace qingtong::danmaku {
namespace {

// Gives 0 to 15 for a hex digit in either case, and -1 for anything else so that the caller can
// reject a malformed escape.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes each "%XY" escape into one byte and copies every other character as it is, so "a%2Fb"
// gives "a/b" while "50%" and "%G1" stay unchanged; "+" is not turned into a space.
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            // Skips the two hex digits just used; the loop's ++i then steps past the second one.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Keeps what a query value may hold as it is ("/" and ":" as well, as the web client does).
bool keepInQueryValue(unsigned char byte)
{
    return isUrlUnreserved(byte) || byte == '/' || byte == ':';
}

} // namespace

// Scans the "&"-separated items after the first "?" (or from the start when there is none) and
// returns the first item whose name equals key exactly, with case counting. For example,
// "x?a=1&b=%3A" with key "b" gives ":". An item "b" with no "=" also matches, because substr(0,
// npos) is the whole item, and it gives "".
std::string queryValue(const std::string& query, const std::string& key)
{
    std::size_t start = query.find('?');
    start = start == std::string::npos ? 0 : start + 1;
    // The "<=" lets an empty query, or an empty last item after a trailing "&", be examined once;
    // start then passes size() and the loop ends.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (item.substr(0, eq) == key)
            return eq == std::string::npos ? std::string() : percentDecode(item.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

// Copies the template text between placeholders and replaces each "{name}" with the first value
// whose key matches; a name with no value adds nothing. For example, "room={room_id}&x={nope}"
// with room_id "123" gives "room=123&x=".
std::string expandQuery(const std::string& queryTemplate,
                        const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string out;
    std::size_t i = 0;
    while (i < queryTemplate.size()) {
        const std::size_t open = queryTemplate.find('{', i);
        const std::size_t close = open == std::string::npos ? open : queryTemplate.find('}', open);
        // Covers both cases: no "{" left at all, and a "{" with no "}" after it. Either way the
        // rest of the template from i is copied literally.
        if (close == std::string::npos) {
            out.append(queryTemplate, i);
            break;
        }
        out.append(queryTemplate, i, open - i);
        const std::string name = queryTemplate.substr(open + 1, close - open - 1);
        for (const auto& [key, value] : values) {
            if (key == name) {
                // Only values are encoded. The template's own "&", "=" and other text pass through
                // untouched.
                out += percentEncode(value, keepInQueryValue);
                break;
            }
        }
        i = close + 1;
    }
    return out;
}

// Built once as a function-local static; this order is the order in which signatureInput joins the
// values.
const std::vector<std::string>& signedParameters()
{
    static const std::vector<std::string> names = {
        "live_id",  "aid",            "version_code",   "webcast_sdk_version", "room_id",
        "sub_room_id", "sub_channel_id", "did_rule",    "user_unique_id",      "device_platform",
        "device_type", "ac",             "identity"};
    return names;
}

// Every signed name appears as "name=value" with the value decoded from the query; a parameter the
// query lacks still appears as "name=", so the text keeps the same fields in the same order.
std::string signatureInput(const std::string& query)
{
    std::string out;
    for (const std::string& name : signedParameters()) {
        if (!out.empty())
            out.push_back(',');
        out += name + "=" + queryValue(query, name);
    }
    return out;
}

std::string signatureStub(const std::string& query)
{
    return hexText(md5(signatureInput(query)));
}

// Draws a 19-digit decimal uniformly from a fixed range. The engine is seeded once from
// random_device and shared by every caller, so the lock covers each draw.
std::string randomUserUniqueId()
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> pick(7300000000000000000ULL, 7999999999999999999ULL);
    const std::lock_guard lock(mutex);
    return std::to_string(pick(engine));
}

PushRequest buildPushRequest(const DanmakuSettings& settings, const std::string& roomId, const std::string& cookie,
                             std::int64_t nowMs)
{
    PushRequest request;
    // The pasted user_unique_id is used only together with its signature: user_unique_id is one of
    // the signed parameters, so any other id would not match what was signed.
    const bool pastedForRoom =
        !settings.signature.empty() && (settings.signatureRoomId.empty() || settings.signatureRoomId == roomId);
    request.userUniqueId =
        pastedForRoom && !settings.userUniqueId.empty() ? settings.userUniqueId : randomUserUniqueId();
    // Drops a leading "Mozilla/" so that browser_version gets the rest of the user agent, e.g.
    // "Mozilla/5.0 (X11; ...)" becomes "5.0 (X11; ...)".
    std::string browserVersion = settings.userAgent;
    if (browserVersion.rfind("Mozilla/", 0) == 0)
        browserVersion.erase(0, 8);
    // One millisecond time fills the cursor and every time field of internal_ext, so all of them
    // agree.
    const std::string now = std::to_string(nowMs);
    const std::string query = expandQuery(
        settings.query, {{"room_id", roomId},
                         {"user_unique_id", request.userUniqueId},
                         {"browser_version", browserVersion},
                         {"version_code", settings.versionCode},
                         {"sdk_version", settings.sdkVersion},
                         {"cursor", "t-" + now + "_r-1_d-1_u-1_h-1"},
                         {"internal_ext", "internal_src:dim|wss_push_room_id:" + roomId + "|wss_push_did:" +
                                              request.userUniqueId + "|first_req_ms:" + now + "|fetch_time:" + now +
                                              "|seq:1|wss_info:0-" + now + "-0-0"}});
    request.url = "wss://" + settings.host + settings.path + "?" + query;
    if (pastedForRoom) {
        // Appended after expansion, with only unreserved characters kept, and it marks the request
        // as signed.
        request.url += "&signature=" + percentEncode(settings.signature, isUrlUnreserved);
        request.signed_ = true;
    }
    request.headers.emplace_back("User-Agent", settings.userAgent);
    request.headers.emplace_back("Origin", "https://live.douyin.com");
    // The cookies passed in come first and the settings' own cookies follow after "; ". No Cookie
    // header is sent when both are empty.
    std::string cookies = cookie;
    if (!settings.cookie.empty())
        cookies += (cookies.empty() ? "" : "; ") + settings.cookie;
    if (!cookies.empty())
        request.headers.emplace_back("Cookie", cookies);
    return request;
}

} // namespace qingtong::danmaku
