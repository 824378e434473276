// Peak resident memory of one service query whose answer is a JSON document of a given size.
//   bench_answer MIB [room|live]
// The fake service runs in a child process, so only the query's own memory is counted: the
// peak (VmHWM) is reset just before the query and read just after it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "service/Queries.h"
#include "service/ServiceConfig.h"
#include "support/FakeService.h"

namespace {

long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string wanted = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(wanted, 0) == 0)
            return std::strtol(line.c_str() + wanted.size(), nullptr, 10);
    return -1;
}

// A well-formed answer of about `bytes` bytes: the normal fields and one long padding string.
std::string answer(bool room, std::size_t bytes)
{
    const std::string head = room ? "{\"data\":{\"room\":{\"stream_url\":{\"rtmp_pull_url\":\"https://127.0.0.1:1/a.flv\"},"
                                    "\"owner\":{\"id\":1,\"nickname\":\"x\",\"display_id\":\"d\"},\"pad\":\""
                                  : "{\"data\":[{\"user_live\":[{\"live_status\":1,\"room_id\":7}],\"pad\":\"";
    const std::string tail = room ? "\"}},\"status_code\":0}" : "\"}],\"status_code\":0}";
    std::string body = head;
    if (bytes > head.size() + tail.size())
        body.append(bytes - head.size() - tail.size(), 'x');
    return body + tail;
}

} // namespace

int main(int argc, char** argv)
{
    const double mib = argc > 1 ? std::atof(argv[1]) : 8;
    const bool room = argc < 3 || std::string(argv[2]) != "live";
    const std::size_t bytes = static_cast<std::size_t>(mib * 1024 * 1024);

    int ports[2];
    if (::pipe(ports) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        qingtong::test::FakeService fake;
        using E = qingtong::test::FakeService::Endpoint;
        fake.setRawAnswer(room ? E::RoomInfo : E::LiveStatus, answer(room, bytes));
        const int port = fake.port();
        if (::write(ports[1], &port, sizeof port) != sizeof port)
            return 1;
        ::pause();
        return 0;
    }
    int port = 0;
    if (::read(ports[0], &port, sizeof port) != sizeof port || port <= 0)
        return 1;

    qingtong::ServiceConfig config;
    config.webcastHost = "127.0.0.1:" + std::to_string(port);
    qingtong::setServiceConfig(config);
    // One small query first, so that TLS and the pools are set up before the measurement.
    (void)qingtong::queryLiveStatus("0");

    const long before = statusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";   // resets VmHWM to the current RSS
    bool ok;
    if (room)
        ok = !qingtong::queryRoomInfo("7").failure.failed();
    else
        ok = qingtong::queryLiveStatus("1").live;
    const long peak = statusKiB("VmHWM");
    std::printf("%s answer %.1f MiB: query %s, resident before %ld KiB, peak %ld KiB, growth %.1f MiB (%.2f x the answer)\n",
                room ? "room" : "live-status", mib, ok ? "read it" : "failed", before, peak,
                (peak - before) / 1024.0, (peak - before) / 1024.0 / mib);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 0;
}
