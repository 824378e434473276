#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Requests from outside to end the program: Ctrl-C, a kill, the terminal or console closing,
// the user logging off, the system shutting down. They are held from the program's start and
// taken on a thread of the program's own, never inside a signal handler.
namespace qingtong {

// Holds the stop events from now on, so that one that comes before a StopListener exists
// stays pending until one does. Call at the start of main, before any thread starts (on
// POSIX, SIGINT, SIGTERM and SIGHUP are blocked, and threads inherit that, as do the
// programs it starts). Without it, the first StopListener takes the events from its start.
void holdStopEvents();

// Writing to a pipe whose reader has gone fails with an error instead of ending the program.
void ignoreBrokenPipe();

// Takes the held stop events on a thread of its own and calls onStop for the first one
// (later ones change nothing), until destroyed. onStop gets the event's number for the log:
// the signal on POSIX, the console control event on Windows.
class StopListener {
public:
    explicit StopListener(std::function<void(int)> onStop);
    ~StopListener();
    StopListener(const StopListener&) = delete;
    StopListener& operator=(const StopListener&) = delete;

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// The program has done what a stop asks (recordings closed, the list saved). Windows ends
// the process as soon as the handler of a console close, logoff or shutdown returns; that
// handler waits for this (up to the time Windows gives it). Nothing to wait for on POSIX.
void stopEventsHandled();

} // namespace qingtong
