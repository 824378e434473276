#include "server/Password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

#include "platform/textRoutines.h"

namespace qingtong {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kMaxIterations = 10000000;

std::string base64(const std::string& bytes)
{
    return base64Encode(Bytes(bytes.begin(), bytes.end()));
}

bool pbkdf2(const std::string& password, const std::string& salt, int iterations, std::string& out)
{
    out.assign(kHashBytes, '\0');
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), static_cast<int>(kHashBytes),
                             reinterpret_cast<unsigned char*>(out.data()))
        == 1;
}

} // namespace

bool base64Decode(const std::string& text, std::string& out)
{
    if (text.size() % 4 != 0)
        return false;
    std::vector<unsigned char> buffer(text.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return false;
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the "=" fill as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i)
        --length;
    out.assign(reinterpret_cast<const char*>(buffer.data()), length);
    return true;
}

std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (const unsigned char b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool constantTimeEqual(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(const std::string& password, int iterations)
{
    std::string salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
        return {};
    std::string hash;
    if (!pbkdf2(password, salt, iterations, hash))
        return {};
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + base64(salt) + "$" + base64(hash);
}

bool verifyPassword(const std::string& password, const std::string& stored)
{
    const std::vector<Text> parts = splitText(stored, "$");
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    const std::string& count = parts[1];
    if (count.empty() || count.size() > 8 || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int iterations = std::stoi(count);
    if (iterations < 1 || iterations > kMaxIterations)
        return false;
    std::string salt;
    std::string expected;
    if (!base64Decode(parts[2], salt) || !base64Decode(parts[3], expected) || expected.size() != kHashBytes)
        return false;
    std::string actual;
    if (!pbkdf2(password, salt, iterations, actual))
        return false;
    return constantTimeEqual(actual, expected);
}

} // namespace qingtong
