#include "platform/ipAddress.h"

// inet_pton reads the same text forms on both systems; only its header differs.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>

namespace qingtong {

std::optional<std::array<std::uint8_t, 4>> parseIpv4(const std::string& text)
{
    in_addr address {};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 4> bytes {};
    static_assert(sizeof address == 4);
    std::memcpy(bytes.data(), &address, bytes.size());  // network order: first byte first
    return bytes;
}

std::optional<std::array<std::uint8_t, 16>> parseIpv6(const std::string& text)
{
    in6_addr address {};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    static_assert(sizeof address == 16);
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

} // namespace qingtong
