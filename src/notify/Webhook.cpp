/*
 * postWebhook performs one synchronous POST and classifies the outcome as delivered, worth
 * retrying, or final. WebhookSender runs one worker thread per address, which takes events in
 * order from a bounded queue and retries each with doubling pauses. The event being sent stays at
 * the queue's front until its attempts end, so an empty queue means nothing is in flight. Stopping
 * happens in two phases: beginStop() sets the stopping flag and a first-wins deadline, and stop()
 * waits for an empty queue or that deadline, then raises m_cancel, which the worker's CancelScope
 * observes, and joins.
 */
#include "notify/Webhook.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/net/CancelScope.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpSession.h"
#include "platform/net/HttpUrl.h"

namespace qingtong {

namespace {

constexpr const char* kUserAgent = "qingtong-webhook/1";

} // namespace

WebhookResult postWebhook(const Text& url, const std::string& json, const WebhookOptions& options)
{
    WebhookResult result;
    net::HttpUrlParts parts;
    // A malformed or non-http address fails at once with status 0 and no retry.
    if (!net::crackHttpUrl(url, parts)) {
        result.error = "not an http or https address";
        return result;
    }
    try {
        auto session = std::make_shared<net::HttpSession>(kUserAgent);
        net::HttpTimeouts timeouts;
        timeouts.resolve = static_cast<int>(options.connectTimeout.count());
        timeouts.connect = static_cast<int>(options.connectTimeout.count());
        timeouts.send = static_cast<int>(options.answerTimeout.count());
        timeouts.receive = static_cast<int>(options.answerTimeout.count());
        session->setTimeouts(timeouts);
        session->options().disableFeatures(net::feature::Redirects | net::feature::Cookies);
        auto connection = std::make_shared<net::HttpConnection>(session, parts.host, parts.port);
        // An empty path becomes "/", and the rest of the address after the path is appended
        // unchanged.
        net::HttpRequest request(connection, "POST", (parts.path.empty() ? "/" : parts.path) + parts.extra,
                                 parts.scheme == net::UrlScheme::Https);
        request.setHeader("Content-Type", "application/json; charset=utf-8");
        request.setHeader("Accept", "*/*");
        if (!request.send(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())) {
            switch (request.lastError()) {
            case net::NetError::CannotConnect:
                result.error = "can not connect";
                break;
            case net::NetError::ConnectionError:
                result.error = "the connection broke";
                break;
            case net::NetError::Timeout:
                result.error = "no answer in time";
                break;
            default:
                // Other errors count as "cancelled" when the thread's cancel flag caused them.
                result.error = net::cancelRequested() ? "cancelled" : "the request failed";
                break;
            }
            // Transport failures are retried unless cancellation caused them.
            result.retry = !net::cancelRequested();
            return result;
        }
        result.status = request.statusCode();
        // The answer's body is read only so the connection ends cleanly; it is not kept.
        std::size_t available = 0;
        std::uint8_t sink[4096];
        std::size_t total = 0;
        // Reading stops on a read failure, when no data is reported, or once 64 KiB have been
        // read; the last read can overshoot that by up to one buffer.
        while (total < 64 * 1024 && request.queryDataAvailable(available) && available > 0) {
            std::size_t read = 0;
            if (!request.readData(sink, sizeof sink, read) || read == 0)
                break;
            total += read;
        }
    } catch (const std::exception& e) {
        result.error = e.what();
        result.retry = true;
        return result;
    }
    if (result.status >= 200 && result.status <= 299) {
        result.delivered = true;
    } else {
        result.error = "answered HTTP " + std::to_string(result.status);
        // Other statuses are final, including 404 and any 3xx, since redirects are not followed.
        // The worker counts such an event as failed after one attempt.
        result.retry = result.status == 408 || result.status == 429 || result.status >= 500;
    }
    return result;
}

WebhookSender::WebhookSender(Text url, WebhookOptions options)
    : m_url(std::move(url)), m_options(options), m_thread([this] { run(); })
{
}

WebhookSender::~WebhookSender()
{
    stop(std::chrono::milliseconds(0));
}

void WebhookSender::post(std::shared_ptr<const std::string> json)
{
    {
        std::lock_guard lock(m_mutex);
        // Events posted after stopping has begun are discarded without being counted.
        if (m_stopping)
            return;
        // Taking the max with 1 means a queueLimit of 0 still holds one event. With the default
        // 256, the 257th waiting event pushes out the oldest, which may be the one currently being
        // sent.
        if (m_queue.size() >= std::max<std::size_t>(1, m_options.queueLimit)) {
            m_queue.pop_front();
            ++m_counts.dropped;
            // A warning is logged once per spell of a full queue; the next successful delivery
            // re-arms it.
            if (!m_dropLogged)
                log::warn("webhook {}: queue full, the oldest events are dropped", log::text(m_url));
            m_dropLogged = true;
        }
        m_queue.push_back(std::move(json));
    }
    m_wake.notify_all();
}

void WebhookSender::beginStop(std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard lock(m_mutex);
        // The first deadline wins; later calls neither extend nor shorten it.
        if (!m_stopping) {
            m_stopping = true;
            m_deadline = deadline;
        }
    }
    m_wake.notify_all();
}

