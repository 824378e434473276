#include "service/Queries.h"

#include "httpclient/HttpClient.h"
#include "platform/textRoutines.h"
#include "service/ServiceConfig.h"
#include "service/ServiceExchange.h"
#include "service/UserAgents.h"

namespace qingtong {

namespace {

// Bytes that end an address standing in a text: blanks, controls and anything not ASCII
// (which includes both bytes of the ideographic space).
bool endsAddress(unsigned char c)
{
    return c <= 0x20 || c >= 0x7F;
}

void takeRoomOwner(ResolvedLine& result, RoomInfo room)
{
    result.user = std::move(room.owner);
    result.userRead = room.ownerRead;
    result.failure = std::move(room.failure);
}

void takeLookup(ResolvedLine& result, UserLookup lookup)
{
    result.user = std::move(lookup.user);
    result.userRead = !lookup.failure.failed();
    result.failure = std::move(lookup.failure);
}

// Asks the short link where it leads, without following it, and resolves the user key or
// room id between the mark and the next "?" of the redirect target.
void resolveShortLink(const Text& address, ResolvedLine& result)
{
    Text target;
    ServiceAnswer answer;
    {
        const auto limits = serviceExchangeLimits();
        HttpClient http;
        applyQueryTimeouts(http);
        http.allowRedirects(false);
        http.open("GET", address);
        http.setUserAgent(useragent::kBrowser);
        http.send();
        target = http.redirectLocation();
        if (target.empty())
            answer = takeAnswer(http);
        else
            answer.httpStatus = http.statusCode();
    }
    if (containsText(target, "share/user")) {
        takeLookup(result, queryUserInfo(textBetweenMarks(target, "share/user/", "?")));
        return;
    }
    if (containsText(target, "webcast/reflow")) {
        takeRoomOwner(result, queryRoomInfo(textBetweenMarks(target, "webcast/reflow/", "?")));
        return;
    }

    QueryFailure& failure = result.failure;
    if (answer.transport.failed()) {
        failure = answer.transport;
    } else if (!target.empty()) {
        failure.kind = FailureKind::UnexpectedValue;
        failure.httpStatus = answer.httpStatus;
        failure.detail = "redirect target";
        failure.value = target;
    } else if (answer.httpStatus < 300 || answer.httpStatus > 399) {
        failure = unusableStatus(answer);
    } else {
        failure = fieldMissing(answer, "Location");
    }
    reportFailure(failure, ServiceQuery::ShortLink, address);
}

} // namespace

Text shortLinkAddress(const Text& line, const Text& shortLinkHost)
{
    const std::size_t hostPos = shortLinkHost.empty() ? Text::npos : findText(line, shortLinkHost);
    if (hostPos == Text::npos)
        return line;
    // The address may only start inside the unbroken stretch of URL bytes that holds the host.
    // Walked by characters, so a trail byte of a double-byte character never counts as ASCII.
    std::size_t stretchStart = 0;
    for (std::size_t pos = 0; pos < hostPos;) {
        const std::size_t len = charLengthAt(line, pos);
        pos += len;
        if (len > 1 || endsAddress(static_cast<unsigned char>(line[pos - 1])))
            stretchStart = pos;
    }
    std::size_t begin = Text::npos;
    const Text before = asciiLower(line.substr(stretchStart, hostPos - stretchStart));
    for (const char* scheme : {"http://", "https://"}) {
        const std::size_t at = before.rfind(scheme);
        if (at != Text::npos && (begin == Text::npos || at > begin))
            begin = at;
    }
    if (begin == Text::npos)
        return line;
    begin += stretchStart;
    std::size_t end = hostPos + shortLinkHost.size();
    while (end < line.size() && !endsAddress(static_cast<unsigned char>(line[end])))
        ++end;
    return line.substr(begin, end - begin);
}

ResolvedLine resolveLine(const Text& line)
{
    ResolvedLine result;
    result.line = trimBlanks(line);
    const Text& trimmed = result.line;
    const ServiceConfig config = serviceConfig();

    if (!config.shortLinkHost.empty() && containsText(trimmed, config.shortLinkHost)) {
        resolveShortLink(shortLinkAddress(trimmed, config.shortLinkHost), result);
    } else if (!config.webDomain.empty() && containsText(trimmed, config.webDomain + "/user")) {
        Text key = textRightOfLast(trimmed, "user/");
        if (containsText(key, "?"))
            key = textLeftOf(key, "?");
        takeLookup(result, queryUserInfo(key));
    } else {
        takeLookup(result, translateShareCode(trimmed));
    }
    return result;
}

bool resolveLine(Text& line, UserInfo& info)
{
    ResolvedLine result = resolveLine(line);
    line = std::move(result.line);
    if (result.userRead)
        info = std::move(result.user);
    return !result.failure.failed();
}

} // namespace qingtong
