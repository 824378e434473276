/*
 * Runs the HTTP exchanges of the service queries and turns each outcome into a ServiceAnswer and,
 * when that answer cannot be used, a QueryFailure. A query sends inside serviceExchangeLimits,
 * either through askService or through its own client or web request followed by takeAnswer. It
 * then parses with parseAnswer and picks its failure with whyRefused, fieldMissing or
 * unusableStatus, and reportFailure stamps that failure and logs it. The time-outs are
 * process-wide under their own mutex and are read afresh for every exchange.
 */
#include "service/ServiceExchange.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "httpclient/HttpClient.h"
#include "json/JsonDocument.h"
#include "platform/codePage.h"
#include "platform/log.h"
#include "platform/net/CancelScope.h"
#include "platform/net/HttpRequest.h"
#include "service/ServiceConfig.h"
#include "webrequest/WebRequestObject.h"

namespace qingtong {

namespace {

std::mutex g_timeoutsMutex;
QueryTimeouts g_timeouts;

std::string bodyExcerpt(const Bytes& body)
{
    return log::excerpt(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// What the transport knows of an exchange that did not complete; None when it did.
QueryFailure transportFailure(const net::HttpRequest* request)
{
    QueryFailure failure;
    if (request == nullptr) {
        // open() refused the address: nothing went on the wire.
        failure.kind = FailureKind::NoAnswer;
        failure.detail = "the address could not be used";
        return failure;
    }
    const net::NetError error = request->lastError();
    if (error == net::NetError::None)
        return failure;
    if (request->responded())
        failure.httpStatus = request->statusCode();
    // Cancellation is checked before the error kind, so a cancelled exchange reads as Cancelled
    // whatever timeout or connection error the cancelling caused, and it carries no error text.
    if (net::cancelRequested()) {
        failure.kind = FailureKind::Cancelled;
        return failure;
    }
    failure.detail = request->lastErrorText();
    switch (error) {
    case net::NetError::Timeout:
        failure.kind = FailureKind::Timeout;
        break;
    case net::NetError::TooLarge:
        failure.kind = FailureKind::TooLarge;
        break;
    case net::NetError::CannotConnect:
        failure.kind = FailureKind::CannotConnect;
        break;
    default:
        // Any other error is CutOff once a status had arrived and NoAnswer before that.
        failure.kind = request->responded() ? FailureKind::CutOff : FailureKind::NoAnswer;
        break;
    }
    return failure;
}

} // namespace

void setQueryTimeouts(const QueryTimeouts& timeouts)
{
    std::lock_guard lock(g_timeoutsMutex);
    g_timeouts = timeouts;
}

QueryTimeouts queryTimeouts()
{
    std::lock_guard lock(g_timeoutsMutex);
    return g_timeouts;
}

void applyQueryTimeouts(HttpClient& http)
{
    const QueryTimeouts t = queryTimeouts();
    // With nothing set, the client is not touched and keeps its own defaults; otherwise each unset
    // value goes as none. For example, only connectMs = 2000 gives setTimeouts(none, 2000, none,
    // none).
    if (t.resolveMs <= 0 && t.connectMs <= 0 && t.sendMs <= 0 && t.receiveMs <= 0)
        return;
    auto given = [](int ms) { return ms > 0 ? std::optional<int>(ms) : std::nullopt; };
    http.setTimeouts(given(t.resolveMs), given(t.connectMs), given(t.sendMs), given(t.receiveMs));
}

net::ExchangeLimitScope serviceExchangeLimits()
{
    // Reads the configuration on each call, so a later setServiceConfig changes the deadline of
    // every exchange started after it.
    return net::ExchangeLimitScope(serviceConfig().queryTimeout, kMaxAnswerBytes);
}

bool parseAnswer(JsonDocument& doc, const ServiceAnswer& answer)
{
    return doc.parseUtf8(answer.body.data(), answer.body.size());
}

ServiceAnswer takeAnswer(HttpClient& http)
{
    ServiceAnswer answer;
    answer.body = http.takeResponseBytes();
    answer.httpStatus = http.statusCode();
    answer.transport = transportFailure(http.requestHandle().get());
    return answer;
}

ServiceAnswer askService(const Text& method, const Text& url, const char* userAgent, const Text& body)
{
    // Held until the answer has been taken, so both the send and the reading of the response fall
    // within the limits.
    const auto limits = serviceExchangeLimits();
    HttpClient http;
    applyQueryTimeouts(http);
    http.open(method, url);
    http.setUserAgent(userAgent);
    http.send(body);
    return takeAnswer(http);
}

ServiceAnswer takeAnswer(const WebRequestObject& request, Bytes body)
{
    ServiceAnswer answer;
    answer.body = std::move(body);
    answer.httpStatus = request.status();
    answer.transport = transportFailure(request.requestHandle().get());
    return answer;
}

QueryFailure whyRefused(const ServiceAnswer& answer, const JsonDocument& doc, bool parsed)
{
    if (answer.transport.failed())
        return answer.transport;
    // A transport failure passes through unchanged, and a status outside 200 to 299 comes next, so
    // a 404 whose body happens to be JSON is reported by its status, not its contents.
    if (answer.httpStatus < 200 || answer.httpStatus > 299)
        return unusableStatus(answer);
    QueryFailure failure;
    failure.httpStatus = answer.httpStatus;
    if (answer.body.empty()) {
        failure.kind = FailureKind::EmptyAnswer;
    } else if (!parsed) {
        failure.kind = FailureKind::NotJson;
        failure.excerpt = bodyExcerpt(answer.body);
    } else if (!doc.exists("status_code")) {
        failure = fieldMissing(answer, "status_code");
    } else {
        failure.kind = FailureKind::ServiceStatus;
        // Here "status_code" exists and is not "0", so its own text becomes the detail.
        failure.detail = doc.getText("status_code");
        failure.excerpt = bodyExcerpt(answer.body);
    }
    return failure;
}

QueryFailure fieldMissing(const ServiceAnswer& answer, const Text& path)
{
    QueryFailure failure;
    failure.kind = FailureKind::FieldMissing;
    failure.httpStatus = answer.httpStatus;
    failure.detail = path;
    failure.excerpt = bodyExcerpt(answer.body);
    return failure;
}

QueryFailure unusableStatus(const ServiceAnswer& answer)
{
    QueryFailure failure;
    failure.kind = FailureKind::HttpStatus;
    failure.httpStatus = answer.httpStatus;
    failure.excerpt = bodyExcerpt(answer.body);
    return failure;
}

bool takeUser(UserLookup lookup, UserInfo& info)
{
    // On failure, info keeps whatever it held; only a success overwrites it.
    if (lookup.failure.failed())
        return false;
    info = std::move(lookup.user);
    return true;
}

void reportFailure(QueryFailure& failure, ServiceQuery query, const Text& subject)
{
    // Queries call this on every outcome, success included, so an empty failure is stamped too
    // before logFailure receives it.
    failure.query = query;
    failure.subject = subject;
    logFailure(failure);
}

} // namespace qingtong
