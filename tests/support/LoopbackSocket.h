#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qingtong::test {

// Small socket helpers shared by the raw-socket test servers.

// A write to a connection the client has dropped must fail, not end the process; serving
// threads call this so SIGPIPE stays blocked (a pending one dies with the thread).
void blockSigpipe();

// A listening socket on 127.0.0.1 with a port the kernel picks; throws with `owner` in the
// message when it can not listen. `port` receives the port.
int listenLoopback(const char* owner, int& port);

// Connects to 127.0.0.1:port; -1 when refused.
int connectLoopback(int port);

bool sendAll(int fd, const std::string& data);

// ASCII letter case ignored.
bool iequal(const std::string& a, const std::string& b);

// The value of the first "Name: value" line whose name matches (case ignored), leading
// blanks removed; "" when none does.
std::string headerValue(const std::vector<std::string>& headerLines, const std::string& name);

// Accepts connections on 127.0.0.1 (a port the kernel picks) and serves each on a thread
// of its own, SIGPIPE blocked there: `serve` gets the socket and the connection's 1-based
// number, and the socket is closed once it returns. stop() (or destruction) ends accepting,
// shuts every open connection down so that blocked reads return, and joins every thread;
// the owner calls it before anything `serve` uses goes away.
class LoopbackServer {
public:
    using Serve = std::function<void(int fd, int number)>;

    // Throws with `owner` in the message when it can not listen.
    LoopbackServer(const char* owner, Serve serve);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    int connectionsAccepted() const { return m_connections.load(); }
    // Set once stop() begins; long serving loops and pauses watch it.
    const std::atomic<bool>& stopping() const { return m_stop; }
    void stop();

private:
    void acceptLoop();

    Serve m_serve;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::set<int> m_openFds;
    std::thread m_acceptThread;
};

} // namespace qingtong::test
