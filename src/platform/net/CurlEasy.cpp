/*
 * Owns one libcurl easy handle per object, running libcurl's process-wide initialisation once
 * before the first handle is made.
 */
#include "platform/net/CurlEasy.h"

#include <mutex>

#include <curl/curl.h>

namespace qingtong::net {

void ensureCurlGlobal()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy()
{
    ensureCurlGlobal();
    m_handle = curl_easy_init();
}

CurlEasy::~CurlEasy()
{
    if (m_handle != nullptr)
        curl_easy_cleanup(m_handle);
}

} // namespace qingtong::net
