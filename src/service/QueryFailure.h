#pragma once

#include <string>

#include "platform/Text.h"

namespace qingtong {

// The exchanges with the service.
enum class ServiceQuery {
    LiveStatus,   // webcast API: is the user live, and in which room
    RoomInfo,     // webcast API: a room's stream address and owner
    UserInfo,     // web API: a user's profile
    ShareCode,    // app API: a share code's app link
    ShortLink,    // short-link host: where a short link leads
};

// Why a query gave no usable answer. The first group is the network's, the second the
// answer's, so a log reader can tell "the service is unreachable" from "it said no".
enum class FailureKind {
    None,
    Cancelled,        // the caller stopped the exchange (monitoring stopped); no fault
    CannotConnect,    // nobody accepted the connection (refused, unreachable)
    NoAnswer,         // the connection broke before an answer, or the request could not be made
    Timeout,          // the service went silent
    CutOff,           // the answer broke off before its end
    TooLarge,         // the answer is larger than any the service gives; refused unread
    HttpStatus,       // an HTTP status the query can not use
    EmptyAnswer,      // an answer without a body
    NotJson,          // a body that is not a JSON document
    ServiceStatus,    // the service's own status code is not "0"
    FieldMissing,     // a field the query needs is not in the answer
    UnexpectedValue,  // a field holds something the query can not use
    NoShareCode,      // the line holds no share code, so nothing was asked
};

// What went wrong in one query, with what is known about the answer. Kept next to what the
// query found, so a caller can show the same cell texts as ever and still say why.
struct QueryFailure {
    FailureKind kind = FailureKind::None;
    ServiceQuery query = ServiceQuery::LiveStatus;
    Text subject;          // whom it was about: user id, room id, sec_uid, code or address (GBK)
    int httpStatus = 0;    // status of the answer; 0 when none arrived
    Text detail;           // ServiceStatus: the code; FieldMissing, UnexpectedValue: the field;
                           // network kinds: the transport's own words, when it had any
    Text value;            // UnexpectedValue: what the field held (GBK)
    std::string excerpt;   // the start of an unexpected answer, as log::excerpt gives it

    bool failed() const { return kind != FailureKind::None; }
    // "HTTP status 502", "time-out", "service status code 8", ...
    std::string reason() const;
    // One log line: the query, its subject, the reason, the HTTP status and the excerpt.
    std::string describe() const;
};

// What the query is called in the log ("live status", "room information", ...).
const char* queryName(ServiceQuery query);

// Writes the failure to the log as a warning; nothing for None and Cancelled.
void logFailure(const QueryFailure& failure);

} // namespace qingtong
