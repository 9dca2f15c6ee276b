// One-call deserialization of JSON data or text (any top-level value, not only
// dictionaries, despite the names), with a fresh SJSONDeserializer per call.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tov {

fd::ErrorOr<fd::Value> dictionaryWithJSONData(std::span<const std::uint8_t> data);
fd::ErrorOr<fd::Value> dictionaryWithJSONString(std::string_view json);

} // namespace tov
