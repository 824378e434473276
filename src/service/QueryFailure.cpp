/*
 * Turns one QueryFailure into text for the log. namesOf gives each query its name and a label for
 * its subject. reason words the cause by failure kind, adding the transport's detail where one
 * exists. describe joins the query, the subject, the reason, the HTTP status and the answer
 * excerpt into one line. logFailure writes that line as a warning, except for no failure and
 * cancellation.
 */
#include "service/QueryFailure.h"

#include <fmt/format.h>

#include "platform/log.h"

namespace qingtong {

namespace {

struct QueryNames {
    const char* query;    // what the query is called
    const char* subject;  // what its subject is called
};

QueryNames namesOf(ServiceQuery query)
{
    switch (query) {
    case ServiceQuery::LiveStatus:
        return {"live status", "user"};
    case ServiceQuery::RoomInfo:
        return {"room information", "room"};
    case ServiceQuery::UserInfo:
        return {"user information", "sec_uid"};
    case ServiceQuery::ShareCode:
        return {"share-code translation", "code"};
    case ServiceQuery::ShortLink:
        // ShortLink falls to the return after the switch, so every path yields names.
        break;
    }
    return {"short link", "link"};
}

// The transport's own words after the kind, when it had any.
std::string withDetail(const char* what, const Text& detail)
{
    // With no detail only the kind is given, as in "time-out"; with detail "reset" the result is
    // "time-out: reset".
    return detail.empty() ? std::string(what) : fmt::format("{}: {}", what, log::text(detail));
}

} // namespace

const char* queryName(ServiceQuery query)
{
    return namesOf(query).query;
}

std::string QueryFailure::reason() const
{
    switch (kind) {
    case FailureKind::None:
        return "no failure";
    case FailureKind::Cancelled:
        return "cancelled";
    case FailureKind::CannotConnect:
        return withDetail("cannot connect", detail);
    case FailureKind::NoAnswer:
        return withDetail("no answer", detail);
    case FailureKind::Timeout:
        return withDetail("time-out", detail);
    case FailureKind::TooLarge:
        return withDetail("answer too large", detail);
    case FailureKind::CutOff:
        return withDetail("answer cut off", detail);
    case FailureKind::HttpStatus:
        // HttpStatus reads httpStatus, not detail, for its number.
        return fmt::format("HTTP status {}", httpStatus);
    case FailureKind::EmptyAnswer:
        return "empty answer";
    case FailureKind::NotJson:
        return "answer is not JSON";
    case FailureKind::ServiceStatus:
        return fmt::format("service status code {}", log::text(detail));
    case FailureKind::FieldMissing:
        return fmt::format("field {} missing", log::text(detail));
    case FailureKind::UnexpectedValue:
        return fmt::format("unexpected {}: {}", log::text(detail), log::text(value));
    case FailureKind::NoShareCode:
        break;
    }
    // NoShareCode falls to the return after the switch.
    return "no share code in the line";
}

std::string QueryFailure::describe() const
{
    // Without a share code the subject is the whole line, which may be long.
    const char* about = kind == FailureKind::NoShareCode ? "line" : namesOf(query).subject;
    // An example line is "live status query for user 42 failed: time-out". The subject is cut to
    // 200 characters.
    std::string line = fmt::format("{} query for {} {} failed: {}", queryName(query), about,
                                   log::excerpt(log::text(subject), 200), reason());
    // The status is added only when the reason does not already name it: a ServiceStatus failure
    // under HTTP 200 ends in " (HTTP 200)".
    if (httpStatus != 0 && kind != FailureKind::HttpStatus)
        line += fmt::format(" (HTTP {})", httpStatus);
    if (!excerpt.empty())
        line += "; answer: " + excerpt;
    return line;
}

void logFailure(const QueryFailure& failure)
{
    // Cancellation is the caller stopping the exchange, so it is not logged.
    if (failure.kind == FailureKind::None || failure.kind == FailureKind::Cancelled)
        return;
    log::warn("{}", failure.describe());
}

} // namespace qingtong
