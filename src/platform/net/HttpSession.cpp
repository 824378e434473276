/*
 * Holds the process-wide strict-TLS switch, maps numeric option codes into OptionSet, layers
 * option levels, and manages a session's lazily made cookie share and its one pooled Transfer. A
 * request calls takeTransfer, which detaches the previous holder's easy handle from its multi
 * handle, returns the Transfer to the pool when the target changes, and records the new owner. The
 * owner is an opaque pointer that is only compared, and dropOwner clears it only for the current
 * holder.
 */
#include "platform/net/HttpSession.h"

#include <atomic>

#include <curl/curl.h>

#include "platform/net/CurlEasy.h"
#include "platform/net/TransferPool.h"

namespace qingtong::net {

namespace {
std::atomic<bool> g_strictTls{false};
}

void setStrictTls(bool on) { g_strictTls.store(on); }
bool strictTls() { return g_strictTls.load(); }

bool setNumericOption(OptionSet& options, std::uint32_t option, std::uint32_t value)
{
    // Values above INT_MAX clamp to INT_MAX; for example, 0xFFFFFFFF becomes 2147483647 ms instead
    // of wrapping to a negative number, which would mean no limit.
    const int asInt = value > 0x7fffffffu ? 0x7fffffff : static_cast<int>(value);
    switch (option) {
    case option::ResolveTimeout: options.setResolveTimeout(asInt); return true;
    case option::ConnectTimeout: options.setConnectTimeout(asInt); return true;
    case option::SendTimeout: options.setSendTimeout(asInt); return true;
    case option::ReceiveTimeout:
    case option::ReceiveResponseTimeout: options.setReceiveTimeout(asInt); return true;
    case option::SecurityFlags: options.setSecurityFlags(value); return true;
    case option::DisableFeature: options.disableFeatures(value); return true;
    case option::EnableFeature: options.enableFeatures(value); return true;
    case option::RedirectPolicy:
        // Only 0 to 2 are accepted; for example, 3 returns false and leaves options unchanged.
        if (value > static_cast<std::uint32_t>(RedirectPolicy::Always))
            return false;
        options.setRedirectPolicy(static_cast<RedirectPolicy>(value));
        return true;
    case option::MaxAutomaticRedirects: options.setMaxRedirects(value); return true;
    default: return false;
    }
}

OptionSet OptionSet::over(const OptionSet& below) const
{
    OptionSet r = below;
    // These tests check whether the optional is set, not its value, so a level that sets 0 still
    // overrides the level below.
    if (disabledFeatures) r.disabledFeatures = disabledFeatures;
    if (securityFlags) r.securityFlags = securityFlags;
    if (redirectPolicy) r.redirectPolicy = redirectPolicy;
    if (maxRedirects) r.maxRedirects = maxRedirects;
    if (resolveTimeout) r.resolveTimeout = resolveTimeout;
    if (connectTimeout) r.connectTimeout = connectTimeout;
    if (sendTimeout) r.sendTimeout = sendTimeout;
    if (receiveTimeout) r.receiveTimeout = receiveTimeout;
    return r;
}

struct CookieShare {
    CookieShare()
    {
        ensureCurlGlobal();
        share = curl_share_init();
        // If curl_share_init fails, share stays null and cookieShareHandle returns null.
        if (share != nullptr)
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~CookieShare()
    {
        if (share != nullptr)
            curl_share_cleanup(share);
    }
    CURLSH* share = nullptr;
};

CURLSH* cookieShareHandle(CookieShare& c) { return c.share; }

HttpSession::HttpSession(std::string userAgentUtf8) : m_userAgent(std::move(userAgentUtf8)) { ensureCurlGlobal(); }

HttpSession::~HttpSession()
{
    // The Transfer is released before the cookie share is freed, and its options are cleared on
    // the way.
    releaseTransfer();
    m_cookies.reset();
}

void HttpSession::releaseTransfer()
{
    if (!m_transfer)
        return;
    curl_multi_remove_handle(m_transfer->multi, m_transfer->easy.get());
    m_transfer->clearOptions();   // the session's cookies do not travel with it
    TransferPool::release(std::move(m_transfer));
    m_transferOwner = nullptr;
}

CookieShare& HttpSession::cookies()
{
    if (!m_cookies)
        m_cookies = std::make_unique<CookieShare>();
    return *m_cookies;
}

Transfer* HttpSession::takeTransfer(const std::string& target, const void* newOwner)
{
    // The handle leaves the multi handle only when a different request held it; the same owner
    // taking it again keeps it attached.
    if (m_transfer && m_transferOwner != nullptr && m_transferOwner != newOwner)
        curl_multi_remove_handle(m_transfer->multi, m_transfer->easy.get());   // the earlier request ends
    // Another host or port: the warm connection to the old one goes back to the pool (for
    // whoever goes there next) and a Transfer for the new target is taken from it.
    if (m_transfer && !m_transfer->lastTarget.empty() && m_transfer->lastTarget != target)
        releaseTransfer();
    if (!m_transfer)
        m_transfer = TransferPool::acquire(target);
    // If the pool yields nothing, the caller gets null and the previous owner record stays.
    if (!m_transfer)
        return nullptr;
    m_transferOwner = newOwner;
    return m_transfer.get();
}

void HttpSession::dropOwner(const void* owner)
{
    if (m_transferOwner == owner)
        m_transferOwner = nullptr;
}

HttpConnection::HttpConnection(std::shared_ptr<HttpSession> session, std::string host, int port)
    : m_session(std::move(session)), m_host(std::move(host)), m_port(port)
{
}

} // namespace qingtong::net
