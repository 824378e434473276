/*
 * Computes MD5 and SHA-1 over a whole in-memory string. Both copy the input into a padded buffer
 * and walk it in 64-byte blocks, folding each block into a small state of 32-bit words seeded with
 * the standard initial values. MD5 reads block words and emits its state little-endian; SHA-1 does
 * both big-endian. hexText renders either result as text.
 */
#include "danmaku/Digest.h"

#include <cmath>
#include <cstring>

namespace qingtong::danmaku {
namespace {

std::uint32_t rotateLeft(std::uint32_t value, int bits)
{
    // bits must be between 1 and 31, or one shift would be by 32; every call here passes 1, a
    // value from 4 to 23, 5 or 30.
    return (value << bits) | (value >> (32 - bits));
}

// Both digests pad the same way: 0x80, zeros, then the bit length in 8 bytes (little-endian
// for MD5, big-endian for SHA-1), to a multiple of 64 bytes.
std::string padded(std::string_view data, bool bigEndianLength)
{
    std::string out(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    out.push_back(static_cast<char>(0x80));
    // Example: 3 bytes grow to 4 with 0x80, then zeros bring them to 56, and the 8 length bytes
    // (24 bits) make 64, one block. 56 bytes need 128, two blocks.
    while (out.size() % 64 != 56)
        out.push_back('\0');
    for (int i = 0; i < 8; ++i) {
        const int shift = bigEndianLength ? 8 * (7 - i) : 8 * i;
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    return out;
}

std::uint32_t byteAt(const std::string& s, std::size_t i)
{
    return static_cast<std::uint8_t>(s[i]);
}

} // namespace

std::array<std::uint8_t, 16> md5(std::string_view data)
{
    // RFC 1321: per-round shift amounts and the sine-derived constants.
    static const int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // The lambda runs once, on the first call, and fills the table of constants.
    static const auto constants = [] {
        std::array<std::uint32_t, 64> k{};
        for (int i = 0; i < 64; ++i)
            k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
        return k;
    }();

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const std::string msg = padded(data, false);
    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const std::size_t at = block + 4 * i;
            // Little-endian word: bytes 01 02 03 04 give 0x04030201.
            m[i] = byteAt(msg, at) | byteAt(msg, at + 1) << 8 | byteAt(msg, at + 2) << 16 | byteAt(msg, at + 3) << 24;
        }
        // Each step below rotates the roles of a to d. g picks which of the 16 words is mixed in,
        // in an order that changes for each group of 16 steps.
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t next = d;
            d = c;
            c = b;
            // All additions wrap modulo 2^32, as unsigned arithmetic does.
            b = b + rotateLeft(a + f + constants[i] + m[g], shifts[i]);
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view data)
{
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::string msg = padded(data, true);
    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const std::size_t at = block + 4 * i;
            // Big-endian word: bytes 01 02 03 04 give 0x01020304.
            w[i] = byteAt(msg, at) << 24 | byteAt(msg, at + 1) << 16 | byteAt(msg, at + 2) << 8 | byteAt(msg, at + 3);
        }
        // The block's 16 words are expanded to 80, each built from four earlier words and rotated
        // by one bit.
        for (int i = 16; i < 80; ++i)
            w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                // Majority: a bit is set where at least two of b, c and d have it set.
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = rotateLeft(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotateLeft(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> out{};
    for (int i = 0; i < 20; ++i)
        out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (3 - i % 4)));
    return out;
}

std::string hexText(const std::uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Example: byte 0xA7 gives "a7", so the output is always twice size in length.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace qingtong::danmaku
