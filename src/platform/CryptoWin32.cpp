/*
 * Implements PBKDF2-HMAC-SHA256, random bytes and SHA-256 over Windows CNG. One HMAC-SHA256
 * provider and one plain SHA-256 provider are opened on first use and shared by every later call.
 * Lengths are checked against ULONG_MAX before being cast, and empty inputs are passed as a
 * pointer to a static byte. Outputs are built locally and moved out only after CNG reports
 * success.
 */
#include "platform/Crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace qingtong {
namespace {

// Any non-negative NTSTATUS counts as success, informational codes included.
bool succeeded(NTSTATUS status) { return status >= 0; }

// CNG declares its input buffers as non-const PUCHAR, so const is cast away to pass them.
PUCHAR bytesOf(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// A SHA-256 provider (with `flags` BCRYPT_ALG_HANDLE_HMAC_FLAG: HMAC-SHA256), opened once for the
// process: CNG providers are thread-safe and costly to open. Null when CNG refuses.
BCRYPT_ALG_HANDLE openSha256(ULONG flags)
{
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, flags)))
        return nullptr;
    return h;
}

BCRYPT_ALG_HANDLE hmacSha256()
{
    // A function-local static is initialized once, thread-safely. A null handle from a refused
    // open is kept for the whole process, so the open is never retried.
    static const BCRYPT_ALG_HANDLE handle = openSha256(BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return handle;
}

BCRYPT_ALG_HANDLE plainSha256()
{
    static const BCRYPT_ALG_HANDLE handle = openSha256(0);
    return handle;
}

// CNG wants a valid pointer even for no bytes.
PUCHAR bytesOrEmpty(std::string_view s)
{
    static UCHAR none = 0;
    return s.empty() ? &none : bytesOf(s);
}

} // namespace

bool pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations, std::size_t length,
                  std::string& out)
{
    out.clear();
    // CNG takes ULONG lengths, so larger sizes are refused before the casts. The iteration count
    // needs no upper bound because BCryptDeriveKeyPBKDF2 takes a 64-bit count.
    if (iterations < 1 || length > ULONG_MAX || password.size() > ULONG_MAX || salt.size() > ULONG_MAX)
        return false;
    const BCRYPT_ALG_HANDLE algorithm = hmacSha256();
    if (!algorithm)
        return false;
    std::string key(length, '\0');
    if (!succeeded(BCryptDeriveKeyPBKDF2(algorithm, bytesOrEmpty(password), static_cast<ULONG>(password.size()),
                                         bytesOrEmpty(salt), static_cast<ULONG>(salt.size()), iterations,
                                         reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(length), 0)))
        return false;
    out = std::move(key);
    return true;
}

bool randomBytes(std::size_t count, std::string& out)
{
    out.clear();
    if (count > ULONG_MAX)
        return false;
    std::string bytes(count, '\0');
    // A count of 0 skips the call, so an empty result comes back as success. A null algorithm
    // handle with the system-preferred flag uses the default generator.
    if (count > 0
        && !succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    out = std::move(bytes);
    return true;
}

std::string sha256(std::string_view data)
{
    const BCRYPT_ALG_HANDLE algorithm = plainSha256();
    // Data longer than ULONG_MAX is refused rather than cut short by the cast, and the result is
    // then empty.
    if (!algorithm || data.size() > ULONG_MAX)
        return {};
    // 32 is SHA-256's digest length in bytes.
    std::string digest(32, '\0');
    // BCryptHash hashes in one call. No secret is used (null and 0), and it fills exactly the 32
    // bytes asked.
    if (!succeeded(BCryptHash(algorithm, nullptr, 0, bytesOrEmpty(data), static_cast<ULONG>(data.size()),
                              reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()))))
        return {};
    return digest;
}

} // namespace qingtong
