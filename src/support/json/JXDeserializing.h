// One-call decoding of JSON text and bytes (a fresh decoder per call, so
// nothing is cached between calls; safe from any thread). Results and errors
// are those of JSONDecoder.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "support/json/JSONDecoder.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tov {

// Text is UTF-8 already, so it goes to the decoder as it is.
fd::ErrorOr<fd::Value> objectFromJSONString(std::string_view json);
fd::ErrorOr<fd::Value> objectFromJSONStringWithParseOptions(std::string_view json, JXParseOptionFlags options);
fd::ErrorOr<fd::Value> mutableObjectFromJSONString(std::string_view json);
fd::ErrorOr<fd::Value> mutableObjectFromJSONStringWithParseOptions(std::string_view json, JXParseOptionFlags options);

fd::ErrorOr<fd::Value> objectFromJSONData(std::span<const std::uint8_t> json);
fd::ErrorOr<fd::Value> objectFromJSONDataWithParseOptions(std::span<const std::uint8_t> json, JXParseOptionFlags options);
fd::ErrorOr<fd::Value> mutableObjectFromJSONData(std::span<const std::uint8_t> json);
fd::ErrorOr<fd::Value> mutableObjectFromJSONDataWithParseOptions(std::span<const std::uint8_t> json,
                                                                 JXParseOptionFlags options);

} // namespace tov
