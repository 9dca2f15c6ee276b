/*
 * Picks the cap from a process-wide atomic override, then the setting, then the built-in default,
 * and words the error for a body over it.
 */
#include "network/BodyLimit.h"

#include "foundation/Settings.h"
#include "network/URLError.h"

#include <atomic>

namespace tov::net {

namespace {
// Zero stands for no override, so setting a length of 0 acts like nullopt.
std::atomic<std::uint64_t> limitOverride{0};
}

std::uint64_t maximumBodyLength()
{
    if (std::uint64_t set = limitOverride.load(std::memory_order_acquire))
        return set;
    std::int64_t setting =
        fd::Settings::shared().integer("http.body.limit", static_cast<std::int64_t>(kDefaultMaximumBodyLength));
    // A zero or negative setting gives the default.
    return setting > 0 ? static_cast<std::uint64_t>(setting) : kDefaultMaximumBodyLength;
}

void setMaximumBodyLength(std::optional<std::uint64_t> length)
{
    limitOverride.store(length.value_or(0), std::memory_order_release);
}

fd::Error bodyTooLargeError(const std::string& url, std::uint64_t cap)
{
    return urlError(URLErrorCode::DataLengthExceedsMaximum, url,
                    "the body is larger than " + std::to_string(cap) + " bytes");
}

} // namespace tov::net