void WebhookSender::stop(std::chrono::milliseconds grace)
{
    beginStop(std::chrono::steady_clock::now() + grace);
    // A thread already joined by an earlier stop(), such as the one from Notifier::shutdown before
    // this destructor runs, returns here.
    if (!m_thread.joinable())
        return;
    {
        // Past the deadline the exchange under way is cut; the thread then finds the
        // deadline passed and leaves the rest.
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, m_deadline, [this] { return m_queue.empty(); });
    }
    // Cancelling cuts the exchange in progress. The worker then finds either an empty queue or a
    // passed deadline and returns.
    m_cancel = true;
    m_wake.notify_all();
    m_thread.join();
}

WebhookSender::Counts WebhookSender::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

void WebhookSender::run()
{
    const net::CancelScope cancel(m_cancel);
    for (;;) {
        std::shared_ptr<const std::string> json;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            // Events still queued when the deadline passes are abandoned and counted neither
            // failed nor dropped.
            if (m_queue.empty() || (m_stopping && std::chrono::steady_clock::now() >= m_deadline))
                return;
            // The event is copied, not popped, so it stays at the front while it is being sent.
            json = m_queue.front();
        }
        std::chrono::milliseconds delay = m_options.firstDelay;
        bool delivered = false;
        for (int attempt = 1; attempt <= m_options.attempts && !m_cancel.load(); ++attempt) {
            const WebhookResult result = postWebhook(m_url, *json, m_options);
            {
                std::lock_guard lock(m_mutex);
                ++m_counts.attempts;
            }
            if (result.delivered) {
                delivered = true;
                break;
            }
            log::warn("webhook {}: attempt {} of {}: {}", log::text(m_url), attempt, m_options.attempts, result.error);
            // With the defaults (6 attempts, a 2 s first pause), the pauses are 2, 4, 8, 16 and 32
            // s, well under the 300 s cap.
            if (!result.retry || attempt == m_options.attempts)
                break;
            std::unique_lock lock(m_mutex);
            // While stopping, retries go on without pauses until the grace runs out.
            if (m_wake.wait_for(lock, delay, [this] { return m_stopping || m_cancel.load(); }) && m_cancel.load())
                break;
            if (m_stopping && std::chrono::steady_clock::now() >= m_deadline)
                break;
            delay = std::min(delay * 2, m_options.maxDelay);
        }
        std::lock_guard lock(m_mutex);
        // post() may have pushed this event out of a full queue. Comparing pointers keeps a newer
        // event at the front from being popped in its place.
        if (!m_queue.empty() && m_queue.front() == json)
            m_queue.pop_front();
        if (delivered) {
            ++m_counts.delivered;
            m_dropLogged = false;
        } else {
            ++m_counts.failed;
            log::error("webhook {}: an event could not be delivered", log::text(m_url));
        }
        // Wakes stop(), whose wait re-checks whether the queue is empty.
        m_wake.notify_all();
    }
}

} // namespace qingtong
