#include "server/WebServer.h"

#include <algorithm>
#include <map>
#include <thread>

#include "addobject/AddObject.h"
#include "app/FolderCheck.h"
#include "app/Persistence.h"
#include "app/UserSchedule.h"
#include "app/UserSettings.h"
#include "danmaku/RecordingComments.h"
#include "json/JsonDocument.h"
#include "monitor/MonitorController.h"
#include "monitor/MonitorTexts.h"
#include "notify/JsonOut.h"
#include "notify/Notifier.h"
#include "platform/codePage.h"
#include "platform/log.h"
#include "platform/net/CancelScope.h"
#include "post/SettingTexts.h"
#include "server/Auth.h"
#include "server/EventHub.h"
#include "server/StrictJson.h"
#include "server/WebAssets.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Not compressed by the library (it buffers compressed output), so each line goes out at once.
constexpr const char* kLinesType = "application/x-ndjson";
constexpr const char* kEventsType = "text/event-stream";

const char* const kNotRecording = "该对象未在下载状态，无需停止。";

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

// The answer to a secret that was not checked: its address is locked out, or checks from
// every address together are at their bound.
void refuseAuth(Response& res, Auth::Result result)
{
    const bool locked = result == Auth::Result::LockedOut;
    res.set_header("Retry-After", locked ? "300" : "5");
    sendError(res, 429, locked ? "lockedOut" : "busy",
              locked ? "too many wrong passwords; try again later" : "too many password checks at once; try again shortly");
}

bool isChange(const Request& req)
{
    return req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
}

std::string utf8At(const JsonDocument& doc, const char* key)
{
    return fromWide(doc.getTextW(toWide(key)), Utf8);
}

