// Addresses: those of a socket's two ends, and address texts. The same code on both systems:
// only where the declarations come from differs.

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

// Turns a stored address into numeric text and a host-order port; any family other than IPv4 or
// IPv6 returns false and leaves both outputs untouched.
bool addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    // Sized for the longer IPv6 text and zeroed, so a failed inet_ntop leaves an empty string
    // rather than garbage.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        // The port is stored in network byte order: the bytes 0x1F 0x90 give 8080.
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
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
    // The && stops at a failed getpeername (say, on an unconnected socket), so ip and port stay as
    // they were.
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 && addressOf(address, ip, port);
}

bool localAddress(Handle socket, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 && addressOf(address, ip, port);
}

IpKind ipAddressKind(const std::string& text, bool& loopback)
{
    loopback = false;
    in_addr v4 {};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        loopback = reinterpret_cast<const unsigned char*>(&v4)[0] == 127;
        return IpKind::V4;
    }
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return IpKind::None;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v6);
    // An IPv4-mapped address is ten zero bytes, then 0xFF 0xFF, then the four IPv4 bytes; ::1 is
    // fifteen zero bytes and then 1.
    bool zeros = true;   // the first ten bytes
    for (int i = 0; i < 10; ++i)
        zeros = zeros && bytes[i] == 0;
    const bool mapped = zeros && bytes[10] == 0xFF && bytes[11] == 0xFF;
    bool one = zeros && bytes[10] == 0 && bytes[11] == 0 && bytes[15] == 1;
    for (int i = 12; i < 15; ++i)
        one = one && bytes[i] == 0;
    loopback = one || (mapped && bytes[12] == 127);
    return IpKind::V6;
}

} // namespace qingtong::sock
