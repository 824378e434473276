/*
 * A flag under m_loadMutex marks a load under way; endLoad clears it and wakes every waiter, and
 * waitUntilLoaded sleeps until it is clear.
 */
#include "app/AppContext.h"

namespace qingtong {

void AppContext::beginLoad()
{
    std::lock_guard<std::mutex> lock(m_loadMutex);
    m_loading = true;
}

void AppContext::endLoad()
{
    {
        std::lock_guard<std::mutex> lock(m_loadMutex);
        m_loading = false;
    }
    m_loadEnded.notify_all();
}

void AppContext::waitUntilLoaded()
{
    std::unique_lock<std::mutex> lock(m_loadMutex);
    m_loadEnded.wait(lock, [this] { return !m_loading; });
}

} // namespace qingtong
