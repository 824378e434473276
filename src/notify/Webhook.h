#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Text.h"

namespace qingtong {

// The outcome of one POST to a webhook.
struct WebhookResult {
    bool delivered = false;   // a 2xx answer
    bool retry = false;       // worth trying again (no answer, 408, 429, 5xx)
    int status = 0;           // HTTP status, 0 when none came
    std::string error;        // what went wrong, for the log and the test button
};

struct WebhookOptions {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds answerTimeout{15000};  // for sending the body and for the answer
    int attempts = 6;                                 // the first try and five retries
    std::chrono::milliseconds firstDelay{2000};      // then doubled after each failure
    std::chrono::milliseconds maxDelay{300000};
    std::size_t queueLimit = 256;                     // events waiting; the oldest go first
};

// POSTs `json` to `url` once, on the calling thread. Redirects are not followed (a POST
// must not turn into something else). The exchange observes the thread's CancelScope.
WebhookResult postWebhook(const Text& url, const std::string& json, const WebhookOptions& options);

// Delivers events to one webhook address from a thread of its own, in order, each retried
// with growing pauses while the receiver fails. post() never blocks: when the queue is full
// the oldest event is dropped (and logged), so a receiver that is down or hangs never holds
// up monitoring or a recording.
class WebhookSender {
public:
    WebhookSender(Text url, WebhookOptions options = {});
    ~WebhookSender();   // stop(0)
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    const Text& url() const { return m_url; }
    void post(std::shared_ptr<const std::string> json);
    // Lets the sender deliver what it holds for at most `grace`, then abandons the rest
    // (an exchange under way is cut within about a second) and joins the thread.
    void stop(std::chrono::milliseconds grace);
    // The first half of stop(): from now on there are no pauses between retries, and what is
    // not delivered by `deadline` is abandoned. stop() then only waits.
    void beginStop(std::chrono::steady_clock::time_point deadline);

    struct Counts {
        std::size_t delivered = 0;
        std::size_t failed = 0;    // given up after every attempt, or refused for good
        std::size_t dropped = 0;   // pushed out of a full queue
        std::size_t attempts = 0;
    };
    Counts counts() const;

private:
    void run();

    const Text m_url;
    const WebhookOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<const std::string>> m_queue;
    bool m_stopping = false;                 // no waiting between attempts any more
    std::chrono::steady_clock::time_point m_deadline;  // for delivering what is left
    std::atomic<bool> m_cancel{false};       // cuts the exchange under way
    Counts m_counts;
    bool m_dropLogged = false;               // one log line per spell of a full queue
    std::thread m_thread;
};

} // namespace qingtong
