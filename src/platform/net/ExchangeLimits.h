#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace qingtong::net {

// Bounds on every HTTP exchange the calling thread makes while the scope lives: a deadline
// for the whole exchange (name lookup, connection, request, answer and the answer's body
// together, however slowly its bytes trickle in) and a ceiling on the size of the answer's
// body. An exchange past its deadline ends as a time-out, one whose body grows past the
// ceiling as NetError::TooLarge; neither reads on. The deadline runs from the scope's start,
// so retries and redirects inside the scope share it. Scopes nest; the innermost counts.
class ExchangeLimitScope {
public:
    // A zero (or negative) duration sets no deadline, a zero size no ceiling.
    ExchangeLimitScope(std::chrono::milliseconds wholeExchange, std::size_t maxBodyBytes);
    ~ExchangeLimitScope();
    ExchangeLimitScope(const ExchangeLimitScope&) = delete;
    ExchangeLimitScope& operator=(const ExchangeLimitScope&) = delete;

    struct Limits {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        std::chrono::milliseconds wholeExchange{0};
        std::size_t maxBodyBytes = 0;
    };

private:
    const Limits* m_previous;
    Limits m_limits;
};

// The calling thread's innermost limits; none (no deadline, no ceiling) outside every scope.
ExchangeLimitScope::Limits currentExchangeLimits();

} // namespace qingtong::net
