#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "notify/NotifyEvent.h"
#include "notify/Webhook.h"

namespace qingtong {

class NotifySettings;

// Turns what monitoring reports into notifications: each event goes, as JSON, to every
// webhook address of the settings (one sender thread per address, so a slow receiver holds
// up only itself) and to the listeners (the web page's event stream, the desktop window).
// The addresses are read at each event, so a change of the settings takes effect at once.
// Recording starts are not notified. Thread-safe.
class Notifier : public MonitorEvents {
public:
    explicit Notifier(NotifySettings& settings, WebhookOptions options = {});
    ~Notifier() override;   // shutdown(0)

    using Listener = std::function<void(const NotifyEvent&)>;
    // Called on the thread that reports the event; must return quickly.
    void addListener(Listener listener);

    void wentLive(const LiveEvent& event) override;
    void recordingEnded(const RecordingEvent& event) override;
    void diskLow(const DiskEvent& event) override;
    void throttled(const ThrottleEvent& event) override;
    void postFailed(const PostEvent& event) override;

    // Sends one event (also to the listeners) through the senders.
    void notify(const NotifyEvent& event);

    // The test button: a test event POSTed to every address now, once, on the calling
    // thread; one result per address, in the order of the settings.
    std::vector<std::pair<Text, WebhookResult>> sendTest();

    // Gives the senders at most `grace` to deliver what they hold, then ends them.
    void shutdown(std::chrono::milliseconds grace);

    std::map<Text, WebhookSender::Counts> counts() const;

private:
    NotifySettings& m_settings;
    const WebhookOptions m_options;
    mutable std::mutex m_mutex;
    bool m_shutDown = false;
    std::map<Text, std::unique_ptr<WebhookSender>> m_senders;
    std::vector<std::unique_ptr<WebhookSender>> m_retired;   // addresses no longer listed
    std::vector<Listener> m_listeners;
};

} // namespace qingtong
