/*
 * Turns handler outcomes into JSON HTTP answers. sendError wraps an error code and a message in an
 * object and hands it to sendJson, which sets the status and the JSON content type. A command's
 * outcome goes through httpErrorOf for its status and code, and sendCommandError puts fixed
 * messages in place of the reason for two codes. parseObject and utf8At are used together: the
 * first answers an oversized or non-object body itself and returns false, and the second reads one
 * member of the parsed document back as UTF-8.
 */
#include "server/ApiReply.h"

#include "json/JsonDocument.h"
#include "json/JsonOut.h"
#include "platform/codePage.h"

namespace qingtong {

namespace {

// Shown by the page as it is: the window's own words.
const char* const kNotRecording = "该对象未在下载状态，无需停止。";

} // namespace

using httplib::Request;
using httplib::Response;

void sendJson(Response& res, int status, const std::string& json)
{
    res.status = status;
    res.set_content(json, kJsonType);
}

void sendError(Response& res, int status, const char* code, const std::string& message)
{
    JsonOut out;
    out.beginObject().key("error").value(code).key("message").value(message).endObject();
    sendJson(res, status, out.str());
}

void refuseAuth(Response& res, Auth::Result result)
{
    // Every result other than LockedOut, Busy included, gets the 5-second wait and the "busy"
    // code.
    const bool locked = result == Auth::Result::LockedOut;
    res.set_header("Retry-After", locked ? "300" : "5");
    sendError(res, 429, locked ? "lockedOut" : "busy",
              locked ? "too many wrong passwords; try again later" : "too many password checks at once; try again shortly");
}

HttpError httpErrorOf(CommandCode code)
{
    switch (code) {
    case CommandCode::Ok: break;
    case CommandCode::NotSaved: return {500, "notSaved"};
    case CommandCode::NoSuchUser: return {404, "noSuchUser"};
    case CommandCode::NotRecording: return {409, "notRecording"};
    case CommandCode::EmptyList: return {409, "emptyList"};
    case CommandCode::StartFailed: return {500, "startFailed"};
    }
    // Ok, and any value no case lists, map to status 200 with an empty code, so sendCommandError
    // given Ok would send a 200 with an empty error.
    return {200, ""};
}

void sendCommandError(Response& res, const CommandStatus& status)
{
    const HttpError error = httpErrorOf(status.code);
    std::string message = status.reason;
    if (status.code == CommandCode::NoSuchUser)
        message = "no row lists this user id";
    else if (status.code == CommandCode::NotRecording)
        message = kNotRecording;
    sendError(res, error.status, error.code, message);
}

bool parseObject(const Request& req, Response& res, std::size_t limit, JsonDocument& doc)
{
    // The size is checked before parsing, so an oversized body is never parsed; a body of exactly
    // `limit` bytes passes.
    if (req.body.size() > limit) {
        sendError(res, 413, "tooLarge", "the body is larger than " + std::to_string(limit) + " bytes");
        return false;
    }
    if (!doc.parseUtf8(req.body) || doc.typeOf("") != JsonObject) {
        sendError(res, 400, "badJson", "the body must be a JSON object");
        return false;
    }
    return true;
}

std::string utf8At(const JsonDocument& doc, const char* key)
{
    // The key is widened to look it up, and the wide value is converted back to UTF-8.
    return fromWide(doc.getTextW(toWide(key)), Utf8);
}

} // namespace qingtong
