#pragma once

#include <cstddef>
#include <string>

#include "commands/Commands.h"
#include "server/Auth.h"
#include "server/BoundedHttpServer.h"

namespace qingtong {

class JsonDocument;

// How the API answers, shared by the handlers of every area.
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

void sendJson(httplib::Response& res, int status, const std::string& json);
// {"error": code, "message": message}: code for scripts, message for the page to show.
void sendError(httplib::Response& res, int status, const char* code, const std::string& message);
// The answer to a secret that was not checked: its address is locked out, or checks from
// every address together are at their bound.
void refuseAuth(httplib::Response& res, Auth::Result result);

// What a command's outcome is in HTTP: the status and the error code of the answer.
struct HttpError {
    int status;
    const char* code;
};
HttpError httpErrorOf(CommandCode code);
// The error answer of a command that did not succeed, in the one form every area uses.
void sendCommandError(httplib::Response& res, const CommandStatus& status);

// A JSON object body of at most `limit` bytes, or an error already answered.
bool parseObject(const httplib::Request& req, httplib::Response& res, std::size_t limit, JsonDocument& doc);
// The member `key` of the document as UTF-8.
std::string utf8At(const JsonDocument& doc, const char* key);

} // namespace qingtong
