/*
 * Picks the inflate cap on each call: a value stored by the setter wins, then a positive setting,
 * then the built-in default.
 */
#include "network/InflateLimit.h"

#include "foundation/Settings.h"

#include <atomic>

namespace tov::net {

namespace {
std::atomic<std::uint64_t> limitOverride{0};
}

std::uint64_t maximumInflatedLength()
{
    if (std::uint64_t set = limitOverride.load(std::memory_order_acquire))
        return set;
    std::int64_t setting =
        fd::Settings::shared().integer("http.inflate.limit", static_cast<std::int64_t>(kDefaultMaximumInflatedLength));
    return setting > 0 ? static_cast<std::uint64_t>(setting) : kDefaultMaximumInflatedLength;
}

void setMaximumInflatedLength(std::optional<std::uint64_t> length)
{
    // Zero stands for "no override", so storing 0 acts like nullopt.
    limitOverride.store(length.value_or(0), std::memory_order_release);
}

} // namespace tov::net
