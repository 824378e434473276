// bench_server: the web server of qingtong-cli serve over a large table.
//
//   bench_server serve ROWS        serves a table of ROWS users on 127.0.0.1 (port printed first)
//                                  until standard input closes
//   bench_server sweep ROWS CLIENTS SWEEPS
//                                  CPU time of the process per sweep that changes two cells of
//                                  every row (live state and file size, as a monitor sweep where
//                                  everything changes), with CLIENTS event-stream clients reading
//                                  in another process; once with no web side at all (the table
//                                  alone: the reference), then with the event hub and the server.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppContext.h"
#include "face/RowText.h"
#include "monitor/MonitorController.h"
#include "platform/codePage.h"
#include "server/EventHub.h"
#include "server/WebServer.h"

using namespace qingtong;

namespace {

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void fillTable(AppContext& context, int rows)
{
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i + 1);
        MonitorRecord row;
        row.nickname = "主播" + n;
        row.account = "account_" + n;
        row.userId = std::to_string(58700000000LL + i);
        row.live = i % 3 == 0 ? LiveState::Live : LiveState::NotLive;
        if (i % 3 == 0) {
            row.room = std::to_string(7312345678901000000LL + i);
            row.stream = "https://pull-flv.example.com/stage/stream-" + n + ".flv";
            row.recording = RecordState::Downloading;
            row.size = SizeState::Measured;
            row.bytes = 12.5 * 1024 * 1024;
            row.recordingId = static_cast<std::uint32_t>(i + 1);
            row.filePath = "/srv/录像/主播" + n + "_202405012015.flv";
        }
        context.list.appendRow(row);
    }
}

// A table of `rows` users with the web side of serve over it, listening on a free port.
struct WebSide {
    explicit WebSide(int rows, EventHubLimits limits = {})
    {
        context.runDirectory = "/tmp";
        fillTable(context, rows);
        hub = std::make_unique<EventHub>(context, limits);
        controller = std::make_unique<MonitorController>(context);
        WebServerOptions options;
        options.listen = {"127.0.0.1", 0};
        server = std::make_unique<WebServer>(context, *controller, *hub, nullptr, options);
        std::string error;
        if (!server->start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    }
    ~WebSide() { server->stop(); }

    AppContext context;
    std::unique_ptr<EventHub> hub;
    std::unique_ptr<MonitorController> controller;
    std::unique_ptr<WebServer> server;
};

// `whole` and `tenths` tenths of a megabyte.
std::uint64_t megabytes(int whole, int tenths)
{
    return (static_cast<std::uint64_t>(whole) * 10 + static_cast<std::uint64_t>(tenths)) * 1024 * 1024 / 10 + 1;
}

void setSize(AppContext& context, RowId id, int whole, int tenths)
{
    context.list.updateById(id, [&](MonitorRecord& row) {
        row.size = SizeState::Measured;
        row.bytes = megabytes(whole, tenths);
    });
}

// One sweep: two cells of every row change.
void sweep(AppContext& context, const std::vector<RowId>& ids, int round)
{
    for (std::size_t i = 0; i < ids.size(); ++i) {
        context.list.updateById(ids[i], [&](MonitorRecord& row) {
            row.live = (i + static_cast<std::size_t>(round)) % 2 ? LiveState::Live : LiveState::NotLive;
        });
        setSize(context, ids[i], round + 10, static_cast<int>(i % 10));
    }
}

// The readers: CLIENTS event streams on PORT, each read to the end; reports on `done` when
// every client has seen `marker`.
[[noreturn]] void readers(int port, int clients, const std::string& marker, int done)
{
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::_Exit(2);
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), 0);
        fds.push_back(fd);
    }
    std::vector<std::string> tails(fds.size());
    std::vector<bool> seen(fds.size(), false);
    int left = clients;
    std::vector<char> buffer(1 << 16);
    while (left > 0) {
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 60000) <= 0)
            std::_Exit(3);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::recv(fds[i], buffer.data(), buffer.size(), 0);
            if (n <= 0)
                std::_Exit(4);
            if (seen[i])
                continue;
            // Only the last bytes are kept, enough to find the marker across two reads.
            tails[i].append(buffer.data(), static_cast<std::size_t>(n));
            if (tails[i].find(marker) != std::string::npos) {
                seen[i] = true;
                --left;
            }
            if (tails[i].size() > 4096)
                tails[i].erase(0, tails[i].size() - 4096);
        }
    }
    (void)!::write(done, "x", 1);
    // Keep reading until the parent goes away, so no stream stalls.
    for (;;) {
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 60000) <= 0)
            std::_Exit(0);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if ((polls[i].revents & (POLLIN | POLLHUP)) && ::recv(fds[i], buffer.data(), buffer.size(), 0) <= 0)
                std::_Exit(0);
        }
    }
}

