#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

namespace qingtong {

struct AuthOptions {
    bool required = false;            // off: everyone may come in
    std::string passwordHash;         // as hashPassword() makes it
    // With no password hash: the secret of this run (a loopback server), compared as it is.
    std::string accessToken;
    std::chrono::hours sessionLifetime{24 * 30};
    std::size_t maxSessions = 256;
    int failuresBeforeLock = 10;      // wrong passwords from one address ...
    std::chrono::seconds failureWindow{300};  // ... within this time lock it out for the window
    // Password checks from all addresses together: at most `checkBurst` at once, refilled at
    // `checksPerSecond`; past that, a password is refused unchecked (Busy).
    double checksPerSecond = 0.5;
    int checkBurst = 20;
};

// Who may use the web server. With a secret required, a request comes in with a session
// cookie (from the page's login form), HTTP Basic credentials (any user name), or the
// secret as a bearer token. The secret is the password, checked against its salted hash, or
// the run's access token. A password that was right once is remembered (as a keyed digest)
// so that scripts do not pay for the slow hash on every request. Every way of sending a
// secret meets the same checks in the same order: an address locked out by its wrong
// secrets is refused first, then a password waits for the bound on checks shared by all
// addresses, and only then is it compared. A session cookie never waits for either.
// Thread-safe.
class Auth {
public:
    explicit Auth(AuthOptions options);

    bool required() const { return m_options.required; }
    // True when the secret is the run's access token rather than a password.
    bool tokenMode() const { return m_options.passwordHash.empty() && !m_options.accessToken.empty(); }

    enum class Result { Allowed, Denied, LockedOut, Busy };
    Result check(const httplib::Request& request);

    // Checks the password of a login; on success `setCookie` is the Set-Cookie value of a
    // new session.
    Result login(const std::string& password, const std::string& remoteAddress, bool secure, std::string& setCookie);
    // Ends the request's session; returns the Set-Cookie value that clears the cookie.
    std::string logout(const httplib::Request& request, bool secure);

    static constexpr const char* kCookieName = "qingtong_session";

    // True when the request carries a session that is valid now (no secret is checked).
    bool hasSession(const httplib::Request& request);

private:
    Result verify(const std::string& secret, const std::string& remoteAddress);
    bool takeCheck(std::chrono::steady_clock::time_point now);   // caller holds m_mutex
    std::string sessionOf(const httplib::Request& request) const;

    const AuthOptions m_options;
    const std::string m_cacheKey;     // random, per process
    std::mutex m_mutex;
    std::mutex m_hashMutex;           // one slow hash at a time
    std::vector<std::string> m_knownGood;   // keyed digests of passwords that matched
    std::map<std::string, std::chrono::steady_clock::time_point> m_sessions;  // digest of token -> expiry
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::map<std::string, Failures> m_failures;
    double m_checks;                  // the shared bound's tokens left
    std::chrono::steady_clock::time_point m_checksAt;
    bool m_checksDry = false;         // the bound ran out and has not been logged since
};

// Checks that keep other web sites out. `hostAllowed`: on a loopback address only requests
// addressed to a loopback name pass, so a page of a foreign site can not reach the server by
// pointing its own host name at 127.0.0.1. `originAllowed`: a request that changes anything
// must come from the server's own page: an Origin header, when there is one, must name the
// host the request went to, and a browser's Sec-Fetch-Site must not be "cross-site" or
// "same-site". Scripts send neither header and pass.
bool hostAllowed(const httplib::Request& request, bool loopbackOnly);
bool originAllowed(const httplib::Request& request);

} // namespace qingtong
