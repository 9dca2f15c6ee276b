// The cap on what one response body may inflate to, for every HTTP path:
// the setting "http.inflate.limit" (256 MiB by default) unless a value was
// set here. Past it, inflating fails, so a small hostile body cannot fill
// memory or disk.
#pragma once

#include <cstdint>
#include <optional>

namespace tov::net {

inline constexpr std::uint64_t kDefaultMaximumInflatedLength = std::uint64_t(256) << 20;

std::uint64_t maximumInflatedLength();
// nullopt returns to the setting.
void setMaximumInflatedLength(std::optional<std::uint64_t> length);

} // namespace tov::net
