/*
 * Turns monitoring callbacks into NotifyEvent records, logs each one, and hands its JSON to one
 * WebhookSender per configured address and to every registered listener. Each notify() call first
 * brings the sender map in line with the current webhook list, all under m_mutex: unlisted
 * addresses move to m_retired, and new addresses get a sender. Listeners are copied under the lock
 * and called after it is released. sendTest() bypasses the senders and posts synchronously.
 * shutdown() sets a flag that stops later events from reaching senders or listeners, then stops
 * active and retired senders against one shared deadline.
 */
#include "notify/Notifier.h"

#include <algorithm>
#include <ctime>

#include "app/NotifySettings.h"
#include "platform/log.h"

namespace qingtong {

Notifier::Notifier(NotifySettings& settings, WebhookOptions options) : m_settings(settings), m_options(options) {}

Notifier::~Notifier()
{
    // Zero grace abandons whatever the senders still hold and joins their threads before the
    // members are destroyed.
    shutdown(std::chrono::milliseconds(0));
}

void Notifier::addListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void Notifier::wentLive(const LiveEvent& event)
{
    notify(notifyEvent(event));
}

void Notifier::recordingEnded(const RecordingEvent& event)
{
    notify(notifyEvent(event));
}

void Notifier::diskLow(const DiskEvent& event)
{
    notify(notifyEvent(event));
}

void Notifier::throttled(const ThrottleEvent& event)
{
    notify(notifyEvent(event));
}

void Notifier::postFailed(const PostEvent& event)
{
    notify(notifyEvent(event));
}

void Notifier::notify(const NotifyEvent& event)
{
    const std::string summary = eventSummary(event);
    // The four problem kinds log at warn level; Live, RecordingFinished and Test log at info.
    if (event.kind == NotifyEvent::Kind::RecordingFailed || event.kind == NotifyEvent::Kind::DiskLow
        || event.kind == NotifyEvent::Kind::Throttled || event.kind == NotifyEvent::Kind::PostFailed)
        log::warn("{}: {}", eventName(event.kind), log::excerpt(summary, 1000));
    else
        log::info("{}: {}", eventName(event.kind), log::excerpt(summary, 1000));

    // The JSON is built once, and the one const string is shared by every sender's queue.
    const auto json = std::make_shared<const std::string>(eventJson(event));
    const std::vector<Text> urls = m_settings.webhooks();
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        // After shutdown the senders have been swapped out, so no sender is created and no
        // listener is called; the event has still been logged above.
        if (m_shutDown)
            return;
        // Senders follow the settings: new addresses get one, dropped ones are retired (they
        // end at shutdown, after delivering what they already hold).
        for (auto it = m_senders.begin(); it != m_senders.end();) {
            // A URL listed twice in the settings maps to one sender, but the loop below posts the
            // event to it twice.
            if (std::find(urls.begin(), urls.end(), it->first) == urls.end()) {
                // The retired sender stays alive, so it can still deliver its queue until
                // shutdown.
                m_retired.push_back(std::move(it->second));
                it = m_senders.erase(it);
            } else {
                ++it;
            }
        }
        for (const Text& url : urls) {
            // For a new address, operator[] inserts an empty pointer, which the next line fills.
            auto& sender = m_senders[url];
            if (!sender)
                sender = std::make_unique<WebhookSender>(url, m_options);
            sender->post(json);
        }
        // Calling listeners on a copy, outside m_mutex, lets a listener call addListener() without
        // deadlocking on the non-recursive mutex.
        listeners = m_listeners;
    }
    for (const Listener& listener : listeners) {
        try {
            listener(event);
        } catch (...) {
            // A failing listener must not keep the event from the others.
        }
    }
}

// Reads the address list itself, so it works without senders and even after shutdown. Each address
// blocks the caller for up to the connect and answer timeouts.
std::vector<std::pair<Text, WebhookResult>> Notifier::sendTest()
{
    const NotifyEvent event = testEvent(std::time(nullptr));
    const std::string json = eventJson(event);
    std::vector<std::pair<Text, WebhookResult>> results;
    WebhookOptions once = m_options;
    once.attempts = 1;
    for (const Text& url : m_settings.webhooks()) {
        WebhookResult result = postWebhook(url, json, once);
        log::info("webhook test {}: {}", log::text(url), result.delivered ? "delivered" : result.error);
        results.emplace_back(url, std::move(result));
    }
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = m_listeners;
    }
    for (const Listener& listener : listeners) {
        try {
            listener(event);
        } catch (...) {
        }
    }
    return results;
}

// The senders are taken out under the lock but stopped outside it, so the joins do not block
// notify() or counts().
void Notifier::shutdown(std::chrono::milliseconds grace)
{
    std::map<Text, std::unique_ptr<WebhookSender>> senders;
    std::vector<std::unique_ptr<WebhookSender>> retired;
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        senders.swap(m_senders);
        retired.swap(m_retired);
    }
    // Every sender works towards the same deadline at once, not one after the other.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // beginStop() fixes each sender's deadline first, so the stop() calls below keep that deadline
    // and ignore their own grace. With a 5 s grace and three senders, the total wait is about 5 s,
    // not 15.
    for (auto& [url, sender] : senders)
        sender->beginStop(deadline);
    for (auto& sender : retired)
        sender->beginStop(deadline);
    for (auto& [url, sender] : senders)
        sender->stop(grace);
    for (auto& sender : retired)
        sender->stop(grace);
}

// Only active senders are reported; retired ones are left out.
std::map<Text, WebhookSender::Counts> Notifier::counts() const
{
    std::lock_guard lock(m_mutex);
    std::map<Text, WebhookSender::Counts> out;
    for (const auto& [url, sender] : m_senders)
        out[url] = sender->counts();
    return out;
}

} // namespace qingtong
