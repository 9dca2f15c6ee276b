// Data that is already JSON, kept for writing as it is.
#pragma once

#include "foundation/Object.h"
#include "support/json/SJSONSerializer.h"

namespace tov {

// Something that holds its own JSON bytes.
class SJSONSerializable {
public:
    virtual ~SJSONSerializable() = default;
    virtual SJSONData serializedJSONData() const = 0;
};

// Note: SJSONSerializer writes only objects that give JSONDataRepresentation,
// so it refuses these as it always has.
class SJSONSerializedData : public fd::Object, public SJSONSerializable {
public:
    explicit SJSONSerializedData(SJSONData data) : data_(std::move(data)) {}
    const SJSONData& data() const { return data_; }
    SJSONData serializedJSONData() const override { return data(); }

private:
    SJSONData data_;
};

} // namespace tov
