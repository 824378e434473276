// Routes of the web server: the page: its files, built into the program.

#include "server/WebServer.h"

#include <string>

#include "server/ApiReply.h"
#include "server/WebAssets.h"

namespace qingtong {

namespace {

using httplib::Request;
using httplib::Response;

} // namespace

void WebServer::pageRoutes()
{
    BoundedHttpServer& http = *m_http;

    // The page.
    auto asset = [](const std::string& path, Response& res) {
        // The request path is looked up among the built-in files, and an unknown path gets a 404.
        const WebAsset* file = findWebAsset(path);
        if (!file) {
            sendError(res, 404, "notFound", "no such page");
            return;
        }
        res.set_content(reinterpret_cast<const char*>(file->data), file->size, file->contentType);
        // Only index.html gets the Content-Security-Policy, which keeps scripts, styles and
        // connections to the same origin and forbids framing.
        if (path == "/index.html") {
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
        }
    };
    http.Get("/", [asset](const Request&, Response& res) { asset("/index.html", res); });
    // The pattern allows only lowercase letters, digits, "_" and "-" in the name, plus one of five
    // extensions, so a path with slashes never reaches the lookup.
    http.Get(R"(/([a-z0-9_-]+\.(html|js|css|svg|png)))",
             [asset](const Request& req, Response& res) { asset(req.path, res); });
}

} // namespace qingtong
