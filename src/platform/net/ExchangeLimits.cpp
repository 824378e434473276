/*
 * Keeps each thread's innermost exchange limits in a thread-local pointer. A scope's constructor
 * saves the previous pointer and points it at its own Limits; the destructor puts the saved one
 * back, so nested scopes must end in reverse order.
 */
#include "platform/net/ExchangeLimits.h"

namespace qingtong::net {

namespace {
thread_local const ExchangeLimitScope::Limits* t_limits = nullptr;
}

ExchangeLimitScope::ExchangeLimitScope(std::chrono::milliseconds wholeExchange, std::size_t maxBodyBytes)
    : m_previous(t_limits)
{
    if (wholeExchange.count() > 0) {
        m_limits.deadline = std::chrono::steady_clock::now() + wholeExchange;
        m_limits.wholeExchange = wholeExchange;
    }
    m_limits.maxBodyBytes = maxBodyBytes;
    t_limits = &m_limits;
}

ExchangeLimitScope::~ExchangeLimitScope()
{
    t_limits = m_previous;
}

ExchangeLimitScope::Limits currentExchangeLimits()
{
    // A copy is returned, so a caller keeps its limits after the scope ends.
    return t_limits != nullptr ? *t_limits : ExchangeLimitScope::Limits{};
}

} // namespace qingtong::net
