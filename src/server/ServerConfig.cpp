#include "server/ServerConfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "app/Persistence.h"
#include "platform/IniFile.h"

namespace qingtong {

namespace {

constexpr const char* kServerSection = "server";

bool parsePort(const std::string& text, int& port)
{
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
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        in6_addr address {};
        if (::inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return false;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        in_addr address {};
        if (host != "localhost" && ::inet_pton(AF_INET, host.c_str(), &address) != 1)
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
    in_addr v4 {};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return v6.s6_addr[12] == 127;
    }
    return false;
}

} // namespace qingtong
