// The gzip stream an upload carries (the analytics body, a push statistics
// document): one member that ends where the bytes end, inflating to at most
// a cap, so that neither a truncated nor a padded nor a hostile upload is read.
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tov::devserver {

// The inflated bytes, or BadBody: "<prefix>not a complete gzip stream",
// "<prefix><what> too large" or "<prefix>bytes after the gzip stream".
fd::ErrorOr<std::string> gunzipUpload(std::span<const std::uint8_t> compressed, std::size_t limit,
                                      std::string_view what, std::string_view prefix = {});

} // namespace tov::devserver
