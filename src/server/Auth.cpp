/*
 * Decides whether a web request may proceed, and checks headers that keep other sites out. check
 * accepts a valid session cookie, or a Basic or Bearer secret; login checks a secret the same way
 * and then makes a session, stored only as the SHA-256 of its token with an expiry; logout drops
 * it. Every secret ends in verify: first the per-address lockout, then for passwords the shared
 * token bucket of takeCheck, then the comparison. m_mutex guards sessions, failures, remembered
 * digests and the bucket, while the slow password hash runs under m_hashMutex alone.
 */
#include "server/Auth.h"

#include <algorithm>

#include "platform/log.h"
#include "server/Password.h"
#include "server/ServerConfig.h"

namespace qingtong {

namespace {

std::string lower(std::string text)
{
    // ASCII letters only; every other byte, UTF-8 included, is left as it is.
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string trim(const std::string& text)
{
    // Only blanks and tabs are removed; an all-blank field gives an empty string.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The host part of a Host header value or of an origin's authority: brackets and port
// removed, lower case.
std::string hostPart(const std::string& authority)
{
    std::string host = authority;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        // "[::1]:8080" gives "::1"; a bracket that is never closed gives an empty host, which
        // hostAllowed refuses.
        return close == std::string::npos ? std::string() : lower(host.substr(1, close - 1));
    }
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos)
        host = host.substr(0, colon);
    return lower(host);
}

// "host:port" with the scheme's default port made explicit, for comparing origins.
std::string withPort(const std::string& authority, bool https)
{
    const std::string a = lower(authority);
    const std::size_t close = a.rfind(']');
    const std::size_t colon = a.rfind(':');
    // Only a colon after any closing bracket is a port: "[::1]" has colons but no port and becomes
    // "[::1]:80", while "localhost:8080" is kept as it is.
    const bool hasPort = colon != std::string::npos && (close == std::string::npos || colon > close);
    return hasPort ? a : a + (https ? ":443" : ":80");
}

} // namespace

// The bucket starts full, with at least one check even if checkBurst is zero or negative;
// m_cacheKey is made once per process, so remembered digests mean nothing in another run.
Auth::Auth(AuthOptions options)
    : m_options(std::move(options)), m_cacheKey(randomHex(32)), m_checks(std::max(1, m_options.checkBurst)),
      m_checksAt(std::chrono::steady_clock::now())
{
}

bool Auth::takeCheck(std::chrono::steady_clock::time_point now)
{
    const double burst = std::max(1, m_options.checkBurst);
    const double elapsed = std::chrono::duration<double>(now - m_checksAt).count();
    // Refill by elapsed time, capped at the burst: at 0.5 a second with no checks left, 4 s later
    // there are 2.
    m_checks = std::min(burst, m_checks + elapsed * m_options.checksPerSecond);
    m_checksAt = now;
    if (m_checks < 1.0) {
        // Only the first refusal of a dry spell is logged; a check that passes clears the flag.
        if (!m_checksDry)
            log::warn("web server: passwords come faster than {} a second from all addresses together; "
                      "the rest are refused unchecked for now", m_options.checksPerSecond);
        m_checksDry = true;
        return false;
    }
    m_checks -= 1.0;
    m_checksDry = false;
    return true;
}

Auth::Result Auth::verify(const std::string& secret, const std::string& remoteAddress)
{
    const auto now = std::chrono::steady_clock::now();
    const bool token = tokenMode();
    // Computed before taking the lock; keyed with m_cacheKey, so the digest matches a remembered
    // entry only within this process.
    const std::string digest = sha256(m_cacheKey + secret);
    bool matches = false;
    {
        std::lock_guard lock(m_mutex);
        // The lockout comes before anything that could say the secret is right.
        auto it = m_failures.find(remoteAddress);
        if (it != m_failures.end()) {
            // A window that has passed is dropped, so the address starts again from zero; within
            // it, reaching failuresBeforeLock refuses before any comparison.
            if (now - it->second.since > m_options.failureWindow)
                m_failures.erase(it);
            else if (it->second.count >= m_options.failuresBeforeLock)
                return Result::LockedOut;
        }
        if (token) {
            // Digests of both sides are compared rather than the raw strings, so the two inputs
            // have the same length whatever the token's length.
            matches = constantTimeEqual(sha256(m_options.accessToken), sha256(secret));
        } else {
            // A remembered password is answered only while the shared bound has room, and
            // without taking from it: guesses take from it, so the right password can not be
            // found faster than the bound allows.
            if (!takeCheck(now))
                return Result::Busy;
            bool known = false;
            for (const std::string& good : m_knownGood)
                known = constantTimeEqual(good, digest) || known;  // every entry compared, always
            if (known) {
                // Gives back the check takeCheck just took, so a remembered password leaves the
                // bucket as it was, never above the burst.
                m_checks += 1.0;
                return Result::Allowed;
            }
        }
    }
    if (!token) {
        // The slow hash runs outside m_mutex, so sessions and other checks do not wait for it;
        // m_hashMutex lets one hash run at a time.
        std::lock_guard hashing(m_hashMutex);
        matches = !m_options.passwordHash.empty() && verifyPassword(secret, m_options.passwordHash);
    }
    std::lock_guard lock(m_mutex);
    if (matches) {
        if (!token) {
            // At most eight remembered digests; the oldest is dropped first.
            if (m_knownGood.size() >= 8)
                m_knownGood.erase(m_knownGood.begin());
            m_knownGood.push_back(digest);
        }
        return Result::Allowed;
    }
    if (m_failures.size() > 4096) {
        // Forget failures whose window has passed; the map never outgrows memory.
        for (auto it = m_failures.begin(); it != m_failures.end();)
            it = now - it->second.since > m_options.failureWindow ? m_failures.erase(it) : std::next(it);
    }
    Failures& failures = m_failures[remoteAddress];
    // The window starts at the first failure and does not slide: with 10 allowed and 300 s, a
    // tenth wrong secret at 120 s locks the address until 300 s and is logged with 180 s left.
    if (failures.count == 0)
        failures.since = now;
    // Logged only on reaching the bound exactly, not on each refusal after it.
    if (++failures.count == m_options.failuresBeforeLock) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(failures.since + m_options.failureWindow - now);
        log::warn("web server: {} locked out for {} s after {} wrong {}", log::excerpt(remoteAddress, 64), left.count(),
                  failures.count, token ? "access tokens" : "passwords");
    }
    return Result::Denied;
}

