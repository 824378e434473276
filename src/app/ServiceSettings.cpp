/*
 * Checks and stores the two pace values of the [service] section of Config.ini. Both parse
 * functions accept only plain digit text within the header's bounds and otherwise fill `why` with
 * a readable reason. Loading uses them, keeps the default for a refused value, and reports the
 * reason to the log and to the optional problems text. Saving writes both keys back.
 */
#include "app/ServiceSettings.h"

#include <cstdio>
#include <cstdlib>

#include "app/Persistence.h"
#include "platform/IniFile.h"
#include "platform/log.h"
#include "schedule/WatchHours.h"

namespace qingtong {

namespace {

std::string rateText(double value)
{
    char buffer[32];
    // %g keeps at most six significant digits, so 1.5 is written as "1.5" and 20 as "20", while a
    // rate with more digits is rounded when saved.
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

bool parseRequestsPerSecond(const std::string& text, double& value, std::string& why)
{
    const std::string field = schedule::trimmedField(text);
    const std::string bounds = "a number of requests a second from " + rateText(kLeastRequestsPerSecond) + " to "
        + rateText(kMostRequestsPerSecond) + ", such as 1.5";
    // Digits with at most one decimal point: no signs, exponents, "inf" or "nan".
    int points = 0;
    int digits = 0;
    // Any character other than a digit or point sets digits to -1000, which at most 16 characters
    // can never lift back above 0, so digits <= 0 catches it; "." alone is refused the same way.
    for (const char c : field) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            digits = -1000;
    }
    if (field.empty() || field.size() > 16 || points > 1 || digits <= 0) {
        why = "\"" + field + "\" is not " + bounds;
        return false;
    }
    // The text is known to be digits with at most one point, so strtod reads all of it; ".5" and
    // "2." are taken as 0.5 and 2.
    const double parsed = std::strtod(field.c_str(), nullptr);
    if (parsed < kLeastRequestsPerSecond || parsed > kMostRequestsPerSecond) {
        why = field + " is out of bounds: " + bounds;
        return false;
    }
    value = parsed;
    return true;
}

bool parseMaxCheckMinutes(const std::string& text, int& value, std::string& why)
{
    const std::string field = schedule::trimmedField(text);
    const std::string bounds = "a whole number of minutes from 1 to " + std::to_string(kMostMaxCheckMinutes)
        + ", or 0 for the time one pass over the list takes";
    bool digitsOnly = !field.empty() && field.size() <= 6;
    for (const char c : field)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (!digitsOnly) {
        why = "\"" + field + "\" is not " + bounds;
        return false;
    }
    // At most six digits, so atoi can not overflow; 0 is accepted and means one pass over the
    // list.
    const int parsed = std::atoi(field.c_str());
    if (parsed > kMostMaxCheckMinutes) {
        why = field + " is out of bounds: " + bounds;
        return false;
    }
    value = parsed;
    return true;
}

ServiceSettings loadServiceSettings(const Text& runDirectory, std::string* problems)
{
    ServiceSettings settings;
    const IniFile ini(configPath(runDirectory));
    // why is shared by both parses; each failure overwrites it before it is used, and a failed
    // parse leaves that setting at its default.
    std::string why;
    const Text rate = ini.value(kPaceSection, "requestsPerSecond");
    if (!rate.empty() && !parseRequestsPerSecond(rate, settings.requestsPerSecond, why)) {
        const std::string line = "Config.ini [service] requestsPerSecond: " + why + "; "
            + rateText(ServiceSettings().requestsPerSecond) + " is used";
        log::warn("{}", log::text(line));
        if (problems)
            *problems += line + "\n";
    }
    const Text minutes = ini.value(kPaceSection, "maxCheckMinutes");
    if (!minutes.empty() && !parseMaxCheckMinutes(minutes, settings.maxCheckMinutes, why)) {
        const std::string line = "Config.ini [service] maxCheckMinutes: " + why + "; 0 (one pass over the list) is used";
        log::warn("{}", log::text(line));
        if (problems)
            *problems += line + "\n";
    }
    return settings;
}

bool saveServiceSettings(const Text& runDirectory, const ServiceSettings& settings)
{
    IniFile ini(configPath(runDirectory));
    bool ok = ini.setValue(kPaceSection, "requestsPerSecond", rateText(settings.requestsPerSecond));
    ok = ini.setValue(kPaceSection, "maxCheckMinutes", std::to_string(settings.maxCheckMinutes)) && ok;
    if (!ok)
        log::warn("Config.ini: the [service] settings could not be written to {}", log::text(configPath(runDirectory)));
    return ok;
}

} // namespace qingtong
