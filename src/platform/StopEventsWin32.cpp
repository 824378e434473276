#include "platform/stopEvents.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qingtong {
namespace {

// What the console control handler and the listeners share. Never destroyed: the handler
// may run on the system's thread while the process ends.
struct StopState {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = -1;      // the first event not yet taken by a listener
    bool handled = false;  // stopEventsHandled() was called
};

StopState& stopState()
{
    static StopState* state = new StopState;
    return *state;
}

// Runs on a thread the system starts for each event.
BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    StopState& state = stopState();
    std::unique_lock lock(state.mutex);
    if (state.pending < 0)
        state.pending = static_cast<int>(event);
    state.changed.notify_all();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;  // the program goes on and ends by itself
    // The process ends when this returns: first the recordings are closed and the list saved.
    // Windows gives a closing console 5 s and a shutdown 20 s, then ends the process anyway.
    state.changed.wait_for(lock, std::chrono::seconds(30), [&] { return state.handled; });
    return TRUE;
}

} // namespace

void holdStopEvents()
{
    static std::once_flag once;
    std::call_once(once, [] {
        stopState();
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    });
}

void ignoreBrokenPipe()
{
    // Windows raises no signal for a broken pipe; the write fails with an error.
}

StopListener::StopListener(std::function<void(int)> onStop)
{
    holdStopEvents();
    m_thread = std::thread([this, onStop = std::move(onStop)] {
          StopState& state = stopState();
          bool stopped = false;
          std::unique_lock lock(state.mutex);
          while (!m_finished.load()) {
              if (state.pending >= 0 && !stopped) {
                  stopped = true;
                  const int event = state.pending;
                  state.pending = -1;  // taken, as a signal is by the thread that waits for it
                  lock.unlock();
                  onStop(event);
                  lock.lock();
                  continue;
              }
              state.changed.wait_for(lock, std::chrono::milliseconds(100));
          }
      });
}

StopListener::~StopListener()
{
    m_finished = true;
    stopState().changed.notify_all();
    m_thread.join();
}

void stopEventsHandled()
{
    StopState& state = stopState();
    std::lock_guard lock(state.mutex);
    state.handled = true;
    state.changed.notify_all();
}

} // namespace qingtong
