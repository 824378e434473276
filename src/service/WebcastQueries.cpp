/*
 * Asks the webcast API whether a user is live and what a live room holds. queryLiveStatus posts a
 * form through askService. queryRoomInfo goes through WebRequest with a request object of its own,
 * so takeAnswer can read the transport's state after the call. Both read the answer as JSON, pick
 * a failure with whyRefused or fieldMissing, and report every outcome; the flag forms reduce the
 * result to a bool and out-parameters.
 */
#include "service/Queries.h"

#include "json/JsonDocument.h"
#include "platform/log.h"
#include "service/ServiceConfig.h"
#include "service/ServiceExchange.h"
#include "service/UserAgents.h"
#include "webrequest/WebRequest.h"

namespace qingtong {

LiveStatus queryLiveStatus(const Text& userId)
{
    LiveStatus result;
    // The user id goes into the form unchanged: it is the numeric id the service gave us.
    const ServiceAnswer answer = askService(
        "POST", "https://" + serviceConfig().webcastHost + "/webcast/distribution/check_user_live_status/?aid=1128",
        useragent::kWebcastApp, "user_ids=" + userId + "&distribution_scenes=1");
    JsonDocument doc;
    doc.create();
    const bool parsed = parseAnswer(doc, answer);

    // Only a live_status of exactly "1" counts as live: "4" gives live false with no failure, and
    // a missing field gives live false with a FieldMissing failure.
    if (doc.getText("status_code") != "0") {
        result.failure = whyRefused(answer, doc, parsed);
    } else if (doc.getText("data[0].user_live[0].live_status") != "1") {
        // Any other live status is a clear "not live"; none at all (an unknown user id) is not.
        if (!doc.exists("data[0].user_live[0].live_status"))
            result.failure = fieldMissing(answer, "data[0].user_live[0].live_status");
    } else {
        result.live = true;
        result.roomId = doc.getText("data[0].user_live.[0].room_id");
        if (result.roomId.empty())
            log::warn("live status query for user {}: live, but the answer names no room", log::text(userId));
    }
    reportFailure(result.failure, ServiceQuery::LiveStatus, userId);
    return result;
}

bool queryLiveStatus(const Text& userId, Text& roomId)
{
    LiveStatus status = queryLiveStatus(userId);
    // The room id is cleared when the user is not live, so a value left from an earlier call never
    // survives.
    roomId = status.live ? std::move(status.roomId) : Text();
    return status.live;
}

// The FLV address of each quality the room answer names. The original picture is named only
// inside a JSON text in the answer (the stream data of the live SDK).
static std::vector<std::pair<Text, Text>> streamQualities(JsonDocument& doc)
{
    // Origin comes first, then FULL_HD1, HD1, SD1 and SD2, each only when its address is
    // non-empty; an inner text that fails to parse just leaves origin out.
    std::vector<std::pair<Text, Text>> qualities;
    const Text streamData = doc.getText("data.room.stream_url.live_core_sdk_data.pull_data.stream_data");
    if (!streamData.empty()) {
        JsonDocument inner;
        inner.create();
        if (inner.parse(streamData)) {
            const Text origin = inner.getText("data.origin.main.flv");
            if (!origin.empty())
                qualities.emplace_back("origin", origin);
        }
    }
    for (const char* name : {"FULL_HD1", "HD1", "SD1", "SD2"}) {
        const Text address = doc.getText(Text("data.room.stream_url.flv_pull_url.") + name);
        if (!address.empty())
            qualities.emplace_back(name, address);
    }
    return qualities;
}

RoomInfo queryRoomInfo(const Text& roomId)
{
    RoomInfo result;
    JsonDocument doc;
    doc.create();

    WebRequestParams params;
    params.url = "https://" + serviceConfig().webcastHost + "/webcast/room/reflow/info/?type_id=0&live_id=1&room_id="
                 + roomId + "&sec_user_id=&app_id=1128";
    params.headers = Text("User-Agent: ") + useragent::kWebcastApp;
    // Only a positive setting overrides; otherwise params.timeoutSeconds keeps the value
    // WebRequestParams gives it.
    const int seconds = queryTimeouts().webRequestSeconds;
    if (seconds > 0)
        params.timeoutSeconds = seconds;
    ServiceAnswer answer;
    {
        const auto limits = serviceExchangeLimits();
        WebRequestObject request;
        // The local request outlives the WebRequest call, so takeAnswer can read its status and
        // transport error; the braces end both it and the exchange limits once the answer is
        // taken.
        params.sharedRequest = &request;
        Bytes body = WebRequest(params);
        answer = takeAnswer(request, std::move(body));
    }
    const bool parsed = parseAnswer(doc, answer);

    if (doc.getText("status_code") != "0") {
        result.failure = whyRefused(answer, doc, parsed);
    } else {
        result.streamAddress = doc.getText("data.room.stream_url.rtmp_pull_url");
        result.owner.nickname = doc.getText("data.room.owner.nickname");
        result.owner.userId = doc.getText("data.room.owner.id");
        result.owner.displayId = doc.getText("data.room.owner.display_id");
        if (result.owner.displayId.empty())
            result.owner.displayId = doc.getText("data.room.owner.short_id");
        // Set before the stream check, so a room that is not live still yields its owner, which
        // the flag form and the short-link path both use.
        result.ownerRead = true;
        result.qualities = streamQualities(doc);
        // A room that is not live has no stream address.
        if (result.streamAddress.empty())
            result.failure = fieldMissing(answer, "data.room.stream_url.rtmp_pull_url");
    }
    reportFailure(result.failure, ServiceQuery::RoomInfo, roomId);
    return result;
}

bool queryRoomInfo(const Text& roomId, Text& streamAddress, UserInfo& info)
{
    RoomInfo room = queryRoomInfo(roomId);
    if (room.ownerRead)
        info = std::move(room.owner);
    streamAddress = std::move(room.streamAddress);
    return !room.failure.failed();
}

} // namespace qingtong
