#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qingtong::test {

// Asks `done` every few milliseconds until it holds (true) or `timeout` has passed (false).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace qingtong::test
