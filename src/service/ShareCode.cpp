#include "service/Queries.h"

#include "json/JsonDocument.h"
#include "platform/codePage.h"
#include "platform/textRoutines.h"
#include "service/ServiceConfig.h"
#include "service/ServiceExchange.h"
#include "service/UserAgents.h"

namespace qingtong {

namespace {

constexpr std::size_t kShareCodeLength = 11;

bool isAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAlnumDashOrDot(unsigned char c) { return isAsciiAlnum(c) || c == '-' || c == '.'; }
bool isNothingKept(unsigned char) { return false; }

} // namespace

// The first run of 11 ASCII letters or digits, scanned character by character: both bytes
// of a double-byte character break a run, even when the second one equals a letter or digit.
Text findShareCode(const Text& text)
{
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = charLengthAt(text, pos);
        if (len == 1 && isAsciiAlnum(static_cast<unsigned char>(text[pos]))) {
            if (runLength == 0)
                runStart = pos;
            if (++runLength == kShareCodeLength)
                return text.substr(runStart, kShareCodeLength);
        } else {
            runLength = 0;
        }
        pos += len;
    }
    return {};
}

Text urlEncode(const Text& text, bool keepUnreserved, bool viaUtf8)
{
    if (text.empty())
        return {};
    const Text bytes = viaUtf8 ? ansiToUtf8(text) : text;
    return percentEncode(bytes, keepUnreserved ? isAlnumDashOrDot : isNothingKept);
}

UserLookup translateShareCode(const Text& line)
{
    UserLookup result;
    const Text code = findShareCode(line);
    const Text encoded = urlEncode(code, true, true);
    if (encoded.empty()) {
        result.failure.kind = FailureKind::NoShareCode;
        reportFailure(result.failure, ServiceQuery::ShareCode, line);
        return result;
    }

    const ServiceAnswer answer = askService(
        "GET", "https://" + serviceConfig().appApiHost + "/aweme/v2/platform/share/command/trans/?command=" + encoded,
        useragent::kShareApp);
    JsonDocument doc;
    doc.create();
    const bool parsed = parseAnswer(doc, answer);

    const Text schema = doc.getText("schema");
    if (doc.getText("status_code") != "0") {
        result.failure = whyRefused(answer, doc, parsed);
    } else if (containsText(schema, "sec_uid")) {
        // Everything after the last "sec_uid=": further parameters stay attached and reach
        // the user query as parameters of its own address.
        return queryUserInfo(textRightOfLast(schema, "sec_uid="));
    } else if (schema.empty()) {
        result.failure = fieldMissing(answer, "schema");
    } else {
        // The code of something other than a user or a room (a video, say) leads nowhere here.
        result.failure.kind = FailureKind::UnexpectedValue;
        result.failure.httpStatus = answer.httpStatus;
        result.failure.detail = "schema";
        result.failure.value = schema;
    }
    reportFailure(result.failure, ServiceQuery::ShareCode, code);
    return result;
}

bool translateShareCode(const Text& line, UserInfo& info)
{
    return takeUser(translateShareCode(line), info);
}

} // namespace qingtong