bool hasControlChars(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// True when the text is kept as it is through Config.ini's code page.
bool fitsConfig(const std::string& utf8)
{
    return ansiToUtf8(utf8ToAnsi(utf8)) == utf8;
}

// A JSON object body, or an error already answered.
bool parseObject(const Request& req, Response& res, std::size_t limit, JsonDocument& doc)
{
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

// The add window's part played by an HTTP answer: one JSON line per event of the batch.
class StreamAddView : public AddView {
public:
    StreamAddView(Text input, httplib::DataSink& sink) : m_input(std::move(input)), m_sink(sink) {}

    Text inputText() override { return m_input; }
    void setButtonEnabled(bool) override {}
    void setLabel(const Text&) override {}
    void setStatus(const Text& text) override
    {
        JsonOut out;
        out.beginObject().key("status").gbk(text).endObject();
        send(out.str());
    }
    void lineDone(const Text& line, bool added, const UserInfo& info) override
    {
        JsonOut out;
        out.beginObject().key("line").gbk(line).key("added").value(added);
        if (added) {
            out.key("nickname").gbk(info.nickname).key("account").gbk(info.displayId).key("userId").gbk(info.userId);
        }
        out.endObject();
        send(out.str());
    }
    void send(std::string line)
    {
        // A client that went away does not end the batch, as closing the add window does not.
        if (!m_open)
            return;
        line += '\n';
        m_open = m_sink.write(line.data(), line.size());
    }

private:
    Text m_input;
    httplib::DataSink& m_sink;
    bool m_open = true;
};

std::string settingsJson(AppContext& context, const std::string& listen)
{
    JsonOut out;
    out.beginObject();
    out.key("downloadFolder").gbk(context.settings.downloadFolder());
    out.key("perAuthorFolders").value(context.settings.perAuthorFolders());
    out.key("minFreeMegabytes").value(context.notify.minFreeMegabytes());
    out.key("webhooks").beginArray();
    for (const Text& url : context.notify.webhooks())
        out.gbk(url);
    out.endArray();
    out.key("desktopNotifications").value(context.notify.desktopNotifications());
    out.key("listen").value(listen);
    // What happens after a recording, as Config.ini's keys and texts, with the name the
    // file-name template gives a recording made now.
    const PostSettings after = context.settings.post();
    out.key("post").beginObject();
    for (const std::string& key : post::postSettingKeys())
        out.key(key).value(post::postSettingText(after, key));
    out.endObject();
    std::string error;
    out.key("fileNameExample").value(post::fileNameExample(post::postSettingText(after, "fileName"), error));
    out.endObject();
    return out.take();
}

std::string figuresJson(const RecordingFigures& figures)
{
    JsonOut out;
    out.beginObject()
        .key("bytes").value(figures.bytes)
        .key("seconds").value(figures.seconds)
        .key("started").value(static_cast<std::int64_t>(figures.started));
    // The bitrate is known for any stream; media time only while the stream reads as FLV.
    if (figures.media) {
        out.key("bitrateKbps").value(figures.media->bitrateKbps);
        if (figures.media->timeline)
            out.key("mediaSeconds").value(static_cast<double>(figures.media->mediaMs) / 1000.0)
                .key("speedRatio").value(figures.media->speedRatio);
    }
    out.endObject();
    return out.take();
}

std::map<RowId, std::string> recordingsJson(const MonitorController& controller)
{
    std::map<RowId, std::string> out;
    for (const RecordingFigures& f : controller.runningRecordingFigures())
        out[f.row] = figuresJson(f);
    return out;
}

} // namespace

WebServer::WebServer(AppContext& context, MonitorController& controller, EventHub& hub, Notifier* notifier,
                     WebServerOptions options)
    : m_context(context), m_controller(controller), m_hub(hub), m_notifier(notifier), m_options(std::move(options))
{
    AuthOptions auth;
    auth.required = m_options.requireLogin || !m_options.accessToken.empty();
    auth.passwordHash = m_options.passwordHash;
    if (!m_options.requireLogin)
        auth.accessToken = m_options.accessToken;
    auth.checksPerSecond = m_options.passwordChecksPerSecond;
    auth.checkBurst = m_options.passwordCheckBurst;
    m_auth = std::make_unique<Auth>(auth);
    m_http = std::make_unique<BoundedHttpServer>(m_options.http);
    routes();
    m_hub.setFiguresSource({[this](RowId id) {
                                const std::optional<RecordingFigures> figures = m_controller.runningRecordingFigures(id);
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
    if (m_options.requireLogin && m_options.passwordHash.empty()) {
        error = "a password is needed on an address other than loopback (qingtong-cli settings --password)";
        return false;
    }
    const ListenAddress& at = m_options.listen;
    m_port = m_http->bindTo(at.host, at.port);
    if (m_port <= 0) {
        error = "can not listen on " + at.host + ":" + std::to_string(at.port)
            + " (in use, or not an address of this machine)";
        return false;
    }
    m_thread = std::thread([this] { m_http->listen_after_bind(); });
    return true;
}

void WebServer::stop()
{
    m_stopping = true;
    // The event streams end first, so the threads that serve them are free when the
    // server waits for its requests.
    m_hub.stop();
    if (m_http)
        m_http->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void WebServer::routes()
{
    BoundedHttpServer& http = *m_http;
    const bool loopbackOnly = !m_options.requireLogin;

    http.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });

    http.set_logger([](const Request& req, const Response& res) {
        log::debug("http {} {} {} from {}", req.method, log::excerpt(req.path, 200), res.status, req.remote_addr);
    });

    http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        sendError(res, 500, "internal", "the request could not be carried out");
    });

    http.set_error_handler([](const Request&, Response& res) {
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
        if (!hostAllowed(req, loopbackOnly)) {
            sendError(res, 403, "host", "requests must be addressed to this machine's loopback name");
            return Handled::Handled;
        }
        if (isChange(req) && !originAllowed(req)) {
            sendError(res, 403, "origin", "requests from other sites are refused");
            return Handled::Handled;
        }
        const bool open = req.path.rfind("/api/", 0) != 0 || req.path == "/api/session" || req.path == "/api/login";
        if (!open) {
            const Auth::Result result = m_auth->check(req);
            switch (result) {
            case Auth::Result::Allowed:
                break;
            case Auth::Result::LockedOut:
            case Auth::Result::Busy:
                refuseAuth(res, result);
                return Handled::Handled;
            case Auth::Result::Denied:
                res.set_header("WWW-Authenticate", "Bearer realm=\"qingtong\"");
                sendError(res, 401, "login", "the password is needed");
                return Handled::Handled;
            }
        }
        return Handled::Unhandled;
    });

    // The page.
    auto asset = [](const std::string& path, Response& res) {
        const WebAsset* file = findWebAsset(path);
        if (!file) {
            sendError(res, 404, "notFound", "no such page");
            return;
        }
        res.set_content(reinterpret_cast<const char*>(file->data), file->size, file->contentType);
        if (path == "/index.html") {
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
        }
    };
    http.Get("/", [asset](const Request&, Response& res) { asset("/index.html", res); });
    http.Get(R"(/([a-z0-9_-]+\.(html|js|css|svg|png)))",
             [asset](const Request& req, Response& res) { asset(req.path, res); });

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

    // The table.
    http.Get("/api/users", [this](const Request&, Response& res) {
        const std::string rows = m_hub.rowsJson(recordingsJson(m_controller));
        JsonOut out;
        out.beginObject()
            .key("rows").raw(rows)
            .key("status").gbk(m_hub.status())
            .key("monitoring").value(m_controller.isMonitoring())
            .endObject();
        sendJson(res, 200, out.str());
    });

    http.Post("/api/users", [this](const Request& req, Response& res) {
        if (req.body.size() > m_options.maxAddBytes) {
            sendError(res, 413, "tooLarge", "the body is larger than " + std::to_string(m_options.maxAddBytes) + " bytes");
            return;
        }
        // Lines as the add window takes them: a JSON {"lines":[...]}, or plain text.
        std::vector<std::string> lines;
        if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
            JsonDocument doc;
            if (!parseObject(req, res, m_options.maxAddBytes, doc))
                return;
            if (doc.typeOf("lines") != JsonArray) {
                sendError(res, 400, "badJson", "\"lines\" must be an array of texts");
                return;
            }
            const int count = doc.countOf("lines");
            for (int i = 0; i < count; ++i) {
                const std::string path = "lines[" + std::to_string(i) + "]";
                if (doc.typeOf(path) != JsonString) {
                    sendError(res, 400, "badJson", "\"lines\" must be an array of texts");
                    return;
                }
                lines.push_back(fromWide(doc.getTextW(toWide(path)), Utf8));
            }
        } else {
            std::size_t pos = 0;
            while (pos < req.body.size()) {
                std::size_t end = req.body.find('\n', pos);
                if (end == std::string::npos)
                    end = req.body.size();
                std::string line = req.body.substr(pos, end - pos);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(std::move(line));
                pos = end + 1;
            }
        }
        if (lines.size() > m_options.maxAddLines) {
            sendError(res, 413, "tooManyLines", "at most " + std::to_string(m_options.maxAddLines) + " lines at a time");
            return;
        }
        Text input;
        for (std::string& line : lines) {
            if (line.size() > m_options.maxLineBytes) {
                sendError(res, 413, "lineTooLong", "a line may hold at most " + std::to_string(m_options.maxLineBytes) + " bytes");
                return;
            }
            for (char& c : line) {
                if (c == '\r' || c == '\n')
                    c = ' ';
            }
            input += utf8ToAnsi(line) + "\r\n";
        }
        {
            std::lock_guard lock(m_batchMutex);
            if (m_batches >= m_options.maxBatches) {
                sendError(res, 429, "busy", "other additions are still running");
                return;
            }
            ++m_batches;
        }
        res.set_chunked_content_provider(
            kLinesType,
            [this, input](std::size_t, httplib::DataSink& sink) {
                // A stopping server does not wait for the service: the lines left fail at once.
                const net::CancelScope cancel(m_stopping);
                StreamAddView view(input, sink);
                const BatchCounts counts = addObjectBatch(m_context, view);
                JsonOut out;
                out.beginObject()
                    .key("done").value(true)
                    .key("success").value(counts.success)
                    .key("failure").value(counts.failure)
                    .endObject();
                view.send(out.take());
                sink.done();
                return true;
            },
            [this](bool) {
                std::lock_guard lock(m_batchMutex);
                --m_batches;
            });
    });

    http.Delete(R"(/api/users/([^/]+))", [this](const Request& req, Response& res) {
        const std::string userId = req.matches[1];
        int removed = 0;
        for (int row = m_context.list.findUser(userId); row >= 0; row = m_context.list.findUser(userId)) {
            const RowId id = m_context.list.idOf(row);
            if (id == 0 || !m_controller.deleteRow(id))
                break;
            ++removed;
        }
        if (removed == 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        JsonOut out;
        out.beginObject().key("removed").value(removed).endObject();
        sendJson(res, 200, out.str());
    });

    http.Put(R"(/api/users/([^/]+))", [this](const Request& req, Response& res) {
        const Text userId = utf8ToAnsi(req.matches[1]);
        JsonDocument doc;
        if (!parseObject(req, res, 4096, doc))
            return;
        std::vector<Text> keys;
        doc.getKeys("", keys);
        if (keys != std::vector<Text>{"notifyOnly"} || doc.typeOf("notifyOnly") != JsonBoolean) {
            sendError(res, 400, "badJson", "the body must be {\"notifyOnly\": true|false}");
            return;
        }
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        std::lock_guard lock(m_settingsMutex);
        const bool on = doc.getBool("notifyOnly");
        std::set<Text> marks = m_context.notify.notifyOnlyUsers();
        if (on)
            marks.insert(userId);
        else
            marks.erase(userId);
        if (!saveNotifyOnlyUsers(m_context.runDirectory, marks)) {
            sendError(res, 500, "notSaved", "the mark could not be saved");
            return;
        }
        m_context.notify.setNotifyOnly(userId, on);
        JsonOut out;
        out.beginObject().key("userId").gbk(userId).key("notifyOnly").value(on).endObject();
        sendJson(res, 200, out.str());
    });

    // When one user is checked and how long its broadcasts are recorded (userSettings.ini):
    // {"hours": "19-2" | "all", "maxMinutes": "180" | 180}, either left out to keep it.
    auto scheduleJson = [](const Text& userId, const UserSettings& settings) {
        const std::optional<schedule::WatchHours> hours = settings.watchHours();
        JsonOut out;
        out.beginObject()
            .key("userId").gbk(userId)
            .key("hours").value(hours && !hours->wholeDay() ? hours->text() : std::string())
            .key("maxMinutes").value(settings.maxMinutes())
            .key("text").value(userScheduleText(settings))
            .endObject();
        return out.take();
    };
    http.Get(R"(/api/users/([^/]+)/schedule)", [this, scheduleJson](const Request& req, Response& res) {
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        const Text userId = utf8ToAnsi(req.matches[1]);
        sendJson(res, 200, scheduleJson(userId, userSettingsOf(m_context.runDirectory, userId)));
    });
    http.Put(R"(/api/users/([^/]+)/schedule)", [this, scheduleJson](const Request& req, Response& res) {
        JsonDocument doc;
        if (!parseObject(req, res, 4096, doc))
            return;
        std::vector<Text> keys;
        doc.getKeys("", keys);
        UserScheduleChange change;
        for (const Text& key : keys) {
            const int type = doc.typeOf(key);
            const bool text = type == JsonString;
            if ((key != "hours" && key != "maxMinutes") || (!text && !(key == "maxMinutes" && type == JsonInteger))) {
                sendError(res, 400, "badJson", "the body must be {\"hours\": \"19-2\", \"maxMinutes\": \"180\"}, either left out");
                return;
            }
            const std::string value = text ? utf8At(doc, key.c_str()) : std::to_string(doc.getInt(key));
            (key == "hours" ? change.hours : change.maxMinutes) = value;
        }
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        const Text userId = utf8ToAnsi(req.matches[1]);
        std::lock_guard lock(m_settingsMutex);
        const UserScheduleResult result = changeUserSchedule(m_context.runDirectory, userId, change);
        if (!result.ok) {
            sendError(res, result.message.find("written") != std::string::npos ? 500 : 400, "badValue", result.message);
            return;
        }
        sendJson(res, 200, scheduleJson(userId, result.settings));
    });

    // A user's own choice of live comments, over [danmaku] record of Config.ini.
    http.Get(R"(/api/users/([^/]+)/danmaku)", [this](const Request& req, Response& res) {
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        const std::optional<bool> on = danmaku::userComments(m_context.runDirectory, req.matches[1].str());
        JsonOut out;
        out.beginObject().key("userId").value(req.matches[1].str()).key("danmaku").value(on ? (*on ? "on" : "off") : "default").endObject();
        sendJson(res, 200, out.str());
    });
    http.Put(R"(/api/users/([^/]+)/danmaku)", [this](const Request& req, Response& res) {
        JsonDocument doc;
        if (!parseObject(req, res, 4096, doc))
            return;
        std::vector<Text> keys;
        doc.getKeys("", keys);
        std::optional<bool> on;
        if (keys != std::vector<Text>{"danmaku"} || doc.typeOf("danmaku") != JsonString
            || !parseUserSwitch(utf8At(doc, "danmaku"), on)) {
            sendError(res, 400, "badJson", "the body must be {\"danmaku\": \"on\"|\"off\"|\"default\"}");
            return;
        }
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        std::lock_guard lock(m_settingsMutex);
        if (!danmaku::setUserComments(m_context.runDirectory, req.matches[1].str(), on)) {
            sendError(res, 500, "notSaved", "the setting could not be saved");
            return;
        }
        JsonOut out;
        out.beginObject().key("userId").value(req.matches[1].str()).key("danmaku").value(on ? (*on ? "on" : "off") : "default").endObject();
        sendJson(res, 200, out.str());
    });

    // Monitoring.
    http.Post("/api/monitor/start", [this](const Request&, Response& res) {
        const StartResult result = m_controller.startMonitoring();
        m_hub.setMonitoring(m_controller.isMonitoring());
        JsonOut out;
        out.beginObject().key("monitoring").value(m_controller.isMonitoring()).key("status").gbk(m_hub.status());
        switch (result) {
        case StartResult::Started:
        case StartResult::AlreadyRunning:
            out.endObject();
            sendJson(res, 200, out.str());
            return;
        case StartResult::EmptyList:
            out.key("error").value("emptyList").endObject();
            sendJson(res, 409, out.str());
            return;
        case StartResult::Failed:
            out.key("error").value("startFailed").endObject();
            sendJson(res, 500, out.str());
            return;
        }
    });
    http.Post("/api/monitor/stop", [this](const Request&, Response& res) {
        m_controller.stopMonitoring();
        m_hub.setMonitoring(false);
        JsonOut out;
        out.beginObject().key("monitoring").value(false).key("status").gbk(m_hub.status()).endObject();
        sendJson(res, 200, out.str());
    });

    http.Post(R"(/api/recordings/([^/]+)/stop)", [this](const Request& req, Response& res) {
        const int row = m_context.list.findUser(req.matches[1].str());
        if (row < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        if (m_controller.stopDownload(m_context.list.idOf(row)) != StopDownloadResult::Requested) {
            sendError(res, 409, "notRecording", kNotRecording);
            return;
        }
        sendJson(res, 200, "{\"stopping\":true}");
    });

    // Settings.
    http.Get("/api/settings", [this](const Request&, Response& res) {
        sendJson(res, 200, settingsJson(m_context, m_options.listen.host + ":" + std::to_string(m_port)));
    });
    http.Put("/api/settings", [this](const Request& req, Response& res) {
        JsonDocument doc;
        if (req.body.size() <= m_options.maxSettingsBytes && !isStrictJsonText(req.body)) {
            // Stored as sent or not at all: the parser would drop or replace such characters.
            sendError(res, 400, "badText", "the body must be UTF-8 without \\u0000 or unpaired surrogates");
            return;
        }
        if (!parseObject(req, res, m_options.maxSettingsBytes, doc))
            return;
        std::vector<Text> keys;
        doc.getKeys("", keys);
        static const std::vector<Text> known = {"downloadFolder", "perAuthorFolders", "minFreeMegabytes", "webhooks",
                                                "desktopNotifications", "post"};
        for (const Text& key : keys) {
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                sendError(res, 400, "unknownSetting", "unknown setting " + ansiToUtf8(key));
                return;
            }
        }
        auto bad = [&](const std::string& message) { sendError(res, 400, "badSetting", message); };
        std::optional<Text> folder;
        std::optional<bool> perAuthor;
        std::optional<std::uint64_t> minFree;
        std::optional<std::vector<Text>> webhooks;
        std::optional<bool> desktop;
        if (doc.exists("downloadFolder")) {
            const std::string value = utf8At(doc, "downloadFolder");
            if (doc.typeOf("downloadFolder") != JsonString || value.size() > 4096 || hasControlChars(value))
                return bad("downloadFolder must be a text of at most 4096 bytes without control characters");
            if (!fitsConfig(value))
                return bad("downloadFolder has characters that Config.ini can not hold: " + value);
            // The folder in use may stay as it is; another one must be fit to record into.
            if (utf8ToAnsi(value) != m_context.settings.downloadFolder()) {
                const FolderVerdict verdict = checkFolder(value);
                if (verdict != FolderVerdict::Ok)
                    return bad(std::string("downloadFolder refused: ") + folderVerdictText(verdict) + ": " + value);
            }
            folder = utf8ToAnsi(value);
        }
        if (doc.exists("perAuthorFolders")) {
            if (doc.typeOf("perAuthorFolders") != JsonBoolean)
                return bad("perAuthorFolders must be true or false");
            perAuthor = doc.getBool("perAuthorFolders");
        }
        if (doc.exists("minFreeMegabytes")) {
            std::uint64_t value = 0;
            if (doc.typeOf("minFreeMegabytes") != JsonInteger || !parseMegabytes(doc.getLiteral("minFreeMegabytes"), value))
                return bad("minFreeMegabytes must be a whole number from 0 to 1000000000");
            minFree = value;
        }
        if (doc.exists("webhooks")) {
            if (doc.typeOf("webhooks") != JsonArray || doc.countOf("webhooks") > 16)
                return bad("webhooks must be an array of at most 16 addresses");
            std::vector<Text> urls;
            for (int i = 0; i < doc.countOf("webhooks"); ++i) {
                const std::string path = "webhooks[" + std::to_string(i) + "]";
                const std::string url = utf8At(doc, path.c_str());
                const std::vector<Text> parsed = parseWebhookList(url);
                if (doc.typeOf(path) != JsonString || url.size() > 2048 || parsed.size() != 1 || parsed[0] != url
                    || !fitsConfig(url))
                    return bad("webhooks must be http or https addresses: " + url);
                urls.push_back(url);
            }
            webhooks = urls;
        }
        if (doc.exists("desktopNotifications")) {
            if (doc.typeOf("desktopNotifications") != JsonBoolean)
                return bad("desktopNotifications must be true or false");
            desktop = doc.getBool("desktopNotifications");
        }
        std::optional<PostSettings> after;
        if (doc.exists("post")) {
            if (doc.typeOf("post") != JsonObject)
                return bad("post must be an object of texts");
            PostSettings changed = m_context.settings.post();
            std::vector<Text> postKeys;
            doc.getKeys("post", postKeys);
            for (const Text& key : postKeys) {
                const std::string path = "post." + ansiToUtf8(key);
                const std::string value = utf8At(doc, path.c_str());
                if (doc.typeOf(path) != JsonString || value.size() > 4096 || hasControlChars(value))
                    return bad(path + " must be a text of at most 4096 bytes without control characters");
                if (!fitsConfig(value))
                    return bad(path + " has characters that Config.ini can not hold: " + value);
                std::string error;
                if (!post::setPostSetting(changed, ansiToUtf8(key), value, error))
                    return bad(path + ": " + error);
            }
            after = changed;
        }

        // As the settings window does: the file first, then memory, so what runs is what is stored.
        std::lock_guard lock(m_settingsMutex);
        const Text& dir = m_context.runDirectory;
        bool saved = true;
        if (folder || perAuthor) {
            const Text newFolder = folder.value_or(m_context.settings.downloadFolder());
            const bool newPerAuthor = perAuthor.value_or(m_context.settings.perAuthorFolders());
            if ((saved = saveSettings(dir, newFolder, newPerAuthor))) {
                m_context.settings.setDownloadFolder(newFolder);
                m_context.settings.setPerAuthorFolders(newPerAuthor);
            }
        }
        if (saved && minFree && (saved = saveMinFreeMegabytes(dir, *minFree)))
            m_context.notify.setMinFreeMegabytes(*minFree);
        if (saved && webhooks && (saved = saveWebhooks(dir, *webhooks)))
            m_context.notify.setWebhooks(*webhooks);
        if (saved && desktop && (saved = saveDesktopNotifications(dir, *desktop)))
            m_context.notify.setDesktopNotifications(*desktop);
        if (saved && after && *after != m_context.settings.post() && (saved = savePostSettings(dir, *after)))
            m_context.settings.setPost(*after);
        if (!saved) {
            sendError(res, 500, "notSaved", "Config.ini could not be written");
            return;
        }
        const std::string json = settingsJson(m_context, m_options.listen.host + ":" + std::to_string(m_port));
        m_hub.publish("settings", json);
        sendJson(res, 200, json);
    });

    // The name a file-name template gives a recording made now, for the settings form.
    http.Get("/api/fileNameExample", [](const Request& req, Response& res) {
        const std::string text = req.get_param_value("template");
        std::string error;
        const std::string example = text.size() > 4096 ? std::string() : post::fileNameExample(text, error);
        JsonOut out;
        out.beginObject().key("example").value(example).key("error").value(text.size() > 4096 ? "too long" : error).endObject();
        sendJson(res, 200, out.take());
    });

    http.Post("/api/notify/test", [this](const Request&, Response& res) {
        JsonOut out;
        out.beginObject().key("results").beginArray();
        if (m_notifier) {
            for (const auto& [url, result] : m_notifier->sendTest()) {
                out.beginObject()
                    .key("url").gbk(url)
                    .key("delivered").value(result.delivered)
                    .key("status").value(result.status)
                    .key("error").value(result.error)
                    .endObject();
            }
        }
        out.endArray().endObject();
        sendJson(res, 200, out.str());
    });

    // The event stream: the whole table first, then every change as it happens.
    http.Get("/api/events", [this](const Request&, Response& res) {
        auto client = m_hub.connect();
        if (!client) {
            sendError(res, 503, "tooManyClients", "too many event streams are open");
            return;
        }
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            kEventsType,
            [this, client](std::size_t, httplib::DataSink& sink) {
                std::string out;
                auto lastWrite = std::chrono::steady_clock::now();
                for (;;) {
                    out.clear();
                    // Short waits, so a client that went away is let go within a second.
                    if (!m_hub.next(*client, out, std::chrono::milliseconds(1000)))
                        return false;
                    if (out.empty()) {
                        if (!sink.is_writable())
                            return false;
                        if (std::chrono::steady_clock::now() - lastWrite < m_options.keepAliveEvery)
                            continue;
                        out = ": keep-alive\n\n";
                    }
                    if (!sink.write(out.data(), out.size()))
                        return false;
                    lastWrite = std::chrono::steady_clock::now();
                    // A large write (the snapshot) is not held for the connection's life.
                    if (out.capacity() > 64 * 1024)
                        std::string().swap(out);
                    // Changes that come close together go out together: a busy sweep costs a
                    // few writes a second per client, not one wake-up and write per change.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            },
            [this, client](bool) { m_hub.disconnect(client); });
    });
}

} // namespace qingtong
