/*
 * Looks up one user by sec_uid through the web API and fills a UserInfo from the answer's
 * user_info object. The flag form reduces the result to true plus the user.
 */
#include "service/Queries.h"

#include "json/JsonDocument.h"
#include "service/ServiceConfig.h"
#include "service/ServiceExchange.h"
#include "service/UserAgents.h"

namespace qingtong {

UserLookup queryUserInfo(const Text& secUid)
{
    UserLookup result;
    // The key goes in unchanged: it is the service's own opaque text.
    const ServiceAnswer answer = askService(
        "GET", "https://" + serviceConfig().webApiHost + "/web/api/v2/user/info/?sec_uid=" + secUid, useragent::kBrowser);
    JsonDocument doc;
    doc.create();
    const bool parsed = parseAnswer(doc, answer);

    // Any answer whose status_code is not "0" is explained by whyRefused, including a failed
    // exchange or a body that did not parse, and in that case the user stays empty.
    if (doc.getText("status_code") != "0") {
        result.failure = whyRefused(answer, doc, parsed);
    } else {
        result.user.nickname = doc.getText("user_info.nickname");
        result.user.userId = doc.getText("user_info.uid");
        result.user.displayId = doc.getText("user_info.unique_id");
        if (result.user.displayId.empty())
            result.user.displayId = doc.getText("user_info.short_id");
    }
    reportFailure(result.failure, ServiceQuery::UserInfo, secUid);
    return result;
}

bool queryUserInfo(const Text& secUid, UserInfo& info)
{
    return takeUser(queryUserInfo(secUid), info);
}

} // namespace qingtong
