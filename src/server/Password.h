#pragma once

#include <cstddef>
#include <string>

#include "platform/Crypto.h"  // sha256

namespace qingtong {

// Salted password hashes for [server] password, in the form
//     pbkdf2-sha256$ITERATIONS$SALT$HASH      (SALT and HASH in Base64)
// PBKDF2-HMAC-SHA256 with a random 16-byte salt; the plain password is never stored.
inline constexpr int kPasswordIterations = 210000;

// "" when the system's random source fails.
std::string hashPassword(const std::string& password, int iterations = kPasswordIterations);
// True when `password` matches `stored`; the comparison takes the same time however much of
// the hash matches. A stored value in another form never matches.
bool verifyPassword(const std::string& password, const std::string& stored);

// `bytes` random bytes from the system's source, as lowercase hex ("" on failure).
std::string randomHex(std::size_t bytes);
// Equal in content, in time that does not depend on where they differ.
bool constantTimeEqual(const std::string& a, const std::string& b);
// Standard Base64 decoding; false for text that is not Base64.
bool base64Decode(const std::string& text, std::string& out);

} // namespace qingtong
