// Secure random bytes from the operating system's generator (through OpenSSL).
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <span>
#include <string>

namespace tov::sec {

inline constexpr const char* kRandomErrorDomain = "RandomErrorDomain";

fd::ErrorOr<void> randomBytes(std::span<std::uint8_t> out);
fd::ErrorOr<std::uint32_t> randomUInt32();

// A new random (version 4) UUID in the phone's text form: 36 characters,
// upper-case hexadecimal digits in groups 8-4-4-4-12.
fd::ErrorOr<std::string> newUuidString();

} // namespace tov::sec
