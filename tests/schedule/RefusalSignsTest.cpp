/*
 * Tests how a failed service query is judged as a sign that the service is refusing us.
 * refusalSign() looks at one QueryFailure alone, through its kind, HTTP status, service code and
 * the start of the body. RefusalWatch keeps state between calls so that empty answers about users
 * known to exist count only in a run, and refusalText() turns a sign into words.
 */
#include "service/RefusalSigns.h"

#include <gtest/gtest.h>

using namespace qingtong;

namespace {

// Status 200 is the default because the faults here that lie in the body arrive with an ordinary
// 200.
QueryFailure failure(FailureKind kind, int status = 200, Text detail = {}, std::string excerpt = {})
{
    QueryFailure f;
    f.kind = kind;
    f.httpStatus = status;
    f.detail = std::move(detail);
    f.excerpt = std::move(excerpt);
    return f;
}

TEST(RefusalSignsTest, OneAnswerBySign)
{
    struct Case {
        QueryFailure failure;
        RefusalSign sign;
    };
    // From these cases: statuses 444, 429 and 403 count on their own, while 502 and 404 do not; a
    // 503 counts only through its captcha page. Service codes 8 and 616 count whatever the
    // message, 10011 does not. A body that was not JSON counts only when, after leading blanks, it
    // opens an HTML document in either case. Network failures never count.
    const Case cases[] = {
        {failure(FailureKind::None), RefusalSign::None},
        {failure(FailureKind::HttpStatus, 444), RefusalSign::HttpStatus},
        {failure(FailureKind::HttpStatus, 429), RefusalSign::HttpStatus},
        {failure(FailureKind::HttpStatus, 403), RefusalSign::HttpStatus},
        {failure(FailureKind::HttpStatus, 502), RefusalSign::None},
        {failure(FailureKind::HttpStatus, 404, {}, "<html><body>Not Found</body></html>"), RefusalSign::None},
        {failure(FailureKind::HttpStatus, 503, {}, "<!DOCTYPE html><title>Captcha</title>"), RefusalSign::WebPage},
        {failure(FailureKind::ServiceStatus, 200, "616"), RefusalSign::ServiceCode},
        {failure(FailureKind::ServiceStatus, 200, "8", "{\"status_code\":8,\"status_msg\":\"Too frequent\"}"),
         RefusalSign::ServiceCode},
        {failure(FailureKind::ServiceStatus, 200, "8", "{\"status_code\":8,\"status_msg\":\"\xe8\xaf\xb7\xe6\xb1\x82\xe8\xbf\x87\xe4\xba\x8e\xe9\xa2\x91\xe7\xb9\x81\"}"),
         RefusalSign::ServiceCode},  // 请求过于频繁
        {failure(FailureKind::ServiceStatus, 200, "10011", "{\"status_code\":10011,\"status_msg\":\"no such room\"}"),
         RefusalSign::None},
        {failure(FailureKind::NotJson, 200, {}, "  \r\n<!doctype html><html><head><title>\xe9\xaa\x8c\xe8\xaf\x81"),
         RefusalSign::WebPage},
        {failure(FailureKind::NotJson, 200, {}, "<HTML>"), RefusalSign::WebPage},
        {failure(FailureKind::NotJson, 200, {}, "{\"status_code\":0,"), RefusalSign::None},  // cut-off JSON
        {failure(FailureKind::NotJson, 200, {}, "<notjson"), RefusalSign::None},
        {failure(FailureKind::Timeout, 0), RefusalSign::None},
        {failure(FailureKind::CannotConnect, 0), RefusalSign::None},
        {failure(FailureKind::EmptyAnswer), RefusalSign::None},  // only a run of them
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusalSign(c.failure), c.sign) << c.failure.reason() << " " << c.failure.excerpt;
    // The text names the sign together with the status that caused it.
    EXPECT_EQ(refusalText(RefusalSign::HttpStatus, failure(FailureKind::HttpStatus, 444)), "HTTP status 444");
}

TEST(RefusalSignsTest, ARunOfEmptyAnswersAboutKnownUsers)
{
    QueryFailure missing = failure(FailureKind::FieldMissing, 200, "data[0].user_live[0].live_status");
    missing.query = ServiceQuery::LiveStatus;
    const QueryFailure empty = failure(FailureKind::EmptyAnswer);
    const QueryFailure clear;
    const QueryFailure network = failure(FailureKind::Timeout, 0);

    // With emptyRun 3, the third counted answer in a row gives EmptyRun. A missing live_status
    // field on a LiveStatus query counts as empty, so here the run goes missing 1, empty 2, empty
    // 3.
    RefusalWatch watch(RefusalRules{.emptyRun = 3});
    EXPECT_EQ(watch.observe(missing, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::EmptyRun);
    // The run starts again after a refusal and after every clear answer.
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(clear, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::None);
    // Users that may not exist, and network failures, are no evidence either way.
    EXPECT_EQ(watch.observe(empty, false), RefusalSign::None);
    EXPECT_EQ(watch.observe(missing, false), RefusalSign::None);
    EXPECT_EQ(watch.observe(network, true), RefusalSign::None);
    EXPECT_EQ(watch.observe(empty, true), RefusalSign::EmptyRun);
    // A sign of its own counts at once.
    EXPECT_EQ(watch.observe(failure(FailureKind::HttpStatus, 444), false), RefusalSign::HttpStatus);
}

} // namespace
