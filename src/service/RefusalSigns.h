#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "service/QueryFailure.h"

namespace qingtong {

// The ways the service says "you are asking too much" instead of answering.
enum class RefusalSign {
    None,         // an answer, or a failure that says nothing about the pace
    HttpStatus,   // 403, 429, 444 and the like
    ServiceCode,  // the service's own status code for it, or its words for it
    WebPage,      // a web page (a captcha or verification page) where JSON belongs
    EmptyRun,     // a run of empty answers about users known to exist
};

// What counts as a refusal. The defaults are what the service and the proxies in front of
// it are seen to answer when an address asks too often.
struct RefusalRules {
    std::vector<int> httpStatuses{403, 429, 444, 616};
    std::vector<Text> serviceCodes{"616"};
    // Words of an answer (its excerpt, ASCII case ignored) that mean the same.
    std::vector<std::string> words{"too frequent", "too many requests", "rate limit", "captcha", "verify",
                                   "\xe9\xa2\x91\xe7\xb9\x81",           // 频繁 (UTF-8, as answers are)
                                   "\xe9\xaa\x8c\xe8\xaf\x81\xe7\xa0\x81"};  // 验证码
    int emptyRun = 5;  // empty answers in a row about known users that make a refusal
};

// The sign one failed query shows by itself; None for the empty answers that only a run of
// them makes a refusal (see RefusalWatch).
RefusalSign refusalSign(const QueryFailure& failure, const RefusalRules& rules = {});
// An answer that is empty where the service, asked about a user that exists, always says
// something: no body, or a clear status without the user in it.
bool isEmptyAnswer(const QueryFailure& failure);
// "HTTP status 444", "a web page instead of JSON", ... for the log.
std::string refusalText(RefusalSign sign, const QueryFailure& failure);

// Watches the answers of one service host for refusals, counting runs of empty answers
// about users known to exist (users the service has answered about before). Queries change
// nothing in the service's own behaviour: the caller tells this of each query's end and
// slows down when it says so. Thread-safe.
class RefusalWatch {
public:
    explicit RefusalWatch(RefusalRules rules = {});
    // A query's end (a clear answer has no failure). `knownUser`: the subject exists for sure.
    RefusalSign observe(const QueryFailure& failure, bool knownUser);

private:
    std::mutex m_mutex;
    RefusalRules m_rules;
    int m_emptyRun = 0;
};

} // namespace qingtong
