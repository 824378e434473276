#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The two message digests the live-comment connection needs: MD5 for the signature's input
// (the service asks for it) and SHA-1 for the WebSocket handshake (RFC 6455 asks for it).
// Neither is used for anything secret.
namespace qingtong::danmaku {

std::array<std::uint8_t, 16> md5(std::string_view data);
std::array<std::uint8_t, 20> sha1(std::string_view data);

// Lower-case hexadecimal of `bytes`.
std::string hexText(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N>
std::string hexText(const std::array<std::uint8_t, N>& bytes)
{
    return hexText(bytes.data(), N);
}

} // namespace qingtong::danmaku
