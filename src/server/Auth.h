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
    bool required = false;            // off: everyone may come in (a loopback address)
    std::string passwordHash;         // as hashPassword() makes it
    std::chrono::hours sessionLifetime{24 * 30};
    std::size_t maxSessions = 256;
    int failuresBeforeLock = 10;      // wrong passwords from one address ...
    std::chrono::seconds failureWindow{300};  // ... within this time lock it out for the window
};

// Who may use the web server. With a password required, a request comes in with a session
// cookie (from the page's login form), HTTP Basic credentials (any user name), or the
// password as a bearer token. Passwords are checked against the salted hash; a password that
// was right once is remembered (as a keyed digest) so that scripts do not pay for the slow
// hash on every request. Wrong passwords lock their address out for a while. Thread-safe.
class Auth {
public:
    explicit Auth(AuthOptions options);

    bool required() const { return m_options.required; }

    enum class Result { Allowed, Denied, LockedOut };
    Result check(const httplib::Request& request);

    // Checks the password of a login; on success `setCookie` is the Set-Cookie value of a
    // new session.
    Result login(const std::string& password, const std::string& remoteAddress, bool secure, std::string& setCookie);
    // Ends the request's session; returns the Set-Cookie value that clears the cookie.
    std::string logout(const httplib::Request& request, bool secure);

    static constexpr const char* kCookieName = "qingtong_session";

private:
    bool passwordMatches(const std::string& password, const std::string& remoteAddress, bool& lockedOut);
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
