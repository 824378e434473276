// Routes of the web server: the table: its rows, adding and deleting users, the notify-only mark.

#include "server/WebServer.h"

#include <string>

#include "addobject/AddObject.h"
#include "app/UserSchedule.h"
#include "app/UserSettings.h"
#include "danmaku/RecordingComments.h"
#include "json/JsonDocument.h"
#include "monitor/MonitorController.h"
#include "json/JsonOut.h"
#include "platform/codePage.h"
#include "platform/net/CancelScope.h"
#include "server/ApiReply.h"
#include "server/EventHub.h"
#include "server/RecordingJson.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

// Not compressed by the library (it buffers compressed output), so each line goes out at once.
constexpr const char* kLinesType = "application/x-ndjson";

// The add window's part played by an HTTP answer: one JSON line per event of the batch.
class StreamAddView : public AddView {
public:
    // Only a reference to the sink is kept, so the view must not outlive the provider call that
    // owns the sink.
    StreamAddView(Text input, httplib::DataSink& sink) : m_input(std::move(input)), m_sink(sink) {}

    // addLines reads its input here; the button and label have nothing to show in a stream, so
    // those calls do nothing.
    Text inputText() override { return m_input; }
    void setButtonEnabled(bool) override {}
    void setLabel(const Text&) override {}
    void setStatus(const Text& text) override
    {
        JsonOut out;
        out.beginObject().key("status").gbk(text).endObject();
        send(out.str());
    }
    // Each finished line becomes one JSON line; nickname, account and user id appear only when the
    // line was added.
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
        // After a failed write m_open stays false, and every later line is dropped without another
        // write.
        m_open = m_sink.write(line.data(), line.size());
    }

private:
    Text m_input;
    httplib::DataSink& m_sink;
    bool m_open = true;
};

// The lines of an add request, as the add window takes them (CR LF after each, GBK), within
// the server's bounds; false when the body is refused (the answer is given).
bool takeAddInput(const Request& req, Response& res, const WebServerOptions& options, Text& input)
{
    // Size is checked before any parsing and answered with 413.
    if (req.body.size() > options.maxAddBytes) {
        sendError(res, 413, "tooLarge", "the body is larger than " + std::to_string(options.maxAddBytes) + " bytes");
        return false;
    }
    // Lines as the add window takes them: a JSON {"lines":[...]}, or plain text.
    std::vector<std::string> lines;
    // A Content-Type starting with application/json, parameters allowed, takes the JSON form; any
    // other body is read as plain text.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        JsonDocument doc;
        if (!parseObject(req, res, options.maxAddBytes, doc))
            return false;
        if (doc.typeOf("lines") != JsonArray) {
            sendError(res, 400, "badJson", "\"lines\" must be an array of texts");
            return false;
        }
        const int count = doc.countOf("lines");
        for (int i = 0; i < count; ++i) {
            const std::string path = "lines[" + std::to_string(i) + "]";
            if (doc.typeOf(path) != JsonString) {
                sendError(res, 400, "badJson", "\"lines\" must be an array of texts");
                return false;
            }
            // Each JSON string is read as wide text and turned into UTF-8, so both forms give
            // UTF-8 lines for the conversion below.
            lines.push_back(fromWide(doc.getTextW(toWide(path)), Utf8));
        }
    } else {
        std::size_t pos = 0;
        // The body splits on LF, and a CR ending a line is dropped. "a\n" gives only "a", because
        // pos then equals the size; "a\n\nb" keeps the empty middle line; an empty body gives no
        // lines.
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
    // The line count is checked after splitting, so the same limit holds for both forms.
    if (lines.size() > options.maxAddLines) {
        sendError(res, 413, "tooManyLines", "at most " + std::to_string(options.maxAddLines) + " lines at a time");
        return false;
    }
    for (std::string& line : lines) {
        if (line.size() > options.maxLineBytes) {
            sendError(res, 413, "lineTooLong", "a line may hold at most " + std::to_string(options.maxLineBytes) + " bytes");
            return false;
        }
        // A CR or LF inside a JSON string becomes a space, so it cannot split a line once the
        // lines are joined with CR LF.
        for (char& c : line) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
        // Lines "a" and "b" give "a\r\nb\r\n" in the ANSI code page.
        input += utf8ToAnsi(line) + "\r\n";
    }
    return true;
}

} // namespace

