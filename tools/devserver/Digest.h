// What the server needs beyond the security library: MD5 as the signature's
// hex text, PBKDF2 for stored passwords, random salt as bytes in a string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov::devserver {

// 32 upper-case hex digits.
std::string md5UpperHex(std::string_view bytes);
// PBKDF2 with HMAC-SHA256; empty on failure.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length);
// Bytes from the system's secure generator; empty on failure.
std::string randomBytes(std::size_t count);
// Compares without leaking where the first difference is.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace tov::devserver
