/*
 * Paces requests to one host with a token bucket whose fill rate halves on refusals and doubles
 * back after quiet spells. tryStart() first lets recover() raise a throttled rate, then checks the
 * in-flight limit, the jittered start gap and the tokens, in that order. finished() ends a query;
 * on a refusal it halves the rate, empties the bucket and pushes the next start back. unused()
 * gives a granted start back. Public methods take the one mutex, and the private helpers run under
 * it.
 */
#include "schedule/RequestBudget.h"

#include <algorithm>
#include <cmath>

namespace qingtong::schedule {

namespace {

double sane(double rate)
{
    // Non-finite, zero and negative rates fall back to 1.5 per second, so divisions by the rate
    // stay finite.
    return std::isfinite(rate) && rate > 0 ? rate : 1.5;
}

} // namespace

RequestBudget::RequestBudget(BudgetSettings settings, std::uint64_t seed)
    : m_settings(settings), m_random(seed)
{
    m_settings.requestsPerSecond = sane(m_settings.requestsPerSecond);
    // The floor never exceeds the configured rate, or halving could raise the rate.
    m_settings.minRequestsPerSecond = std::min(sane(m_settings.minRequestsPerSecond), m_settings.requestsPerSecond);
    m_settings.jitter = std::clamp(std::isfinite(m_settings.jitter) ? m_settings.jitter : 0.0, 0.0, 0.9);
    m_settings.maxInFlight = std::max(1, m_settings.maxInFlight);
    m_settings.burst = std::max(1.0, std::isfinite(m_settings.burst) ? m_settings.burst : 1.0);
    m_rate = m_settings.requestsPerSecond;
    m_tokens = 1;
}

double RequestBudget::ceiling(Millis now) const
{
    const double configured = m_settings.requestsPerSecond;
    // Example: a refused rate of 1.5 gives a ceiling of 1.125 until ceilingHold has passed since
    // the last refusal.
    if (m_refusedRate <= 0 || now - m_lastRefusal >= m_settings.ceilingHold)
        return configured;
    return std::max(m_settings.minRequestsPerSecond, std::min(configured, m_refusedRate * 0.75));
}

void RequestBudget::refill(Millis now)
{
    if (now > m_refilledAt) {
        // Example: 400 ms at 1.5 per second adds 0.6 tokens. A clock that went back adds nothing
        // and leaves m_refilledAt where it was.
        m_tokens = std::min(m_settings.burst, m_tokens + static_cast<double>(now - m_refilledAt) / 1000.0 * m_rate);
        m_refilledAt = now;
    }
}

BudgetEvent RequestBudget::recover(Millis now)
{
    if (!m_throttled)
        return BudgetEvent::None;
    const Millis quietSince = std::max(m_lastRefusal, m_lastChange);
    if (now - quietSince < m_settings.quietSpell)
        return BudgetEvent::None;
    // Tokens earned so far are counted at the old rate before the rate changes.
    refill(now);
    // Set even when nothing is raised, so the next try waits another quiet spell.
    m_lastChange = now;
    // Never lowers the rate. Example: configured 1.5, refused at 1.5, rate 0.375: raised to 0.75,
    // then 1.125, then held until the ceiling lifts, then 1.5 and Restored.
    const double raised = std::max(m_rate, std::min(ceiling(now), m_rate * 2));
    if (raised == m_rate)
        return BudgetEvent::None;  // held below the ceiling of the last spell
    m_rate = raised;
    m_raisedSinceRefusal = true;
    if (m_rate >= m_settings.requestsPerSecond) {
        m_throttled = false;
        return BudgetEvent::Restored;
    }
    return BudgetEvent::Raised;
}

RequestBudget::Grant RequestBudget::tryStart(Millis now)
{
    std::lock_guard lock(m_mutex);
    Grant grant;
    grant.event = recover(now);
    if (m_inFlight >= m_settings.maxInFlight)
        return grant;
    if (now < m_nextStart) {
        grant.retryAt = m_nextStart;
        return grant;
    }
    refill(now);
    if (m_tokens < 1) {
        // Time for the missing fraction of a token: 0.4 tokens at 1.5 per second wait ceil(0.6 /
        // 1.5 * 1000) = 400 ms.
        grant.retryAt = now + static_cast<Millis>(std::ceil((1 - m_tokens) / m_rate * 1000.0));
        return grant;
    }
    m_tokens -= 1;
    ++m_inFlight;
    std::uniform_real_distribution<double> spread(1 - m_settings.jitter, 1 + m_settings.jitter);
    m_nextStartBefore = m_nextStart;
    // At 1.5 per second with jitter 0.3 the gap lies between about 467 and 867 ms.
    m_nextStart = now + static_cast<Millis>(1000.0 / m_rate * spread(m_random));
    grant.granted = true;
    return grant;
}

BudgetEvent RequestBudget::finished(Millis now, Outcome outcome)
{
    std::lock_guard lock(m_mutex);
    if (m_inFlight > 0)
        --m_inFlight;
    if (outcome != Outcome::Refused)
        return recover(now);
    refill(now);
    const bool first = !m_throttled;
    // A refusal within halvingGap of the last halving leaves the rate alone but still postpones
    // recovery through m_lastRefusal.
    const bool halve = first || now - m_lastHalving >= m_settings.halvingGap;
    m_lastRefusal = now;
    if (!halve)
        return BudgetEvent::None;
    // Refusals that go on are the same block; a refusal after the rate was raised again
    // says that the raised rate is too much.
    if (first || m_raisedSinceRefusal)
        m_refusedRate = m_rate;
    m_raisedSinceRefusal = false;
    if (first) {
        m_throttled = true;
        ++m_spells;
    }
    m_rate = std::max(m_settings.minRequestsPerSecond, m_rate / 2);
    m_lastHalving = now;
    m_lastChange = now;
    // Nothing saved up may go out in a burst at the service that just refused.
    m_tokens = std::min(m_tokens, 0.0);
    m_nextStart = std::max(m_nextStart, now + static_cast<Millis>(1000.0 / m_rate));
    return first ? BudgetEvent::Throttled : BudgetEvent::Slowed;
}

void RequestBudget::unused()
{
    std::lock_guard lock(m_mutex);
    if (m_inFlight > 0)
        --m_inFlight;
    m_tokens = std::min(m_settings.burst, m_tokens + 1);
    // Takes back the gap the unused grant set.
    m_nextStart = std::min(m_nextStart, m_nextStartBefore);
}

bool RequestBudget::throttled() const
{
    std::lock_guard lock(m_mutex);
    return m_throttled;
}

double RequestBudget::requestsPerSecond() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

double RequestBudget::configuredRate() const
{
    std::lock_guard lock(m_mutex);
    return m_settings.requestsPerSecond;
}

int RequestBudget::inFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_inFlight;
}

int RequestBudget::spells() const
{
    std::lock_guard lock(m_mutex);
    return m_spells;
}

void RequestBudget::setConfiguredRate(double requestsPerSecond)
{
    std::lock_guard lock(m_mutex);
    m_settings.requestsPerSecond = sane(requestsPerSecond);
    m_settings.minRequestsPerSecond = std::min(m_settings.minRequestsPerSecond, m_settings.requestsPerSecond);
    if (!m_throttled || m_rate > m_settings.requestsPerSecond)
        m_rate = m_settings.requestsPerSecond;
    if (m_throttled && m_rate >= m_settings.requestsPerSecond)
        m_throttled = false;
}

} // namespace qingtong::schedule
