// Class-method front of the small JSON library: writing through
// SJSONSerializer, reading through SJSONDeserializer.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "support/json/SJSONSerializer.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>

namespace tov {

class SJSONSerialization {
public:
    static bool isValidJSONObject(const fd::Value& object);
    // `options` is not used.
    static fd::ErrorOr<SJSONData> dataWithJSONObject(const fd::Value& object, std::uint32_t options);
    // Reads any top-level value; `options` is kept on the deserializer, whose
    // scanner does not look at it.
    static fd::ErrorOr<fd::Value> JSONObjectWithData(std::span<const std::uint8_t> data, std::uint32_t options);
    // The bytes written in one write, or -1 when there was nothing to write.
    static long writeJSONObject(const fd::Value& object, std::ostream& stream, std::uint32_t options);
    // Reading from a stream is not offered: always nil.
    static fd::Value JSONObjectWithStream(std::istream& stream, std::uint32_t options);
};

} // namespace tov
