#include "platform/stopEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace qingtong {
namespace {

// True once holdStopEvents() blocked the stop signals: listeners then wait for them.
std::atomic<bool> g_held{false};
// Otherwise a handler hands each signal to the listeners through this pipe.
int g_pipe[2] = {-1, -1};

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // the terminal closing
    return signals;
}

void onStopSignal(int sig)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// Handlers instead of a blocked mask leave the mask of the processes the program starts
// (a file manager, say) as it was. Installed once.
bool installHandlers()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &action, nullptr);
        installed = true;
    });
    return installed;
}

} // namespace

void holdStopEvents()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    g_held = true;
}

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

StopListener::StopListener(std::function<void(int)> onStop)
{
    if (g_held.load()) {
        // The signals stay pending until taken here, by a waiting thread.
        m_thread = std::thread([this, onStop = std::move(onStop)] {
            const sigset_t signals = stopSignals();
            const timespec tick {0, 100 * 1000 * 1000};
            bool stopped = false;
            while (!m_finished.load()) {
                const int sig = sigtimedwait(&signals, nullptr, &tick);
                if ((sig == SIGINT || sig == SIGTERM || sig == SIGHUP) && !stopped) {
                    stopped = true;
                    onStop(sig);
                }
            }
        });
        return;
    }
    if (!installHandlers())
        return;
    m_thread = std::thread([this, onStop = std::move(onStop)] {
        bool stopped = false;
        while (!m_finished.load()) {
            pollfd fd {g_pipe[0], POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0)
                continue;
            unsigned char bytes[16];
            const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
            if (n > 0 && !stopped) {
                stopped = true;
                onStop(bytes[0]);
            }
        }
    });
}

StopListener::~StopListener()
{
    m_finished = true;
    if (m_thread.joinable())
        m_thread.join();
}

void stopEventsHandled() {}

} // namespace qingtong
