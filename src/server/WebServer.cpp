/*
 * Builds the web front end over the shared controller and event hub. The constructor turns the
 * options into login settings, creates the bounded HTTP server, installs every route, and gives
 * the hub two callbacks: one renders a running recording's figures, the other the recordings list.
 * start checks the password rule and binds, then serves on a thread of its own. stop ends the
 * hub's streams before it stops the HTTP server and joins that thread. routes installs shared
 * headers and error handling, plus one guard that every request passes before the area handlers
 * see it.
 */
#include "server/WebServer.h"

#include "monitor/MonitorController.h"
#include "platform/log.h"
#include "server/ApiReply.h"
#include "server/Auth.h"
#include "server/EventHub.h"
#include "server/RecordingJson.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

bool isChange(const Request& req)
{
    // Any method other than GET, HEAD and OPTIONS counts as a change, so POST, PUT, DELETE and
    // unknown methods all get the origin check.
    return req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
}

} // namespace

WebServer::WebServer(AppContext& context, MonitorController& controller, EventHub& hub, Notifier* notifier,
                     WebServerOptions options)
    : m_context(context)
    , m_controller(controller)
    , m_commands(context, &controller)
    , m_hub(hub)
    , m_notifier(notifier)
    , m_options(std::move(options))
{
    AuthOptions auth;
    // A login is needed when the password is required or when an access token was given.
    auth.required = m_options.requireLogin || !m_options.accessToken.empty();
    auth.passwordHash = m_options.passwordHash;
    // The token applies only without a required login; with requireLogin the password alone admits
    // a client, even if a token was also set.
    if (!m_options.requireLogin)
        auth.accessToken = m_options.accessToken;
    auth.checksPerSecond = m_options.passwordChecksPerSecond;
    auth.checkBurst = m_options.passwordCheckBurst;
    m_auth = std::make_unique<Auth>(auth);
    m_http = std::make_unique<BoundedHttpServer>(m_options.http);
    // routes dereferences m_http and captures m_auth, so both must already exist at this point.
    routes();
    m_hub.setFiguresSource({[this](RowId id) {
                                const std::optional<RecordingFigures> figures = m_controller.runningRecordingFigures(id);
                                // An empty string stands for a recording the controller has no
                                // figures for.
                                return figures ? figuresJson(*figures) : std::string();
                            },
                            [this] { return recordingsJson(m_controller); }});
}

WebServer::~WebServer()
{
    m_hub.setFiguresSource({});  // the hub outlives this server and the controller it asks
    stop();
}

bool WebServer::start(std::string& error)
{
    // This is refused before binding, so nothing listens on a non-loopback address without a
    // password.
    if (m_options.requireLogin && m_options.passwordHash.empty()) {
        error = "a password is needed on an address other than loopback (qingtong-cli settings --password)";
        return false;
    }
    const ListenAddress& at = m_options.listen;
    m_port = m_http->bindTo(at.host, at.port);
    // Zero or a negative value from bindTo means the bind failed; m_port keeps that value.
    if (m_port <= 0) {
        error = "can not listen on " + at.host + ":" + std::to_string(at.port)
            + " (in use, or not an address of this machine)";
        return false;
    }
    // The serving thread starts only after a successful bind, so port() is valid once start
    // returns true.
    m_thread = std::thread([this] { m_http->listen_after_bind(); });
    return true;
}

void WebServer::stop()
{
    // This is set before anything waits, so add batches already stop their exchanges while the
    // server drains its requests.
    m_stopping = true;
    // The event streams end first, so the threads that serve them are free when the
    // server waits for its requests.
    m_hub.stop();
    if (m_http)
        m_http->stop();
    if (m_thread.joinable())
        m_thread.join();
}

// The guards every request passes, then the handlers of each area (in files of their own).
void WebServer::routes()
{
    BoundedHttpServer& http = *m_http;
    // Handed to hostAllowed: without a required login, requests must name the loopback host, as
    // the 403 text says.
    const bool loopbackOnly = !m_options.requireLogin;

    http.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });

    http.set_logger([](const Request& req, const Response& res) {
        // The path is cut to 200 characters, so a long request cannot flood the log.
        log::debug("http {} {} {} from {}", req.method, log::excerpt(req.path, 200), res.status, req.remote_addr);
    });

    http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        // Any exception from a handler becomes a fixed 500 reply, and its text never reaches the
        // client.
        sendError(res, 500, "internal", "the request could not be carried out");
    });

    http.set_error_handler([](const Request&, Response& res) {
        // Only a reply that has no body yet gets the generic error body; a handler's own error
        // body is left untouched.
        if (res.body.empty()) {
            const int status = res.status;
            sendError(res, status, "http", "HTTP " + std::to_string(status));
            res.status = status;
        }
    });

    // Connections kept in reserve serve clients with a session (and loopback peers).
    http.setTrustedRequest([this](const Request& req) { return m_auth->required() && m_auth->hasSession(req); });
    // Every request passes here first: the host it was addressed to, the login, and for
    // anything that changes state the page it came from.
    http.setPreRouting([this, loopbackOnly](const Request& req, Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        // The host is checked first, so even the login and page requests are refused when
        // addressed to another name.
        if (!hostAllowed(req, loopbackOnly)) {
            sendError(res, 403, "host", "requests must be addressed to this machine's loopback name");
            return Handled::Handled;
        }
        if (isChange(req) && !originAllowed(req)) {
            sendError(res, 403, "origin", "requests from other sites are refused");
            return Handled::Handled;
        }
        // This is a prefix test. Paths outside /api/ (the page) and the two login paths stay open:
        // "/index.html" passes, while "/api/users" goes through the check.
        const bool open = req.path.rfind("/api/", 0) != 0 || req.path == "/api/session" || req.path == "/api/login";
        if (!open) {
            const Auth::Result result = m_auth->check(req);
            switch (result) {
            case Auth::Result::Allowed:
                break;
            case Auth::Result::LockedOut:
            case Auth::Result::Busy:
                // Lockout and overload get their own reply from refuseAuth rather than a 401.
                refuseAuth(res, result);
                return Handled::Handled;
            case Auth::Result::Denied:
                res.set_header("WWW-Authenticate", "Bearer realm=\"qingtong\"");
                sendError(res, 401, "login", "the password is needed");
                return Handled::Handled;
            }
        }
        // Unhandled lets routing go on to the area handlers.
        return Handled::Unhandled;
    });

    pageRoutes();
    authRoutes();
    userRoutes();
    monitorRoutes();
    settingsRoutes();
    eventRoutes();
}

} // namespace qingtong
