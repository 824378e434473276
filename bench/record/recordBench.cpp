// bench_record: the stream download of a recording, measured against a loopback server.
//
//   bench_record serve [FLV]           serves until killed; prints its port first
//       /bytes/MIB     MIB mebibytes of FLV-like data as fast as possible, then a clean close
//       /rate/KBPS     an endless stream at KBPS kilobytes per second (25 pieces a second)
//       /flv           the file FLV as fast as possible (a real stream: see bench_flv make)
//       /flvrate/KBPS  the file FLV at KBPS kilobytes per second
//   bench_record fetch URL FILE        one download into FILE the old way (straight to the file);
//                                      prints bytes, seconds, CPU seconds
//   bench_record record URL DIR on|off one download through the recording's stage, repair on or
//                                      off (files in DIR, head kept current and synced as in a
//                                      recording)
//   bench_record many URL N SECONDS DIR [on|off]
//                                      N simultaneous recordings for SECONDS, then stopped (without
//                                      on|off: straight to the file); prints bytes and the peak
//                                      resident memory

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "flv/FlvStage.h"
#include "platform/files.h"
#include "platform/net/UrlDownload.h"

namespace {

std::string g_flvPath;

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The FLV file, in pieces of `piece` bytes, one piece every `pause` (none: as fast as possible).
void sendFile(int fd, std::size_t piece, std::chrono::milliseconds pause)
{
    const int file = ::open(g_flvPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    std::vector<char> buffer(piece);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = ::read(file, buffer.data(), buffer.size());
        if (n <= 0 || !sendAll(fd, buffer.data(), static_cast<std::size_t>(n)))
            break;
        if (pause.count() > 0) {
            next += pause;
            std::this_thread::sleep_until(next);
        }
    }
    ::close(file);
}

void serveConnection(int fd, const std::string& block)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n";
    sendAll(fd, head.data(), head.size());
    if (path == "/flv") {
        sendFile(fd, 256 * 1024, std::chrono::milliseconds(0));
    } else if (path.rfind("/flvrate/", 0) == 0) {
        sendFile(fd, static_cast<std::size_t>(std::atoll(path.c_str() + 9)) * 1000 / 25, std::chrono::milliseconds(40));
    } else {
        sendAll(fd, "FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    }
    if (path.rfind("/bytes/", 0) == 0) {
        const long long total = std::atoll(path.c_str() + 7) * 1024 * 1024;
        for (long long sent = 0; sent < total; sent += static_cast<long long>(block.size())) {
            const std::size_t n = static_cast<std::size_t>(std::min<long long>(total - sent, block.size()));
            if (!sendAll(fd, block.data(), n))
                break;
        }
    } else if (path.rfind("/rate/", 0) == 0) {
        const std::size_t piece = static_cast<std::size_t>(std::atoll(path.c_str() + 6)) * 1000 / 25;
        const std::string data(piece, '\x42');
        auto next = std::chrono::steady_clock::now();
        while (sendAll(fd, data.data(), data.size())) {
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

int serve()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0)
        return 1;
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    std::string block(256 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::thread(serveConnection, fd, std::cref(block)).detach();
    }
}

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Files of a recording in DIR: rec<N>_<k>.flv, made when the stage asks.
class BenchFiles : public qingtong::flv::FileSink {
public:
    explicit BenchFiles(std::string prefix) : m_prefix(std::move(prefix)) {}
    qingtong::FileHandle openFile(qingtong::flv::FileReason, std::string& path) override
    {
        return qingtong::createNumberedFile(m_prefix, ".flv", path);
    }

private:
    std::string m_prefix;
};

// One download through the stage, as a recording makes it.
qingtong::net::DownloadOutcome record(const std::string& url, const std::string& prefix, bool repair,
                                      const std::atomic<bool>& stop)
{
    BenchFiles files(prefix);
    qingtong::flv::StageOptions options;
    options.repair = repair;
    qingtong::flv::FlvStage stage(files, options);
    const qingtong::net::BodySink sink = [&](const char* data, std::size_t size) { return stage.push(data, size); };
    qingtong::net::DownloadOutcome outcome =
        qingtong::net::urlDownloadToSink(url, sink, [&](std::uint64_t) { return !stop.load(); });
    stage.finish();
    return outcome;
}

void report(const qingtong::net::DownloadOutcome& outcome, std::chrono::steady_clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bytes %llu seconds %.3f cpu %.3f MiB/s %.1f result %d\n",
                static_cast<unsigned long long>(outcome.bytesWritten), seconds, cpuSeconds(),
                static_cast<double>(outcome.bytesWritten) / 1048576.0 / seconds, static_cast<int>(outcome.result));
}

int fetch(const std::string& url, const std::string& file)
{
    const auto start = std::chrono::steady_clock::now();
    const qingtong::net::DownloadOutcome outcome =
        qingtong::net::urlDownloadToFile(url, file, [](std::uint64_t) { return true; });
    report(outcome, start);
    return outcome.result == qingtong::net::DownloadResult::Completed ? 0 : 1;
}

int recordOne(const std::string& url, const std::string& dir, bool repair)
{
    const auto start = std::chrono::steady_clock::now();
    const std::atomic<bool> stop{false};
    const qingtong::net::DownloadOutcome outcome = record(url, dir + "/rec", repair, stop);
    report(outcome, start);
    return outcome.result == qingtong::net::DownloadResult::Completed ? 0 : 1;
}

int many(const std::string& url, int count, int seconds, const std::string& dir, const std::string& mode)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> total{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            const std::string prefix = dir + "/rec" + std::to_string(i);
            if (mode.empty()) {
                ::unlink((prefix + ".flv").c_str());
                total += qingtong::net::urlDownloadToFile(url, prefix + ".flv",
                                                          [&](std::uint64_t) { return !stop.load(); })
                             .bytesWritten;
            } else {
                total += record(url, prefix, mode == "on", stop).bytesWritten;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("recordings %d (%s) seconds %d bytes %llu peak-rss-kib %ld cpu %.3f\n", count,
                mode.empty() ? "straight to the file" : (mode == "on" ? "repair on" : "repair off"), seconds,
                total.load(), usage.ru_maxrss, cpuSeconds());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && (argc == 2 || argc == 3)) {
        if (argc == 3)
            g_flvPath = argv[2];
        return serve();
    }
    if (mode == "fetch" && argc == 4)
        return fetch(argv[2], argv[3]);
    if (mode == "record" && argc == 5)
        return recordOne(argv[2], argv[3], std::string(argv[4]) == "on");
    if (mode == "many" && (argc == 6 || argc == 7))
        return many(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argc == 7 ? argv[6] : "");
    std::fprintf(stderr, "usage: bench_record serve [FLV] | fetch URL FILE | record URL DIR on|off | "
                         "many URL N SECONDS DIR [on|off]\n");
    return 2;
}
