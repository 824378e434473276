#pragma once

// The user agents the service's endpoints are asked with. Each endpoint expects the client
// it is made for: the app's HTTP library for the webcast and app APIs, a desktop browser for
// the web API and the short links.
namespace qingtong::useragent {

// Webcast API: live status and room information.
inline constexpr const char* kWebcastApp = "okhttp/3.12.1";
// App API: share-code translation.
inline constexpr const char* kShareApp = "okhttp/3.10.0.1";
// Web API (user information) and short links.
inline constexpr const char* kBrowser =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/97.0.4692.71 Safari/537.36";

} // namespace qingtong::useragent
