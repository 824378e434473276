#include "service/Queries.h"

#include "httpclient/HttpClient.h"
#include "json/JsonDocument.h"
#include "service/ServiceConfig.h"
#include "service/UserAgents.h"

namespace qingtong {

bool queryUserInfo(const Text& secUid, UserInfo& info)
{
    JsonDocument doc;
    doc.create();
    {
        HttpClient http;
        applyQueryTimeouts(http);
        // The key goes in unchanged: it is the service's own opaque text.
        http.open("GET", "https://" + serviceConfig().webApiHost + "/web/api/v2/user/info/?sec_uid=" + secUid);
        http.setUserAgent(useragent::kBrowser);
        http.send();
        doc.parse(http.responseText());
    }
    if (doc.getText("status_code") != "0")
        return false;
    info.nickname = doc.getText("user_info.nickname");
    info.userId = doc.getText("user_info.uid");
    info.displayId = doc.getText("user_info.unique_id");
    if (info.displayId.empty())
        info.displayId = doc.getText("user_info.short_id");
    return true;
}

} // namespace qingtong