int runSweeps(int rows, int clients, int sweeps)
{
    // The reference: the table alone, nobody listening.
    {
        AppContext context;
        fillTable(context, rows);
        const std::vector<RowId> ids = context.list.ids();
        const double before = cpuSeconds();
        for (int s = 0; s < sweeps; ++s)
            sweep(context, ids, s);
        const double per = (cpuSeconds() - before) / sweeps;
        std::printf("table alone:                  %8.1f ms CPU per sweep of %d rows\n", per * 1000, rows);
    }

    int portPipe[2];
    int donePipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(donePipe) != 0)
        return 1;
    const std::string marker = "\"text\":\"" + sizeText(SizeState::Measured, megabytes(sweeps + 50, 9)) + "\"";
    const pid_t child = clients > 0 ? ::fork() : 0;
    if (clients > 0 && child == 0) {
        int port = 0;
        if (::read(portPipe[0], &port, sizeof port) != sizeof port)
            std::_Exit(1);
        readers(port, clients, marker, donePipe[1]);
    }

    if (clients > 0)
        ::close(donePipe[1]);  // so a reader that ends early is seen, not waited for

    // The sweeps run as fast as the table takes them, faster than a client reads: the backlog
    // holds them all, so that no client is dropped and every change reaches every client.
    EventHubLimits limits;
    limits.backlogEvents = static_cast<std::size_t>(rows) * 2 * (sweeps + 1);
    limits.backlogBytes = limits.backlogEvents * 256;
    WebSide web(rows, limits);
    AppContext& context = web.context;
    EventHub& hub = *web.hub;
    const std::vector<RowId> ids = context.list.ids();
    if (clients > 0) {
        const int port = web.server->port();
        (void)!::write(portPipe[1], &port, sizeof port);
        while (hub.clientCount() < static_cast<std::size_t>(clients))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the snapshots go out first
    }
    const double before = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int s = 0; s < sweeps; ++s)
        sweep(context, ids, s);
    // The last change, which every client waits for: the sweep's CPU includes sending it all.
    setSize(context, ids.back(), sweeps + 50, 9);
    if (clients > 0) {
        char c;
        if (::read(donePipe[0], &c, 1) != 1) {
            std::fprintf(stderr, "a reader of the event stream ended early (dropped by the server?)\n");
            return 1;
        }
    }
    const double per = (cpuSeconds() - before) / sweeps;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBefore;
    std::printf("table + web server, %3d clients: %6.1f ms CPU per sweep, %.2f s for %d sweeps to reach every client\n",
                clients, per * 1000, wall.count(), sweeps);
    std::printf("events published: %llu, clients dropped: %zu\n",
                static_cast<unsigned long long>(hub.publishedEvents()), hub.droppedClients());
    if (clients > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return 0;
}

int runServe(int rows)
{
    WebSide web(rows);
    std::printf("%d\n", web.server->port());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3)
        return runServe(std::atoi(argv[2]));
    if (mode == "sweep" && argc == 5)
        return runSweeps(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: bench_server serve ROWS | sweep ROWS CLIENTS SWEEPS\n");
    return 2;
}
