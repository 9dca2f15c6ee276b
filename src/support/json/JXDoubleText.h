// The "%.17g" text of a double, fast: the 17 digits come from one 192-bit
// product with a power of five; values too close to a rounding tie to decide
// that way, and the smallest magnitudes, go to std::to_chars.
#pragma once

namespace tov {

// Writes the text of a finite double (at most 24 bytes, no terminator) and
// returns the end.
char* jxWriteDouble17(double value, char* out) noexcept;

} // namespace tov
