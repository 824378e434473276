/*
 * Fixed-width big-endian integers and doubles. The read functions assemble values from byte
 * pointers without bounds checks, so callers check lengths first. The put functions append to a
 * string, and the store functions write into a caller's buffer.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <string>

// Big-endian reads and writes, the byte order of everything in FLV.
namespace qingtong::flv {

inline std::uint32_t readU16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
inline std::uint32_t readU24(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}
inline std::uint32_t readU32(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 24) | readU24(p + 1); }
inline double readDouble(const std::uint8_t* p)
{
    // The double's bits are the 64-bit big-endian integer reinterpreted, which holds where double
    // is IEEE 754 binary64.
    return std::bit_cast<double>((std::uint64_t(readU32(p)) << 32) | readU32(p + 4));
}

inline void putU16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
inline void putU24(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 16) & 0xFF);
    // Wider writers call narrower ones for the low bytes, so bits above the width are dropped:
    // putU24 of 0x01234567 writes 23 45 67.
    putU16(out, v);
}
inline void putU32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 24) & 0xFF);
    putU24(out, v);
}
inline void putU64(std::string& out, std::uint64_t v)
{
    putU32(out, static_cast<std::uint32_t>(v >> 32));
    putU32(out, static_cast<std::uint32_t>(v));
}

inline void storeU24(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    storeU24(p + 1, v);
}

} // namespace qingtong::flv
