// Routes of the web server: monitoring: start, stop, and stopping one recording.

#include "server/WebServer.h"

#include <string>

#include "monitor/MonitorController.h"
#include "json/JsonOut.h"
#include "server/ApiReply.h"
#include "server/EventHub.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

} // namespace

// Registers three POST routes; each answer is JSON, sent through sendJson or sendCommandError.
void WebServer::monitorRoutes()
{
    BoundedHttpServer& http = *m_http;

    http.Post("/api/monitor/start", [this](const Request&, Response& res) {
        const CommandStatus result = m_commands.startMonitoring();
        // The hub takes its state from the controller, not from the command result, so a failed
        // start still shows what the controller reports.
        m_hub.setMonitoring(m_controller.isMonitoring());
        JsonOut out;
        out.beginObject().key("monitoring").value(m_controller.isMonitoring()).key("status").gbk(m_hub.status());
        // The HTTP status comes from httpErrorOf for every result, success included; the "error"
        // key is added only when the command failed.
        const HttpError error = httpErrorOf(result.code);
        if (!result.ok())
            out.key("error").value(error.code);
        out.endObject();
        sendJson(res, error.status, out.str());
    });
    http.Post("/api/monitor/stop", [this](const Request&, Response& res) {
        m_commands.stopMonitoring();
        // Stopping always reports monitoring as false with status 200; stopMonitoring's result is
        // not read.
        m_hub.setMonitoring(false);
        JsonOut out;
        out.beginObject().key("monitoring").value(false).key("status").gbk(m_hub.status()).endObject();
        sendJson(res, 200, out.str());
    });

    http.Post(R"(/api/recordings/([^/]+)/stop)", [this](const Request& req, Response& res) {
        // A negative row means no row lists this id, and the answer is NoSuchUser.
        const int row = m_context.list.findUser(req.matches[1].str());
        if (row < 0) {
            sendCommandError(res, {CommandCode::NoSuchUser, {}});
            return;
        }
        const CommandStatus status = m_commands.stopRecording(m_context.list.idOf(row));
        if (!status.ok()) {
            sendCommandError(res, status);
            return;
        }
        sendJson(res, 200, "{\"stopping\":true}");
    });
}

} // namespace qingtong
