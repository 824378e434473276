/*
 * POSIX side of the socket routines: each wait is one poll() on one descriptor, and receive and
 * send retry a call that a signal interrupted. Sends pass MSG_NOSIGNAL, so writing to a peer that
 * has gone returns -1 instead of raising SIGPIPE.
 */
#include "platform/SocketWait.h"

#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qingtong::sock {

namespace {

int milliseconds(std::chrono::milliseconds timeout)
{
    // Clamps the wait to between 0 and 2^30 ms so it fits an int; a negative timeout becomes an
    // immediate check, never poll's wait without end.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30)));
}

Ready pollFor(Handle socket, short events, short refuse, std::chrono::milliseconds timeout)
{
    // The refused events are asked for too, so they can show in revents.
    pollfd fd {socket, static_cast<short>(events | refuse), 0};
    int n;
    do {
        n = ::poll(&fd, 1, milliseconds(timeout));
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return Ready::TimedOut;
    if (n < 0 || (fd.revents & (POLLERR | POLLNVAL | refuse)))
        return Ready::Failed;
    // A hang-up counts as ready, so the next receive returns 0 and the caller sees the peer's end.
    return (fd.revents & (events | POLLHUP)) ? Ready::Yes : Ready::Failed;
}

} // namespace

Ready waitReadable(Handle socket, std::chrono::milliseconds timeout)
{
    return pollFor(socket, POLLIN, 0, timeout);
}

Ready waitWritable(Handle socket, std::chrono::milliseconds timeout, bool notIfPeerClosed)
{
    // POLLRDHUP reports a peer that shut its sending half; as a refused event it turns into
    // Failed.
    return pollFor(socket, POLLOUT, notIfPeerClosed ? POLLRDHUP | POLLHUP : 0, timeout);
}

std::ptrdiff_t receive(Handle socket, char* buffer, std::size_t size)
{
    ssize_t n;
    do {
        n = ::recv(socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::ptrdiff_t send(Handle socket, const char* data, std::size_t size)
{
    ssize_t n;
    do {
        n = ::send(socket, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::ptrdiff_t sendNow(Handle socket, const char* data, std::size_t size)
{
    // Not retried on EINTR; with no room, send returns -1 at once.
    return ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void close(Handle socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

void widenBacklog(Handle listening)
{
    ::listen(listening, SOMAXCONN);
}

Handle selectSafeAlias(Handle socket)
{
    // With FD_SETSIZE 1024, descriptor 1500 becomes 1023; lower values pass unchanged.
    return socket < FD_SETSIZE ? socket : FD_SETSIZE - 1;
}

} // namespace qingtong::sock

