/*
 * Implements PBKDF2-HMAC-SHA256, random bytes and SHA-256 over OpenSSL's libcrypto, with
 * std::string as the byte container. Each function fills a local string and moves it into the
 * caller's output only once the library has succeeded, so a failure leaves the output empty.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

namespace qingtong {
namespace {

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace

bool pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations, std::size_t length,
                  std::string& out)
{
    out.clear();
    // OpenSSL takes int lengths and counts, so any size above INT_MAX is refused before the casts
    // below could wrap.
    if (iterations < 1 || iterations > INT_MAX || length > INT_MAX || password.size() > INT_MAX
        || salt.size() > INT_MAX)
        return false;
    std::string key(length, '\0');
    // PKCS5_PBKDF2_HMAC returns 1 on success; any other value leaves out empty.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(salt),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), reinterpret_cast<unsigned char*>(key.data()))
        != 1)
        return false;
    out = std::move(key);
    return true;
}

bool randomBytes(std::size_t count, std::string& out)
{
    out.clear();
    if (count > INT_MAX)
        return false;
    std::string bytes(count, '\0');
    // RAND_bytes returns 1 only when it produced all the bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        return false;
    out = std::move(bytes);
    return true;
}

std::string sha256(std::string_view data)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(bytesOf(data), data.size(), reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

} // namespace qingtong
