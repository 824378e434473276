#pragma once

typedef void CURL;

namespace qingtong::net {

// Initialises libcurl for the process exactly once; safe to call from any thread, any
// number of times. Every user of libcurl calls it before creating a handle.
void ensureCurlGlobal();

// One libcurl easy handle, cleaned up with its holder; libcurl is initialised first.
// get() is null when libcurl could not make one. Not copyable: one owner at a time.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_handle; }

private:
    CURL* m_handle = nullptr;
};

} // namespace qingtong::net
