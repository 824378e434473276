/*
 * Keeps one process-wide ServiceConfig behind a mutex and builds new ones from section "service"
 * of Config.ini. serviceConfig hands out a copy taken under the lock, so a reader never sees a
 * half-written value, and setServiceConfig replaces the whole struct. loadServiceConfig starts
 * from the struct's defaults, overwrites only what the file supplies, and returns the result
 * without installing it; the caller passes it to setServiceConfig.
 */
#include "service/ServiceConfig.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/IniFile.h"
#include "platform/gbkText.h"
#include "platform/log.h"

namespace qingtong {

namespace {

// Function-local statics are built on first use, so a query that runs before any setServiceConfig
// still finds a lock and the default configuration.
std::mutex& configMutex()
{
    static std::mutex mutex;
    return mutex;
}

ServiceConfig& configValue()
{
    static ServiceConfig config;
    return config;
}

// A switch as a person may write it in Config.ini, whatever the editor's encoding; none for
// a value that is neither.
std::optional<bool> switchValue(const Text& value)
{
    Text word = trimBlanks(value);
    for (char& c : word)
        c = asciiLowerChar(c);
    const Text on[] = {kTrueText, "\xE7\x9C\x9F" /* 真 in UTF-8 */, "true", "1", "yes", "on"};
    const Text off[] = {kFalseText, "\xE5\x81\x87" /* 假 in UTF-8 */, "false", "0", "no", "off"};
    if (std::find(std::begin(on), std::end(on), word) != std::end(on))
        return true;
    if (std::find(std::begin(off), std::end(off), word) != std::end(off))
        return false;
    return std::nullopt;
}

// Whole seconds from 1 to an hour; none for anything else.
std::optional<int> secondsValue(const Text& value)
{
    const Text word = trimBlanks(value);
    // At most four digits keeps std::stoi far from overflow and leaves no sign or blank to parse:
    // "0042" gives 42, "10000", "-5" and "1.5" are refused here, and "0" or "3601" are refused by
    // the range check below.
    if (word.empty() || word.size() > 4 || word.find_first_not_of("0123456789") != Text::npos)
        return std::nullopt;
    const int seconds = std::stoi(word);
    if (seconds < 1 || seconds > 3600)
        return std::nullopt;
    return seconds;
}

} // namespace

ServiceConfig serviceConfig()
{
    std::lock_guard<std::mutex> lock(configMutex());
    return configValue();
}

void setServiceConfig(const ServiceConfig& config)
{
    std::lock_guard<std::mutex> lock(configMutex());
    configValue() = config;
}

ServiceConfig loadServiceConfig(const IniFile& ini)
{
    ServiceConfig config;
    // Writes the field only on a non-empty value, so a key set to nothing cannot blank out a
    // default host.
    auto read = [&](const char* key, Text& field) {
        const Text value = ini.value(kServiceSection, key);
        if (!value.empty())
            field = value;
    };
    read("webcastHost", config.webcastHost);
    read("shortLinkHost", config.shortLinkHost);
    read("webDomain", config.webDomain);
    read("webApiHost", config.webApiHost);
    read("appApiHost", config.appApiHost);
    read("promoDocument", config.promoDocument);
    read("pictureHost", config.pictureHost);
    read("browserPage", config.browserPage);
    const Text strict = ini.value(kServiceSection, "strictTls");
    if (!strict.empty()) {
        const std::optional<bool> on = switchValue(strict);
        if (!on)
            log::warn("{}: strictTls={} is neither on (真, true, 1, yes, on) nor off (假, false, 0, no, off); "
                      "certificate checks stay off",
                      log::text(ini.path()), log::text(strict));
        // A value that is present but unreadable still replaces the field with off once the
        // warning is logged.
        config.strictTls = on.value_or(false);
    }
    const Text timeout = ini.value(kServiceSection, "queryTimeoutSeconds");
    if (!timeout.empty()) {
        const std::optional<int> seconds = secondsValue(timeout);
        if (seconds)
            config.queryTimeout = std::chrono::seconds(*seconds);
        else
            log::warn("{}: queryTimeoutSeconds={} is not a number of seconds from 1 to 3600; it stays {} s",
                      log::text(ini.path()), log::text(timeout),
                      std::chrono::duration_cast<std::chrono::seconds>(config.queryTimeout).count());
    }
    return config;
}

} // namespace qingtong
