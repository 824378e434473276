#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The cryptography the system needs, from the operating system's own library: OpenSSL's
// libcrypto on Linux, CNG (bcrypt.dll) on Windows. Byte strings in and out.
namespace qingtong {

// PBKDF2 with HMAC-SHA256: `length` bytes derived from `password` and `salt` in `iterations`
// rounds (at least 1). False, with `out` empty, when the library refuses.
bool pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations, std::size_t length,
                  std::string& out);

// `count` bytes from the system's cryptographic random source. False, with `out` empty, when
// the source fails.
bool randomBytes(std::size_t count, std::string& out);

// SHA-256 of `data`: 32 raw bytes ("" only when the library fails).
std::string sha256(std::string_view data);

} // namespace qingtong
