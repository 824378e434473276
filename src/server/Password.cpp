/*
 * Hashes and checks passwords with PBKDF2-HMAC-SHA256, and holds the Base64, hex, random and
 * constant-time helpers that go with it. hashPassword draws a 16-byte random salt, derives a
 * 32-byte key, and joins scheme, iteration count, Base64 salt and Base64 key with "$".
 * verifyPassword splits such a text, checks each of its four parts, and derives the key again from
 * the stored salt and count. It then compares the new key with the stored one through
 * constantTimeEqual. base64Decode reads back the Base64 that hashPassword writes.
 */
#include "server/Password.h"

#include <cstdint>
#include <vector>

#include "platform/Crypto.h"
#include "platform/textRoutines.h"

namespace qingtong {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Cap on the count read from a stored value, so a stored text cannot ask verifyPassword for
// unbounded work.
constexpr int kMaxIterations = 10000000;

std::string base64(const std::string& bytes)
{
    return base64Encode(Bytes(bytes.begin(), bytes.end()));
}

bool pbkdf2(const std::string& password, const std::string& salt, int iterations, std::string& out)
{
    // A count below 1 fails here, before the library is called.
    return iterations >= 1 && pbkdf2Sha256(password, salt, static_cast<unsigned>(iterations), kHashBytes, out);
}

// The value of a Base64 digit, or -1.
int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool base64Decode(const std::string& text, std::string& out)
{
    // Only padded Base64 is taken, so the length must be a multiple of four; an empty text passes
    // and decodes to no bytes.
    if (text.size() % 4 != 0)
        return false;
    // "=" fills only the end of the last group: "xx==" or "xxx=".
    std::size_t fill = 0;
    // At most two trailing "=" are set aside; any other "=" stays in the loop below and fails
    // base64Digit.
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=')
        ++fill;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < text.size() - fill; ++i) {
        const int digit = base64Digit(text[i]);
        if (digit < 0)
            return false;
        group = group << 6 | static_cast<std::uint32_t>(digit);
        // Every fourth digit completes 24 bits, which split into three bytes, high byte first.
        if (i % 4 == 3) {
            bytes.push_back(static_cast<char>(group >> 16));
            bytes.push_back(static_cast<char>(group >> 8));
            bytes.push_back(static_cast<char>(group));
            group = 0;
        }
    }
    // Leftover digits give the last bytes. With "xx==", 12 bits remain and >>4 keeps the top 8;
    // "TQ==" gives 19<<6|16 = 1232, and 1232>>4 = 77 ('M'). With "xxx=", 18 bits remain, and >>10
    // and >>2 give two bytes.
    if (fill == 2) {
        bytes.push_back(static_cast<char>(group >> 4));
    } else if (fill == 1) {
        bytes.push_back(static_cast<char>(group >> 10));
        bytes.push_back(static_cast<char>(group >> 2));
    }
    out = std::move(bytes);
    return true;
}

std::string randomHex(std::size_t bytes)
{
    std::string raw;
    // A failing random source yields "" rather than a shorter string.
    if (!randomBytes(bytes, raw))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        // The high nibble comes first, so byte 0xAB becomes "ab".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool constantTimeEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Every byte is looked at whatever the first difference; volatile keeps the compiler from
    // stopping early.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string hashPassword(const std::string& password, int iterations)
{
    std::string salt;
    if (!randomBytes(kSaltBytes, salt))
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
    // At most eight digits keeps std::stoi within int range, so it cannot throw; the range check
    // below still applies.
    if (count.empty() || count.size() > 8 || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int iterations = std::stoi(count);
    if (iterations < 1 || iterations > kMaxIterations)
        return false;
    std::string salt;
    std::string expected;
    // Both parts must be valid Base64, and the stored key must be exactly 32 bytes; otherwise no
    // derivation is run.
    if (!base64Decode(parts[2], salt) || !base64Decode(parts[3], expected) || expected.size() != kHashBytes)
        return false;
    std::string actual;
    if (!pbkdf2(password, salt, iterations, actual))
        return false;
    return constantTimeEqual(actual, expected);
}

} // namespace qingtong
