// Routes of the web server: the session, login and logout.

#include "server/WebServer.h"

#include <string>

#include "json/JsonDocument.h"
#include "json/JsonOut.h"
#include "server/ApiReply.h"
#include "server/Auth.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

} // namespace

void WebServer::authRoutes()
{
    BoundedHttpServer& http = *m_http;

    // Session: whether a login is needed, and whether this request has one.
    http.Get("/api/session", [this](const Request& req, Response& res) {
        JsonOut out;
        out.beginObject()
            .key("required").value(m_auth->required())
            .key("loggedIn").value(!m_auth->required() || m_auth->check(req) == Auth::Result::Allowed);
        // The page then asks for the link that serve printed rather than for a password.
        if (m_auth->tokenMode())
            out.key("token").value(true);
        out.endObject();
        sendJson(res, 200, out.str());
    });
    http.Post("/api/login", [this](const Request& req, Response& res) {
        JsonDocument doc;
        if (!parseObject(req, res, 4096, doc))
            return;
        std::string cookie;
        const Auth::Result result = m_auth->login(utf8At(doc, "password"), req.remote_addr, false, cookie);
        switch (result) {
        case Auth::Result::Allowed:
            if (!cookie.empty())
                res.set_header("Set-Cookie", cookie);
            sendJson(res, 200, "{\"loggedIn\":true}");
            return;
        case Auth::Result::LockedOut:
        case Auth::Result::Busy:
            refuseAuth(res, result);
            return;
        case Auth::Result::Denied:
            sendError(res, 401, "password", m_auth->tokenMode() ? "访问令牌错误" : "密码错误");
            return;
        }
    });
    http.Post("/api/logout", [this](const Request& req, Response& res) {
        res.set_header("Set-Cookie", m_auth->logout(req, false));
        sendJson(res, 200, "{\"loggedIn\":false}");
    });
}

} // namespace qingtong
