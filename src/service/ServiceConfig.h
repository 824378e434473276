#pragma once

#include <chrono>

#include "platform/Text.h"

namespace qingtong {

class IniFile;

// Where the service lives: section "service" of Config.ini. A host may carry a port
// ("127.0.0.1:8443"). Defaults are the real service's hosts.
struct ServiceConfig {
    Text webcastHost = "webcast.amemv.com";
    Text shortLinkHost = "v.douyin.com";
    Text webDomain = "douyin.com";
    Text webApiHost = "www.iesdouyin.com";
    Text appApiHost = "aweme.snssdk.com";
    Text promoDocument;   // address of the promotional document; empty: step left out
    Text pictureHost;     // host of the promotional picture; empty: step left out
    Text browserPage;     // page of the hidden browser box; empty: not loaded
    bool strictTls = false;  // certificate checks on for every request
    // How long one exchange with the service may take as a whole, its answer included
    // (key queryTimeoutSeconds): a service that hangs or trickles costs one row this long.
    std::chrono::milliseconds queryTimeout{15000};
};

inline constexpr const char* kServiceSection = "service";

// Process-wide service configuration: set once at start (or by a test), read by the queries.
ServiceConfig serviceConfig();
void setServiceConfig(const ServiceConfig& config);

// Reads section "service" of the INI file (the run directory's Config.ini); a missing file,
// section or key, or an empty value, keeps the default. strictTls is on for 真 (in GBK or
// UTF-8), true, 1, yes or on, in any letter case; off for 假, false, 0, no, off; any other
// value is logged and reads as off. queryTimeoutSeconds takes 1 to 3600; any other value is
// logged and keeps the default.
ServiceConfig loadServiceConfig(const IniFile& config);

} // namespace qingtong
