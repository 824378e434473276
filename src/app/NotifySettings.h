#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Text.h"

namespace qingtong {

// What monitoring tells people about and when it holds back: the free-space limit below
// which no recording starts, the webhook addresses, the desktop notification switch, and
// the users marked "notify only" (never recorded, only announced). Thread-safe; read by the
// monitor and the notifier on their threads, changed by the settings window, the web page
// and the headless program.
class NotifySettings {
public:
    static constexpr std::uint64_t kDefaultMinFreeMegabytes = 1024;

    std::uint64_t minFreeMegabytes() const;
    void setMinFreeMegabytes(std::uint64_t megabytes);

    std::vector<Text> webhooks() const;
    void setWebhooks(std::vector<Text> urls);

    bool desktopNotifications() const;
    void setDesktopNotifications(bool on);

    bool notifyOnly(const Text& userId) const;
    // False when nothing changed.
    bool setNotifyOnly(const Text& userId, bool on);
    std::set<Text> notifyOnlyUsers() const;
    void setNotifyOnlyUsers(std::set<Text> userIds);

    // Told of each change of a user's mark (user id, new state), on the changing thread,
    // outside the settings' lock. One listener; once this returns, the one it replaces is
    // not running and is never called again.
    void setNotifyOnlyListener(std::function<void(const Text&, bool)> listener);

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_minFreeMegabytes = kDefaultMinFreeMegabytes;
    std::vector<Text> m_webhooks;
    bool m_desktop = true;
    std::set<Text> m_notifyOnly;
    std::mutex m_listenerMutex;   // held while the listener runs
    std::function<void(const Text&, bool)> m_listener;
};

struct AppContext;

// Name of the file that lists the notify-only users: one user id a line, CR LF. It lies
// beside userList.txt, whose line format stays as it is.
inline constexpr const char* kNotifyOnlyFileName = "notifyOnly.txt";

// Reads [record] minFreeMegabytes, [notify] webhooks and desktop from Config.ini, and the
// notify-only marks, into context.notify. Missing or unusable values give the defaults.
void loadNotifySettings(AppContext& context);

// Writers; each changes only its own keys (or file) and returns false when it could not
// write. Config.ini is kept byte for byte otherwise.
bool saveMinFreeMegabytes(const Text& runDirectory, std::uint64_t megabytes);
bool saveWebhooks(const Text& runDirectory, const std::vector<Text>& urls);
bool saveDesktopNotifications(const Text& runDirectory, bool on);
bool saveNotifyOnlyUsers(const Text& runDirectory, const std::set<Text>& userIds);

// The webhook addresses of a [notify] webhooks value: split at blanks and commas, empty
// pieces dropped, each kept only when it is an http or https address.
std::vector<Text> parseWebhookList(const Text& value);
// A megabyte count as stored: decimal digits only, at most 10^9. Anything else: nullopt-like
// false.
bool parseMegabytes(const Text& value, std::uint64_t& out);

} // namespace qingtong
