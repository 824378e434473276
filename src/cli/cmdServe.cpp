// qingtong-cli serve: monitoring as `monitor` runs it, with the web page, the HTTP API and the
// event stream served from the same process.

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "cli/Cli.h"
#include "cli/MonitorRun.h"
#include "cli/Terminal.h"
#include "danmaku/RecordingComments.h"
#include "monitor/AfterRecording.h"
#include "monitor/MonitorController.h"
#include "notify/Notifier.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/privateFile.h"
#include "platform/stopEvents.h"
#include "server/EventHub.h"
#include "server/Password.h"
#include "server/ServerConfig.h"
#include "server/WebServer.h"

namespace qingtong::cli {

namespace {

const std::string kHelp = std::string(
    "usage: qingtong-cli [--dir DIR] [--verbose] serve [--listen ADDR:PORT] [options]\n"
    "Monitors and records as `monitor` does and serves the web page and the HTTP API at\n"
    "http://ADDR:PORT/ (default 127.0.0.1:8020, or [server] listen of Config.ini; port 0 picks\n"
    "a free port). On an address other than loopback every request needs the password set with\n"
    "`qingtong-cli settings --password`; without one, serve refuses to start. On loopback it needs\n"
    "the access token of the run instead: open the link it prints, or send the token kept in\n"
    "DIR/serve.token (readable by its owner only) as a bearer token. Monitoring starts\n"
    "at once when the list has users. Ctrl-C, SIGTERM or SIGHUP stops every recording\n"
    "(\"下载终止\"), saves the list and exits.\n"
    "options:\n"
    "  --listen ADDR:PORT  where to listen (127.0.0.1:8020, 0.0.0.0:8020, [::1]:8020, ...)\n"
    "  --idle              do not start monitoring; the page or the API starts it\n")
    + kMonitorOptionsHelp + "  -h, --help          this text\n";

// Status texts go to the page's event stream and into the log.
class ServeStatus : public StatusSink {
public:
    explicit ServeStatus(EventHub& hub) : m_hub(hub) {}
    void setStatus(const Text& text) override
    {
        m_hub.setStatus(text);
        log::info("{}", log::text(text));
    }

private:
    EventHub& m_hub;
};

// Where the run's access token is kept while serve runs on loopback.
constexpr const char* kAccessTokenFile = "serve.token";

int runServe(Env& env, const std::vector<std::string>& args)
{
    MonitorOptions options;
    options.scheduled = true;
    std::string listen;
    bool idle = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            env.out << kHelp;
            return 0;
        }
        if (arg == "--listen") {
            if (i + 1 >= args.size()) {
                env.err << "serve: --listen needs ADDR:PORT\n";
                return 2;
            }
            listen = args[++i];
            continue;
        }
        if (arg == "--idle") {
            idle = true;
            continue;
        }
        const int taken = takeMonitorOption(args, i, options, env.err, "serve");
        if (taken == 2)
            return 2;
        if (taken == 0 || arg == "--sweeps") {
            env.err << "serve: unknown option " << arg << "\n" << kHelp;
            return 2;
        }
    }

    AppContext& context = env.context;
    const ServerConfig config = loadServerConfig(context.runDirectory);
    if (listen.empty())
        listen = config.listen.empty() ? std::string(kDefaultListen) : ansiToUtf8(config.listen);
    WebServerOptions webOptions;
    if (!parseListenAddress(listen, webOptions.listen)) {
        env.err << "serve: not an address to listen on: " << listen << " (give ADDR:PORT, for example 127.0.0.1:8020)\n";
        return 2;
    }
    webOptions.requireLogin = !isLoopbackHost(webOptions.listen.host);
    webOptions.passwordHash = ansiToUtf8(config.passwordHash);
    if (webOptions.requireLogin && webOptions.passwordHash.empty()) {
        env.err << "serve: " << listen
                << " is reachable from other machines; set a password first with\n"
                   "  qingtong-cli settings --password\n"
                   "or listen on a loopback address (127.0.0.1).\n";
        return 1;
    }

    // On loopback every local process could reach the server: the API needs a secret of this
    // run, which only the owner of the run directory can read (or take from the link below).
    const std::string tokenFile = nativePath(context.runDirectory + "/" + kAccessTokenFile);
    if (!webOptions.requireLogin) {
        webOptions.accessToken = randomHex(32);
        if (webOptions.accessToken.empty() || !writePrivateFile(tokenFile, webOptions.accessToken + "\n")) {
            env.err << "serve: can not write the access token to " << tokenFile << "\n";
            return 1;
        }
    }

    EventHub hub(context);
    ServeStatus status(hub);
    StatusSink* previousStatus = context.status;
    context.status = &status;
    hub.setStatus(utf8ToAnsi("当前状态 -> 就绪。"));  // where the start-up load left the status

    auto notifier = std::make_shared<Notifier>(context.notify);
    notifier->addListener([&hub](const NotifyEvent& event) { hub.publish("notify", eventJson(event)); });
    options.events = notifier;
    // Live comments beside each recording, when [danmaku] (or the user's own setting) asks.
    options.observers.push_back(danmaku::recordingCommentsFactory(context));
    AfterRecording afterWork(context, notifier);
    afterWork.resumeInterrupted();
    options.observers.push_back(afterWork.observerFactory());

    int exitCode = 0;
    {
        MonitorController controller(context, options);
        WebServer server(context, controller, hub, notifier.get(), webOptions);
        std::string error;
        if (!server.start(error)) {
            env.err << "serve: " << error << "\n";
            exitCode = 1;
        } else {
            const std::string host = webOptions.listen.host.find(':') != std::string::npos
                ? "[" + webOptions.listen.host + "]" : webOptions.listen.host;
            env.out << "serving http://" << host << ":" << server.port() << "/" << std::endl;
            if (!webOptions.accessToken.empty())
                env.out << "open http://" << host << ":" << server.port() << "/#token=" << webOptions.accessToken
                        << "  (the token is also in " << tokenFile << ")" << std::endl;
            log::info("serving http://{}:{}/{}", host, server.port(), webOptions.requireLogin ? " (password required)" : "");
            if (!idle && context.list.rowCount() > 0)
                controller.startMonitoring();
            hub.setMonitoring(controller.isMonitoring());

            std::mutex mutex;
            std::condition_variable stopped;
            bool stop = false;
            {
                StopListener stopper([&](int sig) {
                    log::info("signal {}: stopping", sig);
                    std::lock_guard lock(mutex);
                    stop = true;
                    stopped.notify_all();
                });
                std::unique_lock lock(mutex);
                stopped.wait(lock, [&] { return stop; });
            }
            // The page and the API go first, so nothing new starts while the rest ends.
            server.stop();
            if (controller.isMonitoring())
                controller.stopMonitoring();
            controller.shutdown();
        }
        server.stop();
        controller.shutdown();
        // What the last recordings left to do is handed over: conversions are done again at
        // the next start.
        afterWork.finish(std::chrono::milliseconds(0));
    }
    if (!webOptions.accessToken.empty())
        removeFile(textPath(tokenFile));   // the secret ends with the run
    notifier->shutdown(kNotifyGrace);
    context.status = previousStatus;
    // Writes only what this run changed, into the list as another run may have left it.
    saveMonitorList(context);
    return exitCode;
}

} // namespace

QINGTONG_CLI_COMMAND_TAKING_SIGNALS(serve, "serve [--listen ADDR:PORT] [--idle] [--row-pause-ms MS] [--sweep-pause-ms MS] [--stall-seconds S]",
                     runServe)

} // namespace qingtong::cli
