#pragma once

#include <cstddef>

#include "platform/Text.h"
#include "platform/net/ExchangeLimits.h"
#include "service/Queries.h"
#include "service/QueryFailure.h"

namespace qingtong {

class HttpClient;
class JsonDocument;
class WebRequestObject;

// Time-outs of the exchanges the service queries make. Unset values leave the HTTP
// client's and the web request's own defaults (10 s resolve, 15 s connect, 120 s send,
// 300 s receive; 15 s for the web request). Process-wide; tests shorten them so a silent
// service can not hold a test for minutes.
struct QueryTimeouts {
    int resolveMs = 0;       // 0: the default
    int connectMs = 0;
    int sendMs = 0;
    int receiveMs = 0;
    int webRequestSeconds = 0;
};
void setQueryTimeouts(const QueryTimeouts& timeouts);
QueryTimeouts queryTimeouts();

// Gives a query's HttpClient the time-outs above (nothing when none is set).
void applyQueryTimeouts(HttpClient& http);

// The service's answers are a few kilobytes of JSON; one beyond this is refused unread.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// The bounds of one exchange with the service, for the thread's exchanges while it lives:
// the configured whole-exchange deadline (serviceConfig().queryTimeout) and kMaxAnswerBytes.
// Every query holds one around its exchange, so a service that hangs or trickles costs
// that query at most the deadline, and a huge answer costs nothing but its refusal.
net::ExchangeLimitScope serviceExchangeLimits();

// One answer of the service as a query reads it.
struct ServiceAnswer {
    Bytes body;             // as it arrived (UTF-8); empty when the exchange failed
    int httpStatus = 0;     // 0 when no answer arrived
    QueryFailure transport; // set when the exchange did not complete
};

// Parses the answer's body (UTF-8) into the document, straight from the bytes.
bool parseAnswer(JsonDocument& doc, const ServiceAnswer& answer);

// The answer of an HttpClient after its send().
ServiceAnswer takeAnswer(HttpClient& http);
// One exchange of a query over an HttpClient: `method` to `url` with the user agent and body
// given, within serviceExchangeLimits() and the query time-outs; its answer.
ServiceAnswer askService(const Text& method, const Text& url, const char* userAgent, const Text& body = {});
// The answer of a WebRequest call that ran on `request` and gave `body`.
ServiceAnswer takeAnswer(const WebRequestObject& request, Bytes body);

// Why an answer whose "status_code" is not "0" can not be used: the first that applies of a
// failed exchange, an HTTP status other than 2xx, an empty body, a body that is not JSON,
// a missing status code, and the status code itself.
QueryFailure whyRefused(const ServiceAnswer& answer, const JsonDocument& doc, bool parsed);
// An answer that is otherwise good but lacks the field at `path`.
QueryFailure fieldMissing(const ServiceAnswer& answer, const Text& path);
// An answer with an HTTP status the query can not use.
QueryFailure unusableStatus(const ServiceAnswer& answer);

// The flag form of a user lookup: true, and the user in `info`, when it succeeded.
bool takeUser(UserLookup lookup, UserInfo& info);

// Completes a failure with the query and its subject and writes it to the log.
void reportFailure(QueryFailure& failure, ServiceQuery query, const Text& subject);

} // namespace qingtong
