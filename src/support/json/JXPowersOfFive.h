// 128-bit approximations of 5^q for q = -342..308, scaled so the top bit is
// set: positive powers truncated; negative ones are 2^b / 5^-q plus one,
// truncated to 128 bits. The exact double conversion multiplies by these.
#pragma once

#include <cstdint>

namespace tov {

inline constexpr int kJXSmallestPowerOfTen = -342;
inline constexpr int kJXLargestPowerOfTen = 308;

// {high, low} 64-bit halves, indexed by q - kJXSmallestPowerOfTen.
extern const std::uint64_t kJXPowersOfFive[kJXLargestPowerOfTen - kJXSmallestPowerOfTen + 1][2];

} // namespace tov
