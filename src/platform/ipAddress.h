#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// IP addresses in their text forms, read as the system's own network functions read them.
namespace qingtong {

// "127.0.0.1": the four bytes; nullopt when the text is no dotted IPv4 address.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(const std::string& text);
// "::1", "::ffff:127.0.0.1": the sixteen bytes; nullopt when the text is no IPv6 address.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(const std::string& text);

} // namespace qingtong
