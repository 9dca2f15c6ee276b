// The one cap on a response body, counted after decoding, for every HTTP
// path (URL connections and the clients over them, stream requests, image
// downloads), into memory or into a file: the setting "http.body.limit"
// (256 MiB by default) unless a value was set here. A body announced or
// grown past it fails the load with bodyTooLargeError(), so a small hostile
// body cannot fill memory or disk however well it inflates.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tov::net {

inline constexpr std::uint64_t kDefaultMaximumBodyLength = std::uint64_t(256) << 20;

std::uint64_t maximumBodyLength();
// nullopt returns to the setting.
void setMaximumBodyLength(std::optional<std::uint64_t> length);

// URLErrorCode::DataLengthExceedsMaximum in kURLErrorDomain, naming the cap passed.
fd::Error bodyTooLargeError(const std::string& url, std::uint64_t cap);

} // namespace tov::net
