// The index of a container's first element in the JSON tests.
#pragma once

#include <cstddef>

namespace tov::testing {

inline constexpr std::size_t kFirst = 0; // a literal 0 would also read as a key pointer

} // namespace tov::testing
