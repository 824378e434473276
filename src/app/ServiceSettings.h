#pragma once

#include <string>

#include "platform/Text.h"

namespace qingtong {

// How hard the service is asked: section "service" of Config.ini.
struct ServiceSettings {
    // "requestsPerSecond": the pace all queries to one service host share.
    double requestsPerSecond = 1.5;
    // "maxCheckMinutes": every user is checked at least this often as far as the pace allows;
    // 0 (or no key): the time one pass over the list at that pace takes, at most 30 minutes.
    int maxCheckMinutes = 0;

    bool operator==(const ServiceSettings&) const = default;
};

// The section the service's hosts are read from too (service/ServiceConfig.h).
inline constexpr const char* kPaceSection = "service";
// Bounds of the two values: below the least pace a list is never checked in a useful time,
// above the most the service blocks the address for sure.
inline constexpr double kLeastRequestsPerSecond = 0.05;
inline constexpr double kMostRequestsPerSecond = 20;
inline constexpr int kMostMaxCheckMinutes = 24 * 60;

// A value as typed (blanks around it allowed); false, with `why` saying what is wrong and
// what is allowed, for anything else.
bool parseRequestsPerSecond(const std::string& text, double& value, std::string& why);
bool parseMaxCheckMinutes(const std::string& text, int& value, std::string& why);

// Reads section "service" of RUNDIR/Config.ini. A wrong value is logged (what it is, why it
// is refused, what is used) and its default taken; `problems`, when given, gets those lines.
ServiceSettings loadServiceSettings(const Text& runDirectory, std::string* problems = nullptr);
// Writes both keys, keeping the rest of Config.ini byte for byte.
bool saveServiceSettings(const Text& runDirectory, const ServiceSettings& settings);

} // namespace qingtong
