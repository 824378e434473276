/*
 * Holds the notification settings in memory and moves them between Config.ini, the notify-only
 * file and context.notify. loadNotifySettings checks each stored value with parseMegabytes and
 * parseWebhookList, then passes the results in through the setters. Each save function writes one
 * key, or rewrites the whole notify-only file. Every accessor takes m_mutex. setNotifyOnly is the
 * only setter that reports changes: it calls the listener after releasing m_mutex, but while still
 * holding m_listenerMutex.
 */
#include "app/NotifySettings.h"

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "app/RecordSettings.h"
#include "platform/IniFile.h"
#include "platform/files.h"
#include "platform/textRoutines.h"

namespace qingtong {

namespace {

constexpr const char* kNotifySection = "notify";
// Upper bound on a stored megabyte count; parseMegabytes rejects anything larger.
constexpr std::uint64_t kMaxMegabytes = 1000000000;
// Pieces that pass the URL check after this many are dropped. Pieces that fail the check do not
// count toward the limit.
constexpr std::size_t kMaxWebhooks = 16;

Text notifyOnlyPath(const Text& runDirectory) { return runDirectory + "/" + kNotifyOnlyFileName; }

bool isHttpUrl(const Text& url)
{
    const Text lower = asciiLower(url.substr(0, 8));
    // Looks only at the first 8 characters, lowercased, so the scheme matches in any case. A
    // string that starts with neither scheme gives 0.
    const std::size_t schemeEnd = lower.rfind("http://", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8 : 0;
    if (schemeEnd == 0 || url.size() <= schemeEnd)
        return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;  // an address goes on the wire as it stands: printable ASCII only
    }
    return true;
}

} // namespace

std::uint64_t NotifySettings::minFreeMegabytes() const
{
    std::lock_guard lock(m_mutex);
    return m_minFreeMegabytes;
}

void NotifySettings::setMinFreeMegabytes(std::uint64_t megabytes)
{
    std::lock_guard lock(m_mutex);
    m_minFreeMegabytes = megabytes;
}

std::vector<Text> NotifySettings::webhooks() const
{
    std::lock_guard lock(m_mutex);
    return m_webhooks;
}

void NotifySettings::setWebhooks(std::vector<Text> urls)
{
    std::lock_guard lock(m_mutex);
    m_webhooks = std::move(urls);
}

bool NotifySettings::desktopNotifications() const
{
    std::lock_guard lock(m_mutex);
    return m_desktop;
}

void NotifySettings::setDesktopNotifications(bool on)
{
    std::lock_guard lock(m_mutex);
    m_desktop = on;
}

bool NotifySettings::notifyOnly(const Text& userId) const
{
    std::lock_guard lock(m_mutex);
    // An empty id never counts as marked, even if the set holds one.
    return !userId.empty() && m_notifyOnly.count(userId) > 0;
}

bool NotifySettings::setNotifyOnly(const Text& userId, bool on)
{
    // The listener lock is taken before the data lock and held through the callback. This lets
    // setNotifyOnlyListener wait until a running listener has finished.
    std::lock_guard listening(m_listenerMutex);
    {
        std::lock_guard lock(m_mutex);
        // Marking an already marked user, or clearing an unmarked one, changes nothing. It returns
        // false without calling the listener.
        const bool changed = on ? m_notifyOnly.insert(userId).second : m_notifyOnly.erase(userId) > 0;
        if (!changed)
            return false;
    }
    if (m_listener)
        m_listener(userId, on);
    return true;
}

std::set<Text> NotifySettings::notifyOnlyUsers() const
{
    std::lock_guard lock(m_mutex);
    return m_notifyOnly;
}

void NotifySettings::setNotifyOnlyUsers(std::set<Text> userIds)
{
    std::lock_guard lock(m_mutex);
    m_notifyOnly = std::move(userIds);
}

void NotifySettings::setNotifyOnlyListener(std::function<void(const Text&, bool)> listener)
{
    std::lock_guard listening(m_listenerMutex);
    m_listener = std::move(listener);
}

std::vector<Text> parseWebhookList(const Text& value)
{
    std::vector<Text> urls;
    Text piece;
    auto flush = [&] {
        // Runs at each separator and once at the end. Runs of separators leave empty pieces, which
        // are skipped.
        if (!piece.empty() && isHttpUrl(piece) && urls.size() < kMaxWebhooks)
            urls.push_back(piece);
        piece.clear();
    };
    for (const char c : value) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n')
            flush();
        else
            piece.push_back(c);
    }
    flush();
    return urls;
}

bool parseMegabytes(const Text& value, std::uint64_t& out)
{
    const Text digits = trimBlanks(value);
    // Ten digits at most keeps v far below the uint64 range. The cap is applied afterwards:
    // "1000000001" passes this check but fails the one below.
    if (digits.empty() || digits.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > kMaxMegabytes)
        return false;
    out = v;
    return true;
}

void loadNotifySettings(AppContext& context)
{
    IniFile ini(configPath(context.runDirectory));
    std::uint64_t megabytes = NotifySettings::kDefaultMinFreeMegabytes;
    // The free-space limit is read from the [record] section, not [notify]. A missing, non-numeric
    // or over-cap value gives the default of 1024.
    if (!parseMegabytes(ini.value(kRecordSection, "minFreeMegabytes"), megabytes))
        megabytes = NotifySettings::kDefaultMinFreeMegabytes;
    context.notify.setMinFreeMegabytes(megabytes);
    context.notify.setWebhooks(parseWebhookList(ini.value(kNotifySection, "webhooks")));
    // Desktop notifications are on unless switched off.
    context.notify.setDesktopNotifications(ini.value(kNotifySection, "desktop") != kFalseText);

    std::set<Text> userIds;
    // Lines may end in CR LF as the file is written. The CR is stripped and blanks are trimmed, so
    // that ids compare equal to those in the table.
    for (Text line : splitText(readTextFile(notifyOnlyPath(context.runDirectory)), "\n")) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = trimBlanks(line);
        if (!line.empty())
            userIds.insert(line);
    }
    context.notify.setNotifyOnlyUsers(std::move(userIds));
}

bool saveMinFreeMegabytes(const Text& runDirectory, std::uint64_t megabytes)
{
    return IniFile(configPath(runDirectory)).setValue(kRecordSection, "minFreeMegabytes", numberText(static_cast<long long>(megabytes)));
}

bool saveWebhooks(const Text& runDirectory, const std::vector<Text>& urls)
{
    return IniFile(configPath(runDirectory)).setValue(kNotifySection, "webhooks", joinTexts(urls, " "));
}

bool saveDesktopNotifications(const Text& runDirectory, bool on)
{
    return IniFile(configPath(runDirectory)).setValue(kNotifySection, "desktop", on ? kTrueText : kFalseText);
}

bool saveNotifyOnlyUsers(const Text& runDirectory, const std::set<Text>& userIds)
{
    Text content;
    // listFieldText turns any CR or LF inside an id into a space, so each id stays on its own
    // line.
    for (const Text& id : userIds)
        content += listFieldText(id) + "\r\n";
    return writeTextFile(notifyOnlyPath(runDirectory), content);
}

} // namespace qingtong