void WebServer::userRoutes()
{
    BoundedHttpServer& http = *m_http;

    http.Get("/api/users", [this](const Request&, Response& res) {
        // The current recording figures go to the hub, which builds the rows; raw inserts that
        // JSON unchanged.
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
        Text input;
        if (!takeAddInput(req, res, m_options, input))
            return;
        {
            // The count is tested and raised under the mutex, so two requests cannot both take the
            // last slot; over the limit, 429 is sent before any stream starts.
            std::lock_guard lock(m_batchMutex);
            if (m_batches >= m_options.maxBatches) {
                sendError(res, 429, "busy", "other additions are still running");
                return;
            }
            ++m_batches;
        }
        // The batch runs inside the content provider, so each line reaches the client as it
        // finishes; one provider call writes everything and ends the stream with done.
        res.set_chunked_content_provider(
            kLinesType,
            [this, input](std::size_t, httplib::DataSink& sink) {
                // A stopping server does not wait for the service: the lines left fail at once.
                const net::CancelScope cancel(m_stopping);
                StreamAddView view(input, sink);
                const BatchCounts counts = m_commands.addLines(view);
                JsonOut out;
                out.beginObject()
                    .key("done").value(true)
                    .key("success").value(counts.success)
                    .key("failure").value(counts.failure)
                    .endObject();
                // The closing line with done and the counts goes through the same view, so a
                // client that left drops it too.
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
        int removed = 0;
        // The id from the path is passed as given; deleteUser fills in removed, which is reported.
        const CommandStatus status = m_commands.deleteUser(req.matches[1], removed);
        if (!status.ok()) {
            sendCommandError(res, status);
            return;
        }
        JsonOut out;
        out.beginObject().key("removed").value(removed).endObject();
        sendJson(res, 200, out.str());
    });

    http.Put(R"(/api/users/([^/]+))", [this](const Request& req, Response& res) {
        // The id from the path is converted to ANSI, the form the commands and the answer take.
        const Text userId = utf8ToAnsi(req.matches[1]);
        JsonDocument doc;
        if (!parseObject(req, res, 4096, doc))
            return;
        std::vector<Text> keys;
        doc.getKeys("", keys);
        // The body must hold exactly one key, notifyOnly, with a boolean value; any extra key is
        // refused.
        if (keys != std::vector<Text>{"notifyOnly"} || doc.typeOf("notifyOnly") != JsonBoolean) {
            sendError(res, 400, "badJson", "the body must be {\"notifyOnly\": true|false}");
            return;
        }
        const bool on = doc.getBool("notifyOnly");
        const CommandStatus status = m_commands.setNotifyOnly({{userId, on}});
        if (!status.ok()) {
            sendCommandError(res, status);
            return;
        }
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
        // The row lookup uses the UTF-8 id from the path, while the settings file is read with the
        // ANSI form.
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
            // hours must be a text; maxMinutes may be a text or a whole number. A number becomes
            // its decimal text, so 180 and "180" make the same change.
            if ((key != "hours" && key != "maxMinutes") || (!text && !(key == "maxMinutes" && type == JsonInteger))) {
                sendError(res, 400, "badJson", "the body must be {\"hours\": \"19-2\", \"maxMinutes\": \"180\"}, either left out");
                return;
            }
            const std::string value = text ? utf8At(doc, key.c_str()) : std::to_string(doc.getInt(key));
            (key == "hours" ? change.hours : change.maxMinutes) = value;
        }
        // The user is looked up only after the body passes, so a malformed body gets 400 even for
        // an unknown user.
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        const Text userId = utf8ToAnsi(req.matches[1]);
        // The schedule PUT and the danmaku PUT share this mutex, so their read-change-write steps
        // cannot interleave.
        std::lock_guard lock(m_userSettingsMutex);
        const UserScheduleResult result = changeUserSchedule(m_context.runDirectory, userId, change);
        if (!result.ok) {
            // A message that mentions "written" is taken as a failed save and answered 500; any
            // other message is a refused value and gets 400.
            sendError(res, result.message.find("written") != std::string::npos ? 500 : 400, "badValue", result.message);
            return;
        }
        sendJson(res, 200, scheduleJson(userId, result.settings));
    });

    // A user's own choice of live comments, over [danmaku] record of Config.ini.
    auto danmakuJson = [](const std::string& userId, std::optional<bool> on) {
        JsonOut out;
        // An empty optional is reported as "default", otherwise "on" or "off".
        out.beginObject().key("userId").value(userId).key("danmaku").value(on ? (*on ? "on" : "off") : "default").endObject();
        return out.take();
    };
    http.Get(R"(/api/users/([^/]+)/danmaku)", [this, danmakuJson](const Request& req, Response& res) {
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        const std::optional<bool> on = danmaku::userComments(m_context.runDirectory, req.matches[1].str());
        sendJson(res, 200, danmakuJson(req.matches[1].str(), on));
    });
    http.Put(R"(/api/users/([^/]+)/danmaku)", [this, danmakuJson](const Request& req, Response& res) {
        JsonDocument doc;
        if (!parseObject(req, res, 4096, doc))
            return;
        std::vector<Text> keys;
        doc.getKeys("", keys);
        std::optional<bool> on;
        // The body must be exactly one key, danmaku, with a text that parseUserSwitch accepts.
        if (keys != std::vector<Text>{"danmaku"} || doc.typeOf("danmaku") != JsonString
            || !parseUserSwitch(utf8At(doc, "danmaku"), on)) {
            sendError(res, 400, "badJson", "the body must be {\"danmaku\": \"on\"|\"off\"|\"default\"}");
            return;
        }
        if (m_context.list.findUser(req.matches[1].str()) < 0) {
            sendError(res, 404, "noSuchUser", "no row lists this user id");
            return;
        }
        std::lock_guard lock(m_userSettingsMutex);
        // A failed save answers 500 with code notSaved.
        if (!danmaku::setUserComments(m_context.runDirectory, req.matches[1].str(), on)) {
            sendError(res, 500, "notSaved", "the setting could not be saved");
            return;
        }
        sendJson(res, 200, danmakuJson(req.matches[1].str(), on));
    });
}

} // namespace qingtong
