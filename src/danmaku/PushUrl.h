#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qingtong::danmaku {

struct DanmakuSettings;

// The value of `key` in a query ("a=1&b=2"; a leading "...?" is skipped), percent-decoded;
// "" when the key is missing.
std::string queryValue(const std::string& query, const std::string& key);

// The template with each "{name}" replaced by its value, percent-encoded; an unknown name
// becomes "".
std::string expandQuery(const std::string& queryTemplate,
                        const std::vector<std::pair<std::string, std::string>>& values);

// The parameters whose values the signature covers, in the order the service joins them.
const std::vector<std::string>& signedParameters();
// "live_id=1,aid=6383,...": the signed parameters as the query has them, comma-joined.
std::string signatureInput(const std::string& query);
// The MD5 (hex) of that text: what the service's signing function takes (X-MS-STUB).
std::string signatureStub(const std::string& query);

// A random 19-digit user_unique_id as the web client makes them.
std::string randomUserUniqueId();

// Everything one connection attempt needs.
struct PushRequest {
    std::string url;                                           // wss://host[:port]/path?query
    std::vector<std::pair<std::string, std::string>> headers;  // User-Agent, Origin, Cookie
    bool signed_ = false;                                      // a signature is in the query
    std::string userUniqueId;
};

// The address and headers for a room. `cookie` holds the cookies the web pages gave (ttwid);
// the settings' own cookies are added. A pasted signature is used when it was made for this
// room; otherwise the query has none (the service may then refuse the connection).
PushRequest buildPushRequest(const DanmakuSettings& settings, const std::string& roomId, const std::string& cookie,
                             std::int64_t nowMs);

} // namespace qingtong::danmaku
