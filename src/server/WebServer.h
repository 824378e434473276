#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "app/AppContext.h"
#include "commands/Commands.h"
#include "server/BoundedHttpServer.h"
#include "server/ServerConfig.h"

namespace qingtong {

class Auth;
class EventHub;
class MonitorController;
class Notifier;

struct WebServerOptions {
    ListenAddress listen{"127.0.0.1", 8020};
    bool requireLogin = false;        // every request needs the password (non-loopback addresses)
    std::string passwordHash;
    // Without a password: when set, every API request needs this secret of the run instead
    // (the page gets it from the link that serve prints, scripts from the token file).
    std::string accessToken;
    double passwordChecksPerSecond = 0.5;     // password checks of all addresses together
    int passwordCheckBurst = 20;
    HttpLimits http;
    std::size_t maxAddBytes = 256 * 1024;     // body of POST /api/users
    std::size_t maxAddLines = 1000;
    std::size_t maxLineBytes = 2048;
    std::size_t maxSettingsBytes = 64 * 1024;
    std::size_t maxBatches = 4;               // add batches running at once
    std::chrono::milliseconds keepAliveEvery{15000};   // comment line on a quiet event stream
};

// The HTTP API, the event stream and the web page of `qingtong-cli serve`, over the same
// table, controller and notifier as monitoring. Requests run on the server's own threads;
// nothing here blocks monitoring or a recording.
class WebServer {
public:
    WebServer(AppContext& context, MonitorController& controller, EventHub& hub, Notifier* notifier,
              WebServerOptions options);
    ~WebServer();   // stop()
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address and serves from a thread of its own; false (and why) when the
    // address can not be used.
    bool start(std::string& error);
    int port() const { return m_port; }
    // Ends the event streams, refuses new connections and waits for the requests under way.
    void stop();

    const BoundedHttpServer& http() const { return *m_http; }

private:
    void routes();
    // The handlers of each area, each in a file of its own (PageRoutes.cpp, ...).
    void pageRoutes();
    void authRoutes();
    void userRoutes();
    void monitorRoutes();
    void settingsRoutes();
    void eventRoutes();

    AppContext& m_context;
    MonitorController& m_controller;
    Commands m_commands;
    EventHub& m_hub;
    Notifier* m_notifier;
    const WebServerOptions m_options;
    std::unique_ptr<Auth> m_auth;
    std::unique_ptr<BoundedHttpServer> m_http;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_userSettingsMutex;   // one change of userSettings.ini at a time
    std::mutex m_batchMutex;
    std::size_t m_batches = 0;
    std::atomic<bool> m_stopping{false};   // cuts the service exchanges of add batches
};

} // namespace qingtong