std::string Auth::sessionOf(const httplib::Request& request) const
{
    const std::string cookies = request.get_header_value("Cookie");
    const std::string prefix = std::string(kCookieName) + "=";
    std::size_t pos = 0;
    // The Cookie header is split at ';' and each item trimmed; the first item with the prefix
    // wins, and a cookie with no value gives an empty token, which hasSession treats as none.
    while (pos < cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        if (end == std::string::npos)
            end = cookies.size();
        const std::string item = trim(cookies.substr(pos, end - pos));
        if (item.rfind(prefix, 0) == 0)
            return item.substr(prefix.size());
        pos = end + 1;
    }
    return {};
}

Auth::Result Auth::check(const httplib::Request& request)
{
    // A valid session skips the lockout and the bucket alike.
    if (!m_options.required || hasSession(request))
        return Result::Allowed;
    const std::string authorization = request.get_header_value("Authorization");
    std::string password;
    bool given = false;
    // Schemes are matched in any case; with Basic the password is everything after the first
    // colon, so it may contain colons and the user name is ignored.
    if (lower(authorization.substr(0, 6)) == "basic ") {
        std::string decoded;
        if (base64Decode(trim(authorization.substr(6)), decoded)) {
            const std::size_t colon = decoded.find(':');
            if (colon != std::string::npos) {
                password = decoded.substr(colon + 1);
                given = true;
            }
        }
    } else if (lower(authorization.substr(0, 7)) == "bearer ") {
        password = trim(authorization.substr(7));
        given = true;
    }
    // Missing or undecodable credentials are Denied without calling verify, so they never count
    // toward a lockout.
    if (!given)
        return Result::Denied;
    return verify(password, request.remote_addr);
}

bool Auth::hasSession(const httplib::Request& request)
{
    const std::string token = sessionOf(request);
    if (token.empty())
        return false;
    const std::string key = sha256(token);
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(key);
    // An expired session is refused here but removed only by login's sweep or by logout.
    return it != m_sessions.end() && std::chrono::steady_clock::now() < it->second;
}

Auth::Result Auth::login(const std::string& password, const std::string& remoteAddress, bool secure,
                         std::string& setCookie)
{
    if (!m_options.required) {
        setCookie.clear();
        return Result::Allowed;
    }
    if (const Result result = verify(password, remoteAddress); result != Result::Allowed)
        return result;
    const std::string token = randomHex(32);
    // If randomHex gives nothing, no session is made and the login is Denied.
    if (token.empty())
        return Result::Denied;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        // Expired sessions go first, so eviction happens only when live sessions fill maxSessions.
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->second <= now ? m_sessions.erase(it) : std::next(it);
        if (m_sessions.size() >= m_options.maxSessions) {
            // The session nearest its end makes room.
            auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            m_sessions.erase(oldest);
        }
        m_sessions[sha256(token)] = now + m_options.sessionLifetime;
    }
    // With the default 720 hours, Max-Age is 2592000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_options.sessionLifetime).count();
    setCookie = std::string(kCookieName) + "=" + token + "; Path=/; Max-Age=" + std::to_string(seconds)
        + "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
    return Result::Allowed;
}

std::string Auth::logout(const httplib::Request& request, bool secure)
{
    const std::string token = sessionOf(request);
    if (!token.empty()) {
        std::lock_guard lock(m_mutex);
        m_sessions.erase(sha256(token));
    }
    // The clearing cookie is returned even when the request had no session.
    return std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

bool hostAllowed(const httplib::Request& request, bool loopbackOnly)
{
    if (!loopbackOnly)
        return true;
    // The Host header's port and brackets are removed before the loopback test; a missing Host
    // gives an empty host and is refused.
    const std::string host = hostPart(request.get_header_value("Host"));
    return !host.empty() && isLoopbackHost(host);
}

bool originAllowed(const httplib::Request& request)
{
    const std::string site = lower(request.get_header_value("Sec-Fetch-Site"));
    // "same-origin", "none", or no header at all go on to the Origin test.
    if (site == "cross-site" || site == "same-site")
        return false;
    if (!request.has_header("Origin"))
        return true;
    const std::string origin = lower(request.get_header_value("Origin"));
    const bool https = origin.rfind("https://", 0) == 0;
    if (!https && origin.rfind("http://", 0) != 0)
        return false;   // "null" and every other scheme
    const std::string authority = origin.substr(https ? 8 : 7);
    if (authority.empty() || authority.find('/') != std::string::npos)
        return false;
    const std::string host = request.get_header_value("Host");
    return !host.empty() && withPort(authority, https) == withPort(host, https);
}

} // namespace qingtong
