// One-call deserialization through SJSONDeserializer.
#include "support/json/NSDictionaryJSONExtensions.h"

#include "support/json/SJSONDeserializer.h"

namespace tov {

// Hands the bytes to a new SJSONDeserializer on each call, so no scanner state carries over; the
// text form views its characters as bytes and takes the same path.
fd::ErrorOr<fd::Value> dictionaryWithJSONData(std::span<const std::uint8_t> data)
{
    return SJSONDeserializer::deserializer()->deserialize(data);
}

fd::ErrorOr<fd::Value> dictionaryWithJSONString(std::string_view json)
{
    return dictionaryWithJSONData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

} // namespace tov
