// Turns JSON data into a Value through an SJSONScanner that it keeps for its
// life. Bytes after the value are not looked at.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"
#include "support/json/SJSONScanner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tov {

inline constexpr const char* kSJSONDeserializerErrorDomain = "SJSONDeserializerErrorDomain";
// Empty data; the error has no user info.
inline constexpr long kSJSONDeserializerErrorCodeNothingToScan = -11;

class SJSONDeserializer : public fd::Object {
public:
    static fd::Ref<SJSONDeserializer> deserializer();

    // Made on first use.
    const fd::Ref<SJSONScanner>& scanner();
    void setScanner(fd::Ref<SJSONScanner> scanner) { scanner_ = std::move(scanner); }
    // Stored only: the scanner keeps its own options.
    std::uint32_t options() const noexcept { return options_; }
    void setOptions(std::uint32_t options) noexcept { options_ = options; }
    const fd::Value& nullObject() { return scanner()->nullObject(); }
    void setNullObject(fd::Value nullObject) { scanner()->setNullObject(std::move(nullObject)); }
    SJSONStringEncoding allowedEncoding() { return scanner()->allowedEncoding(); }
    void setAllowedEncoding(SJSONStringEncoding encoding) { scanner()->setAllowedEncoding(encoding); }

    // Any value; a dictionary; an array.
    fd::ErrorOr<fd::Value> deserialize(std::span<const std::uint8_t> data);
    fd::ErrorOr<fd::Value> deserializeAsDictionary(std::span<const std::uint8_t> data);
    fd::ErrorOr<fd::Value> deserializeAsArray(std::span<const std::uint8_t> data);

    // Scans on the main operation queue, then calls the block on the main
    // dispatch queue with the result, or with nil and the error. Empty data
    // calls the block at once with the "nothing to scan" error.
    using CompletionBlock = std::function<void(const fd::Value& result, const std::optional<fd::Error>& error)>;
    void deserializeAsDictionary(std::vector<std::uint8_t> data, CompletionBlock block);
    void deserializeAsArray(std::vector<std::uint8_t> data, CompletionBlock block);

private:
    enum class Expect : std::uint8_t { AnyValue, Dictionary, Array };
    fd::ErrorOr<fd::Value> run(std::span<const std::uint8_t> data, Expect expect);
    void runLater(std::vector<std::uint8_t> data, Expect expect, CompletionBlock block);

    fd::Ref<SJSONScanner> scanner_;
    std::uint32_t options_ = 0;
};

} // namespace tov
