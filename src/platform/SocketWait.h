#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// What a server needs of a connected socket: waiting for it to be ready, reading and writing
// without signals, the addresses of its two ends, and its end. One POSIX and one Win32
// implementation; nothing of either system shows here.
namespace qingtong::sock {

#ifdef _WIN32
using Handle = std::uintptr_t;   // SOCKET
#else
using Handle = int;
#endif

enum class Ready { Yes, TimedOut, Failed };

// Waits until data (or the peer's end) can be read.
Ready waitReadable(Handle socket, std::chrono::milliseconds timeout);
// Waits until there is room to write. With `notIfPeerClosed`, a peer that has closed its
// end counts as Failed, so nothing more is written to a client that went away.
Ready waitWritable(Handle socket, std::chrono::milliseconds timeout, bool notIfPeerClosed = false);

// Bytes received (0: the peer closed, -1: failed) and sent (-1: failed); a send never raises
// a signal. sendNow does not wait for room: what does not fit at once is dropped.
std::ptrdiff_t receive(Handle socket, char* buffer, std::size_t size);
std::ptrdiff_t send(Handle socket, const char* data, std::size_t size);
std::ptrdiff_t sendNow(Handle socket, const char* data, std::size_t size);

// Shuts both directions down and releases the socket.
void close(Handle socket);

// Numeric address and port of the peer / of this end; false when the system does not say.
bool peerAddress(Handle socket, std::string& ip, int& port);
bool localAddress(Handle socket, std::string& ip, int& port);

// What a numeric address text is: IPv4, IPv6 (without brackets) or neither; `loopback` says
// whether it is an address of the loopback interface (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
enum class IpKind { None, V4, V6 };
IpKind ipAddressKind(const std::string& text, bool& loopback);

// Lets a listening socket hold as many waiting connections as the system allows.
void widenBacklog(Handle listening);

// A value of `socket` that passes a library's check against select()'s limit, for a caller
// that waits with the routines above and never with select().
Handle selectSafeAlias(Handle socket);

} // namespace qingtong::sock
