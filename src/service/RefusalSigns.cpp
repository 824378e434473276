/*
 * Decides whether failed queries show the service refusing because of the pace of asking.
 * refusalSign judges one failure by its kind, using listed HTTP statuses and service codes, an
 * HTML start, and refusal words in the answer excerpt. RefusalWatch adds the only sign that needs
 * history: it counts consecutive empty answers about known users under a mutex. refusalText words
 * each sign for the log.
 */
#include "service/RefusalSigns.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/gbkText.h"
#include "platform/log.h"

namespace qingtong {

namespace {

// Byte by byte: excerpts are UTF-8, which the GBK-aware routines would misread.
std::string lowered(std::string text)
{
    for (char& c : text)
        c = asciiLowerChar(c);
    return text;
}

bool hasWord(const std::string& excerpt, const std::vector<std::string>& words)
{
    const std::string lower = lowered(excerpt);
    // Both the excerpt and each word are lowered, then matched as substrings, so "Rate Limit
    // Exceeded" matches "rate limit".
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return lower.find(lowered(word)) != std::string::npos; });
}

// The start of an HTML document: a proxy's block page or the service's captcha page.
bool looksLikeWebPage(const std::string& excerpt)
{
    // Leading whitespace is skipped; an empty or all-blank excerpt is not a page.
    const std::size_t start = excerpt.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || excerpt[start] != '<')
        return false;
    // Only the first 64 characters from the '<' onward are examined.
    const std::string head = lowered(excerpt.substr(start, 64));
    return head.starts_with("<!doctype") || head.starts_with("<html") || head.starts_with("<head")
           || head.starts_with("<body") || head.starts_with("<meta") || head.starts_with("<script")
           || head.starts_with("<title") || head.starts_with("<!--");
}

} // namespace

RefusalSign refusalSign(const QueryFailure& failure, const RefusalRules& rules)
{
    switch (failure.kind) {
    case FailureKind::HttpStatus: {
        const auto& codes = rules.httpStatuses;
        // A listed status is a sign by itself. An unlisted one, such as 500, counts only when the
        // body is HTML and holds a refusal word, so a plain error page is not taken as a refusal.
        if (std::find(codes.begin(), codes.end(), failure.httpStatus) != codes.end())
            return RefusalSign::HttpStatus;
        return looksLikeWebPage(failure.excerpt) && hasWord(failure.excerpt, rules.words) ? RefusalSign::WebPage
                                                                                        : RefusalSign::None;
    }
    case FailureKind::ServiceStatus: {
        const auto& codes = rules.serviceCodes;
        // The code is trimmed first, so " 616" matches "616"; a refusal word in the excerpt is
        // enough even with another code.
        if (std::find(codes.begin(), codes.end(), trimBlanks(failure.detail)) != codes.end()
            || hasWord(failure.excerpt, rules.words))
            return RefusalSign::ServiceCode;
        return RefusalSign::None;
    }
    case FailureKind::NotJson:
        // Here either an HTML start or a refusal word suffices, unlike the stricter test for HTTP
        // statuses.
        return looksLikeWebPage(failure.excerpt) || hasWord(failure.excerpt, rules.words) ? RefusalSign::WebPage
                                                                                          : RefusalSign::None;
    default:
        // Network failures, missing fields and the remaining kinds say nothing about the pace.
        return RefusalSign::None;
    }
}

bool isEmptyAnswer(const QueryFailure& failure)
{
    if (failure.kind == FailureKind::EmptyAnswer)
        return true;
    // A clear status without the user in it: the service's answer about an unknown user id.
    return failure.kind == FailureKind::FieldMissing && failure.query == ServiceQuery::LiveStatus
           && failure.detail.starts_with("data");
}

std::string refusalText(RefusalSign sign, const QueryFailure& failure)
{
    switch (sign) {
    case RefusalSign::None:
        break;
    case RefusalSign::HttpStatus:
        return fmt::format("HTTP status {}", failure.httpStatus);
    case RefusalSign::ServiceCode:
        return fmt::format("service status code {}", log::text(failure.detail));
    case RefusalSign::WebPage:
        return "a web page instead of JSON (a verification page?)";
    case RefusalSign::EmptyRun:
        return "empty answers about users that exist";
    }
    return "no refusal";
}

RefusalWatch::RefusalWatch(RefusalRules rules) : m_rules(std::move(rules)) {}

RefusalSign RefusalWatch::observe(const QueryFailure& failure, bool knownUser)
{
    std::lock_guard lock(m_mutex);
    // A sign from one failure is returned at once and leaves the empty-answer run as it was.
    const RefusalSign sign = refusalSign(failure, m_rules);
    if (sign != RefusalSign::None)
        return sign;
    if (!failure.failed()) {
        // A clear answer breaks the run of empty answers.
        m_emptyRun = 0;
        return RefusalSign::None;
    }
    if (!knownUser || !isEmptyAnswer(failure))
        return RefusalSign::None;  // a network failure or a user that may be gone: no evidence either way
    // The threshold is at least one even if the rule holds zero or less. With the default 5, the
    // fifth empty answer in a row gives EmptyRun.
    if (++m_emptyRun < std::max(1, m_rules.emptyRun))
        return RefusalSign::None;
    // The count restarts after a report, so another full run is needed for the next EmptyRun.
    m_emptyRun = 0;
    return RefusalSign::EmptyRun;
}

} // namespace qingtong
