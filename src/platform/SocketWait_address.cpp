// The addresses of a socket's two ends, the same code on both systems: only where the
// declarations come from differs.

#include "platform/SocketWait.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace qingtong::sock {

namespace {

// Gives an IPv4 or IPv6 address as numeric text and its port in host order; other families give
// false and leave the outputs unchanged.
bool addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
        // ntohs turns the port into host order whatever the machine's byte order.
        port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    ip = buffer;
    return true;
}

} // namespace

bool peerAddress(Handle socket, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    // getpeername fails on an unconnected socket, and then addressOf is never called.
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 && addressOf(address, ip, port);
}

bool localAddress(Handle socket, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    // On an accepted or connected socket, getsockname gives the address this end actually uses.
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 && addressOf(address, ip, port);
}

} // namespace qingtong::sock
