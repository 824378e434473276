#include "platform/SocketWait.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace qingtong::sock {

namespace {

SOCKET native(Handle socket)
{
    return static_cast<SOCKET>(socket);
}

int milliseconds(std::chrono::milliseconds timeout)
{
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30)));
}

Ready pollFor(Handle socket, short events, std::chrono::milliseconds timeout, short& revents)
{
    WSAPOLLFD fd {};
    fd.fd = native(socket);
    fd.events = events;
    const int n = ::WSAPoll(&fd, 1, milliseconds(timeout));
    revents = fd.revents;
    if (n == 0)
        return Ready::TimedOut;
    if (n < 0 || (fd.revents & (POLLERR | POLLNVAL)))
        return Ready::Failed;
    return (fd.revents & (events | POLLHUP)) ? Ready::Yes : Ready::Failed;
}

} // namespace

Ready waitReadable(Handle socket, std::chrono::milliseconds timeout)
{
    short revents = 0;
    return pollFor(socket, POLLRDNORM, timeout, revents);
}

Ready waitWritable(Handle socket, std::chrono::milliseconds timeout, bool notIfPeerClosed)
{
    short revents = 0;
    const Ready ready = pollFor(socket, POLLWRNORM, timeout, revents);
    if (ready != Ready::Yes || !notIfPeerClosed)
        return ready;
    if (revents & POLLHUP)
        return Ready::Failed;
    // Windows has no event for a peer that closed only its sending half: a zero-byte peek
    // on a socket with something to read tells.
    short readable = 0;
    if (pollFor(socket, POLLRDNORM, std::chrono::milliseconds(0), readable) == Ready::Yes) {
        char byte;
        if (::recv(native(socket), &byte, 1, MSG_PEEK) == 0)
            return Ready::Failed;
    }
    return Ready::Yes;
}

std::ptrdiff_t receive(Handle socket, char* buffer, std::size_t size)
{
    return ::recv(native(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

std::ptrdiff_t send(Handle socket, const char* data, std::size_t size)
{
    return ::send(native(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

std::ptrdiff_t sendNow(Handle socket, const char* data, std::size_t size)
{
    // Winsock has no per-call flag for this: wait for room for no time at all.
    if (waitWritable(socket, std::chrono::milliseconds(0)) != Ready::Yes)
        return -1;
    return send(socket, data, size);
}

void close(Handle socket)
{
    ::shutdown(native(socket), SD_BOTH);
    ::closesocket(native(socket));
}

void widenBacklog(Handle listening)
{
    ::listen(native(listening), SOMAXCONN);
}

Handle selectSafeAlias(Handle socket)
{
    return socket;   // Winsock's select() limits the count of sockets, not their values
}

} // namespace qingtong::sock

