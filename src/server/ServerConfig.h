#pragma once

#include <string>

#include "platform/Text.h"

namespace qingtong {

// Where `qingtong-cli serve` listens and who may come in: section [server] of Config.ini.
struct ServerConfig {
    Text listen;         // "ADDR:PORT"; empty: the default
    Text passwordHash;   // as passwordHash() makes it; empty: no password set
};

inline constexpr const char* kDefaultListen = "127.0.0.1:8020";

ServerConfig loadServerConfig(const Text& runDirectory);
bool saveServerListen(const Text& runDirectory, const Text& listen);
bool savePasswordHash(const Text& runDirectory, const Text& hash);

// An address to listen on: "127.0.0.1:8020", "0.0.0.0:80", "[::1]:8020", "localhost:8020".
// Port 0 lets the system choose a free port.
struct ListenAddress {
    std::string host;   // without brackets; "localhost" stays as it is
    int port = 0;
};
bool parseListenAddress(const std::string& text, ListenAddress& out);
// True for every address of the loopback interface: 127.0.0.0/8, ::1, ::ffff:127.x.x.x and
// the name localhost. Nothing else counts (0.0.0.0 and :: reach every interface).
bool isLoopbackHost(const std::string& host);

} // namespace qingtong
