#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "danmaku/DanmakuSettings.h"
#include "danmaku/PushProtocol.h"

namespace qingtong::danmaku {

// Receives what the connection decodes, on the connection's thread: one call per batch of
// messages (gifts only once their combo has finished).
class DanmakuSink {
public:
    virtual ~DanmakuSink() = default;
    virtual void onEvents(const std::vector<DanmakuEvent>& events) = 0;
};

struct ClientOptions {
    DanmakuSettings settings;
    std::string roomId;
    std::string cookie;          // the cookies the web pages gave (ttwid)
    std::string proxy;           // libcurl's proxy text; "" for a direct connection
    bool verifyTls = false;
    std::chrono::milliseconds heartbeat{10000};
    std::chrono::milliseconds silence{30000};      // no frame for this long: reconnect
    std::chrono::milliseconds retryFirst{2000};    // first wait after a failure, doubled per failure
    std::chrono::milliseconds refusedFirst{30000}; // first wait after a refused handshake, doubled
    std::chrono::milliseconds retryMax{300000};
    std::chrono::milliseconds giftIdle{10000};
    std::chrono::milliseconds connectTimeout{15000};
};

// One room's connection to the push service, on a thread of its own: connects, answers with
// heartbeats and acks, reconnects when the connection breaks or goes silent, and waits longer
// and longer after refusals. It ends when the broadcast ends (the control message) or when
// stopped; a stop takes effect within a second. Trouble is logged, never raised. The sink must
// outlive the client (or its stop()).
class DanmakuClient {
public:
    DanmakuClient(ClientOptions options, DanmakuSink& sink);
    ~DanmakuClient();
    DanmakuClient(const DanmakuClient&) = delete;
    DanmakuClient& operator=(const DanmakuClient&) = delete;

    void start();
    // Raises the stop flag and joins the thread. Open gift combos are handed to the sink first.
    void stop();

    struct Figures {
        std::uint64_t connections = 0;   // handshakes that upgraded
        std::uint64_t refusals = 0;      // handshakes answered without upgrading
        std::uint64_t failures = 0;      // connections that could not be made or broke
        std::uint64_t silences = 0;      // connections given up for silence
        std::uint64_t comments = 0;      // chat messages handed to the sink
        std::uint64_t acks = 0;
        std::uint64_t heartbeats = 0;
        bool ended = false;              // the broadcast's end came
    };
    Figures figures() const;
    // The reason of the last refusal or failure; "" when there was none.
    std::string lastProblem() const;

private:
    void run();
    // One connection, from the handshake to its end. False when the client is to stop.
    bool connectOnce();
    void waitBeforeRetry(std::chrono::milliseconds delay);
    void deliver(std::vector<DanmakuEvent>& events);

    ClientOptions m_options;
    DanmakuSink& m_sink;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    GiftCombiner m_gifts;
    std::vector<std::uint64_t> m_recentIds;   // ring of message ids seen, for repeats after a reconnect
    std::size_t m_recentNext = 0;
    int m_failuresInRow = 0;
    int m_refusalsInRow = 0;

    std::atomic<std::uint64_t> m_connections{0}, m_refusals{0}, m_failures{0}, m_silences{0}, m_comments{0},
        m_acks{0}, m_heartbeats{0};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_problemMutex;
    std::string m_lastProblem;
};

} // namespace qingtong::danmaku
