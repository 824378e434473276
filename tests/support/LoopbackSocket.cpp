#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace qingtong::test {

void blockSigpipe()
{
    // The mask applies to the calling thread only; sendAll also passes MSG_NOSIGNAL.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int listenLoopback(const char* owner, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads back which port it chose.
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(std::string(owner) + ": cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the buffer, so the loop resumes at `done`; a zero or negative
        // return gives false.
        const ssize_t w = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool iequal(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string headerValue(const std::vector<std::string>& headerLines, const std::string& name)
{
    for (const auto& line : headerLines) {
        const auto colon = line.find(':');
        // Only the first colon splits, so "Host: a:80" matches name "Host" with value "a:80".
        if (colon != std::string::npos && iequal(line.substr(0, colon), name)) {
            std::string v = line.substr(colon + 1);
            // Only leading spaces are stripped; tabs and trailing blanks stay.
            while (!v.empty() && v.front() == ' ')
                v.erase(0, 1);
            return v;
        }
    }
    return {};
}

LoopbackServer::LoopbackServer(const char* owner, Serve serve) : m_serve(std::move(serve))
{
    m_listenFd = listenLoopback(owner, m_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop()
{
    // exchange makes a second call, such as the destructor after an explicit stop(), return at
    // once.
    if (m_stop.exchange(true))
        return;
    // Joining the accept thread first means no worker can be added after the swap below.
    m_acceptThread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // shutdown rather than close: it wakes blocked reads while the worker still owns the
        // descriptor and closes it itself.
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(m_workers);
    }
    for (auto& t : workers)
        t.join();
    ::close(m_listenFd);
}

void LoopbackServer::acceptLoop()
{
    while (!m_stop.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 20 ms timeout lets the loop recheck m_stop.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);   // no Nagle pause between head and body
        const int number = ++m_connections;
        std::lock_guard lock(m_mutex);
        m_openFds.insert(fd);
        m_workers.emplace_back([this, fd, number] {
            blockSigpipe();
            m_serve(fd, number);
            {
                std::lock_guard lock(m_mutex);
                // Erasing before close keeps stop() from shutting down a later socket that reuses
                // this descriptor number.
                m_openFds.erase(fd);
            }
            ::close(fd);
        });
    }
}

} // namespace qingtong::test
