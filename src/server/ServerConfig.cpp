/*
 * Reads and writes the [server] section of the config file in the run directory, and parses and
 * judges listen addresses. loadServerConfig reads the listen and password keys; each save function
 * writes one key. parseListenAddress splits a text into host and port, taking a bracketed IPv6
 * address, a dotted IPv4 address or "localhost". isLoopbackHost decides whether a host reaches
 * only this machine.
 */
#include "server/ServerConfig.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "app/Persistence.h"
#include "platform/IniFile.h"
#include "platform/ipAddress.h"

namespace qingtong {

namespace {

constexpr const char* kServerSection = "server";

bool parsePort(const std::string& text, int& port)
{
    // Five digits at most keeps std::stoi in range; a value such as 99999 then fails the 65535
    // bound.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port >= 0 && port <= 65535;
}

} // namespace

ServerConfig loadServerConfig(const Text& runDirectory)
{
    IniFile ini(configPath(runDirectory));
    ServerConfig config;
    config.listen = ini.value(kServerSection, "listen");
    config.passwordHash = ini.value(kServerSection, "password");
    return config;
}

bool saveServerListen(const Text& runDirectory, const Text& listen)
{
    return IniFile(configPath(runDirectory)).setValue(kServerSection, "listen", listen);
}

bool savePasswordHash(const Text& runDirectory, const Text& hash)
{
    return IniFile(configPath(runDirectory)).setValue(kServerSection, "password", hash);
}

bool parseListenAddress(const std::string& text, ListenAddress& out)
{
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // A "]" must be followed by ":", so "[::1]" alone is refused; "[::1]:" passes here, but
        // its empty port fails parsePort.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!parseIpv6(host))
            return false;
    } else {
        const std::size_t colon = text.rfind(':');
        // Exactly one colon is allowed, so an IPv6 address without brackets is refused.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // "localhost" is the only host name accepted; any other name must parse as IPv4.
        if (host != "localhost" && !parseIpv4(host))
            return false;
    }
    int number = 0;
    if (!parsePort(port, number))
        return false;
    out.host = host;
    out.port = number;
    return true;
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    if (const auto v4 = parseIpv4(host))
        return (*v4)[0] == 127;
    if (const auto v6 = parseIpv6(host)) {
        static constexpr std::array<std::uint8_t, 16> kLoopback {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (*v6 == kLoopback)
            return true;
        // An IPv4 address mapped into IPv6: ::ffff:a.b.c.d
        const bool mapped = std::all_of(v6->begin(), v6->begin() + 10, [](std::uint8_t b) { return b == 0; })
            && (*v6)[10] == 0xFF && (*v6)[11] == 0xFF;
        if (mapped)
            return (*v6)[12] == 127;
    }
    return false;
}

} // namespace qingtong
