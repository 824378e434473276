// fake-service: the loopback stand-in of the service as a program, for trying qingtong-cli
// and the desktop program without a network. It reads a scenario file (see Scenario.h),
// prints the [service] lines of Config.ini that point the programs at it, optionally writes
// them into a run directory's Config.ini, and serves until Ctrl-C.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "CommentRooms.h"
#include "Scenario.h"
#include "app/Persistence.h"
#include "platform/IniFile.h"
#include "platform/codePage.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"

namespace {

const char* const kUsage =
    "usage: fake-service [--port N] [--run-dir DIR] [--quiet] SCENARIO\n"
    "Serves the scenario over HTTPS on 127.0.0.1 until Ctrl-C, and live comments on a WebSocket\n"
    "push endpoint beside it. Prints the [service] section and the [danmaku] host of Config.ini\n"
    "that point qingtong at it; with --run-dir also writes them into DIR/Config.ini (other\n"
    "sections and keys are kept). Every request is logged on standard error unless --quiet.\n";

bool parsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port > 0 && port < 65536;
}

} // namespace

int main(int argc, char** argv)
{
    using qingtong::test::FakeService;

    int port = 0;
    std::string runDir;
    std::string scenarioPath;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--port" && i + 1 < argc) {
            if (!parsePort(argv[++i], port)) {
                std::cerr << "fake-service: bad port " << argv[i] << "\n";
                return 2;
            }
        } else if (arg == "--run-dir" && i + 1 < argc) {
            runDir = argv[++i];
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (!arg.empty() && arg[0] != '-' && scenarioPath.empty()) {
            scenarioPath = arg;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (scenarioPath.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    std::ifstream file(scenarioPath, std::ios::binary);
    if (!file) {
        std::cerr << "fake-service: can not read " << scenarioPath << "\n";
        return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();

    // Ctrl-C and SIGTERM are waited for below, never delivered to a thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeService fake(port);
    fake.setKeepRequests(false);  // nobody reads them here, and a long run would hold them all
    if (!fake.running()) {
        std::cerr << "fake-service: can not listen on 127.0.0.1" << (port ? ":" + std::to_string(port) : "") << "\n";
        return 1;
    }
    const qingtong::tools::Scenario scenario = qingtong::tools::applyScenario(text.str(), fake);
    for (const std::string& error : scenario.errors)
        std::cerr << scenarioPath << ": " << error << "\n";
    if (!scenario.errors.empty())
        return 2;

    std::unique_ptr<qingtong::test::FlvStreamServer> flv;
    if (!scenario.flvStreams.empty()) {
        // A stalled stream holds its connection (and a thread) until it is closed after a while:
        // the recorder gives up on it long before, and a long run never runs out of threads.
        flv = std::make_unique<qingtong::test::FlvStreamServer>(false, 256);
        flv->setKeepBodies(false);  // nobody reads them here, and a long run would hold every byte sent
        qingtong::test::FlvStreamServer::Script endless;
        endless.tags = -1;
        // A video and an audio tag every 40 ms of media: one tag each 20 ms keeps the stream at
        // the wall clock's pace, as a real broadcast is (a slower one is ended as crawling).
        endless.interval = std::chrono::milliseconds(20);
        endless.payload = 2048;
        flv->setScript(endless);
        for (const auto& stream : scenario.flvStreams) {
            const std::string path = "/live/" + stream.roomId + ".flv";
            // A room with comments streams in real time (a tag pair of 40 ms every 40 ms), so
            // that the comments' media times and the stream's agree.
            const bool commented = std::any_of(scenario.comments.begin(), scenario.comments.end(),
                                               [&](const auto& plan) { return plan.roomId == stream.roomId; });
            if (commented && stream.body.empty() && stream.seconds < 0 && stream.end == "ends") {
                qingtong::test::FlvStreamServer::Script script = endless;
                script.interval = std::chrono::milliseconds(20);
                script.steadyPace = true;
                flv->setScript(path, script);
            }
            if (!stream.body.empty()) {
                qingtong::test::FlvStreamServer::Script script = endless;
                script.body = stream.body;
                script.bodyRate = stream.bytesPerSecond;
                flv->setScript(path, script);
            } else if (stream.seconds >= 0 || stream.end != "ends") {
                qingtong::test::FlvStreamServer::Script script = endless;
                using Failure = qingtong::test::FlvStreamServer::Script::Failure;
                if (commented) {
                    script.interval = std::chrono::milliseconds(20);
                    script.steadyPace = true;
                }
                const int tags = stream.seconds < 0 ? -1 : static_cast<int>(stream.seconds * 1000 / script.interval.count());
                if (stream.end == "ends") {
                    script.tags = tags;
                } else if (stream.end == "404") {
                    script.failure = Failure::NotFound;
                } else {
                    // Cut or silent once the stream has run its time.
                    script.failure = stream.end == "cut" ? Failure::Cut : Failure::Stall;
                    script.stallFor = std::chrono::minutes(5);
                    script.failAfter = static_cast<std::size_t>(tags < 0 ? 0 : tags) * (endless.payload + 15);
                }
                flv->setScript(path, script);
            }
            fake.setStreamUrl(stream.roomId, flv->url(path));
        }
    }

    // The comment push endpoint; every room may connect to it (rooms without comments get a
    // connection that only answers heartbeats).
    qingtong::tools::CommentRooms comments(scenario.comments, [&](const std::string& roomId) {
        qingtong::tools::CommentRooms::Room room;
        for (const auto& stream : scenario.flvStreams) {
            if (stream.roomId != roomId || !flv)
                continue;
            const std::string path = "/live/" + roomId + ".flv";
            qingtong::test::FlvStreamServer* server = flv.get();
            room.streamStart = [server, path] { return server->latestStart(path); };
            room.streamSeconds = stream.body.empty() && stream.end == "ends" ? stream.seconds : -1;
        }
        return room;
    });

    std::mutex logMutex;
    if (!quiet) {
        fake.setRequestObserver([&logMutex](const FakeService::Request& r) {
            std::lock_guard lock(logMutex);
            std::cerr << "fake-service: " << r.method << " " << r.path << (r.query.empty() ? "" : "?") << r.query
                      << (r.body.empty() ? "" : "  body: " + r.body) << std::endl;
        });
    }

    std::cout << fake.serviceIniSection();
    std::cout << "[danmaku]\nhost=" << comments.host() << "\n";
    if (!runDir.empty()) {
        const qingtong::Text config = qingtong::configPath(qingtong::utf8ToAnsi(runDir));
        if (!fake.writeServiceConfig(runDir) || !qingtong::IniFile(config).setValue("danmaku", "host", comments.host())) {
            std::cerr << "fake-service: can not write " << runDir << "/Config.ini\n";
            return 1;
        }
        std::cout << "; written into " << runDir << "/Config.ini\n";
    }
    if (!scenario.pasteLines.empty()) {
        std::cout << "; lines to try with qingtong-cli add:\n";
        for (const std::string& line : scenario.pasteLines)
            std::cout << ";   " << line << "\n";
    }
    std::cout << "; serving on https://" << fake.host() << " until Ctrl-C" << std::endl;

    // The live schedule: each change at its moment, told on standard output.
    std::mutex scheduleMutex;
    std::condition_variable scheduleStop;
    bool stopping = false;
    std::thread scheduleThread;
    if (!scenario.schedule.empty()) {
        scheduleThread = std::thread([&, changes = scenario.schedule] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<qingtong::tools::LiveChange> sorted = changes;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.atSeconds < b.atSeconds; });
            for (const auto& change : sorted) {
                {
                    std::unique_lock lock(scheduleMutex);
                    if (scheduleStop.wait_until(lock, start + std::chrono::seconds(change.atSeconds), [&] { return stopping; }))
                        return;
                }
                const bool known = fake.setLive(change.uid, change.live, change.roomId);
                std::lock_guard lock(logMutex);
                std::cout << "; at " << change.atSeconds << " s: " << change.uid << (change.live ? " live" : " offline")
                          << (known ? "" : " (no such user)") << std::endl;
            }
        });
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "; " << fake.blockingSpells() << " blocks, " << fake.blockedAnswers() << " answers refused\n";
    {
        std::lock_guard lock(scheduleMutex);
        stopping = true;
    }
    scheduleStop.notify_all();
    if (scheduleThread.joinable())
        scheduleThread.join();
    std::cout << "; stopped" << std::endl;
    fake.stop();
    return 0;
}
