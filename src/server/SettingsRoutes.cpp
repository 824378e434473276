// Routes of the web server: the settings, and the test of the notifications.

#include "server/WebServer.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/FolderCheck.h"
#include "app/Persistence.h"
#include "json/JsonDocument.h"
#include "json/JsonOut.h"
#include "notify/Notifier.h"
#include "platform/codePage.h"
#include "post/SettingTexts.h"
#include "server/ApiReply.h"
#include "server/EventHub.h"
#include "server/StrictJson.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

// Only bytes below 0x20 and DEL count; the bytes of multi-byte UTF-8 characters are 0x80 or above
// and pass.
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
    // A character missing from the code page does not survive the trip to ANSI and back, so the
    // round trip differs from the input.
    return ansiToUtf8(utf8ToAnsi(utf8)) == utf8;
}

// Builds the settings JSON both for GET and for the hub. Texts held in the config's code page go
// out through gbk, while listen arrives as the caller builds it.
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
    // The example comes from the current fileName template; any error text from fileNameExample is
    // left out of the answer.
    out.key("fileNameExample").value(post::fileNameExample(post::postSettingText(after, "fileName"), error));
    out.endObject();
    return out.take();
}

// The change a PUT of the settings asks for, every value checked; false when the body is
// refused (the answer is given).
bool takeSettingsChange(const Request& req, Response& res, const WebServerOptions& options, const AppContext& context,
                        SettingsChange& change)
{
    JsonDocument doc;
    // Strictness is checked only within the size limit; a larger body goes on to parseObject,
    // which is given the same limit.
    if (req.body.size() <= options.maxSettingsBytes && !isStrictJsonText(req.body)) {
        // Stored as sent or not at all: the parser would drop or replace such characters.
        sendError(res, 400, "badText", "the body must be UTF-8 without \\u0000 or unpaired surrogates");
        return false;
    }
    if (!parseObject(req, res, options.maxSettingsBytes, doc))
        return false;
    std::vector<Text> keys;
    // Any top-level key outside the six known ones refuses the whole body, so a misspelled setting
    // is never ignored silently.
    doc.getKeys("", keys);
    static const std::vector<Text> known = {"downloadFolder", "perAuthorFolders", "minFreeMegabytes", "webhooks",
                                            "desktopNotifications", "post"};
    for (const Text& key : keys) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            sendError(res, 400, "unknownSetting", "unknown setting " + ansiToUtf8(key));
            return false;
        }
    }
    // Answers 400 with code badSetting and yields false, so each check can refuse in one
    // statement.
    auto bad = [&](const std::string& message) {
        sendError(res, 400, "badSetting", message);
        return false;
    };
    // An absent key leaves its optional empty, which the change carries as no change for that
    // setting.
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
        if (utf8ToAnsi(value) != context.settings.downloadFolder()) {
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
        // The value must be an integer literal, and parseMegabytes decides whether its text is in
        // range.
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
            // An entry counts only if parseWebhookList finds exactly one address in it and that
            // address equals the entry as sent. Lists, extra text and anything the parser would
            // rewrite are refused.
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
        // Keys are applied over the current post settings, so keys left out keep their values.
        PostSettings changed = context.settings.post();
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
            // setPostSetting judges each key and value; its error text is passed on after the
            // path.
            if (!post::setPostSetting(changed, ansiToUtf8(key), value, error))
                return bad(path + ": " + error);
        }
        // post is set only when the result differs, so sending the current values asks for no
        // change.
        if (changed != context.settings.post())
            after = changed;
    }

    // The output is written only after every check has passed, so a refused body leaves change
    // untouched.
    change.downloadFolder = folder;
    change.perAuthorFolders = perAuthor;
    change.minFreeMegabytes = minFree;
    change.webhooks = webhooks;
    change.desktopNotifications = desktop;
    change.post = after;
    return true;
}

} // namespace

void WebServer::settingsRoutes()
{
    BoundedHttpServer& http = *m_http;

    http.Get("/api/settings", [this](const Request&, Response& res) {
        // The listen text joins the configured host with m_port, which differs from the configured
        // port when port 0 let the system choose.
        sendJson(res, 200, settingsJson(m_context, m_options.listen.host + ":" + std::to_string(m_port)));
    });
    http.Put("/api/settings", [this](const Request& req, Response& res) {
        SettingsChange change;
        if (!takeSettingsChange(req, res, m_options, m_context, change))
            return;
        const CommandStatus status = m_commands.changeSettings(change);
        // A change that Config.ini could not keep still holds for this run: the pages hear of it.
        const std::string json = settingsJson(m_context, m_options.listen.host + ":" + std::to_string(m_port));
        m_hub.publish("settings", json);
        if (!status.ok()) {
            sendCommandError(res, status);
            return;
        }
        sendJson(res, 200, json);
    });

    // The name a file-name template gives a recording made now, for the settings form.
    http.Get("/api/fileNameExample", [](const Request& req, Response& res) {
        const std::string text = req.get_param_value("template");
        std::string error;
        // Templates over 4096 bytes are not evaluated: the example is empty, the error is "too
        // long", and the status is still 200.
        const std::string example = text.size() > 4096 ? std::string() : post::fileNameExample(text, error);
        JsonOut out;
        out.beginObject().key("example").value(example).key("error").value(text.size() > 4096 ? "too long" : error).endObject();
        sendJson(res, 200, out.take());
    });

    http.Post("/api/notify/test", [this](const Request&, Response& res) {
        JsonOut out;
        out.beginObject().key("results").beginArray();
        // Without a notifier, the results array is empty and the answer is still 200.
        if (m_notifier) {
            // sendTest's results give one object each, with the address, whether it was delivered,
            // the status and the error.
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
}

} // namespace qingtong
